/*
 * Implements the shared test helpers: file and JSON reading and writing, digests, a scan of this
 * process's open descriptors for connections, a command wrapper for a network namespace, and a zip
 * whose entry inflates far beyond its stored size. Each scoped class changes one piece of
 * process-wide state in its constructor and undoes it in its destructor: the free-space probe, the
 * network thread or the locale variables.
 */
#include "testhelpers.h"

#include "diskspace.h"
#include "localization.h"
#include "networkthread.h"
#include "temphome.h"
#include "ziparchive.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSemaphore>
#include <QSignalSpy>

#include <array>

#include <netinet/in.h>
#include <sys/socket.h>

namespace TestHelpers {

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QStringList ledgerFolders(const QString& ledgerPath)
{
    QStringList folders;
    // Only lines starting with "D " or "O " name folders. The prefix is cut and the rest
    // percent-decoded, so "D mods%20old" gives "mods old".
    for (const QByteArray& line : readFile(ledgerPath).split('\n')) {
        if (line.startsWith("D ") || line.startsWith("O "))
            folders.append(QString::fromUtf8(QByteArray::fromPercentEncoding(line.sliced(2))));
    }
    return folders;
}

bool writeFile(const QString& path, const QByteArray& content)
{
    // mkpath also succeeds when the folder already exists.
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return false;
    QFile file(path);
    // A short write counts as a failure.
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(content) == content.size();
}

QJsonDocument readJson(const QString& path)
{
    return QJsonDocument::fromJson(readFile(path));
}

QString hex(const QByteArray& data, QCryptographicHash::Algorithm algorithm)
{
    return QString::fromLatin1(QCryptographicHash::hash(data, algorithm).toHex());
}

QString native(const QString& path)
{
    return QDir::toNativeSeparators(path);
}

QStringList firstArguments(const QSignalSpy& spy)
{
    QStringList texts;
    for (const QList<QVariant>& arguments : spy)
        texts.append(arguments.constFirst().toString());
    return texts;
}

bool loadEnglishCatalog()
{
    // load() runs while the temporary HOLLOWMERE_HOME holding settings.json is set; both are gone
    // once this returns.
    TempHome home;
    return home.writeFile(QStringLiteral("Hollowmere/settings.json"), R"({"language":"en"})") &&
           Localization::instance()->load();
}

QList<int> connectionsTo(quint16 port)
{
    QList<int> descriptors;
    // Each open descriptor shows up as a numbered link in /proc/self/fd; QDir::System is needed to
    // list links such as sockets.
    for (const QString& name : QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::System)) {
        const int descriptor = name.toInt();
        sockaddr_storage peer{};
        socklen_t length = sizeof(peer);
        // getpeername fails on anything that is not a connected socket, so files, pipes and
        // listeners drop out. Only IPv4 peers are compared, with the port taken out of network
        // byte order.
        if (::getpeername(descriptor, reinterpret_cast<sockaddr*>(&peer), &length) == 0 &&
            peer.ss_family == AF_INET &&
            ntohs(reinterpret_cast<const sockaddr_in*>(&peer)->sin_port) == port)
            descriptors.append(descriptor);
    }
    return descriptors;
}

QStringList withoutNetwork(const QString& program)
{
    // Probed once: "unshare --net true" succeeds only where network namespaces may be made.
    static const bool isolated =
        QProcess::execute(QStringLiteral("unshare"),
                          {QStringLiteral("--net"), QStringLiteral("true")}) == 0;
    if (isolated)
        return {QStringLiteral("unshare"), QStringLiteral("--net"), program};
    return {program};
}

bool writeZipBomb(const QString& path, const QString& entryName, qint64 size,
                  const QList<QPair<QString, QByteArray>>& extra)
{
    ZipArchive zip;
    if (!QDir().mkpath(QFileInfo(path).absolutePath()) || !zip.create(path))
        return false;
    for (const auto& [name, data] : extra) {
        if (!zip.addData(name, data))
            return false;
    }
    ZipEntryOptions options;
    // Level 9 shrinks the run of zero bytes to a few KiB.
    options.level = 9;
    return zip.addData(entryName, QByteArray(size, '\0'), nullptr, options) && zip.close();
}

ScopedFreeSpace::ScopedFreeSpace(qint64 bytes)
{
    DiskSpace::setProbeForTesting([bytes](const QString&) { return bytes; });
}

ScopedFreeSpace::~ScopedFreeSpace()
{
    DiskSpace::setProbeForTesting({});
}

// The hold ends by itself after a while, so that a test that fails before letting go
// does not keep the thread for good.
HeldNetworkThread::HeldNetworkThread()
    : m_thread(NetworkThread::acquire()), m_entered(std::make_shared<QSemaphore>()),
      m_released(std::make_shared<QSemaphore>())
{
    // The task signals entered, then blocks on released. The constructor waits on entered, so it
    // returns only once the thread is inside the task. The semaphores are shared with the task, so
    // they outlive this object if the task ends later.
    m_thread->post([entered = m_entered, released = m_released] {
        entered->release();
        released->tryAcquire(1, 3000);
    });
    m_entered->acquire();
}

HeldNetworkThread::~HeldNetworkThread()
{
    // Lets the task return; once its three seconds have passed, this permit simply stays unused.
    m_released->release();
}

namespace {

// In the constructor's argument order, so index i of m_saved belongs to the same variable.
constexpr std::array kLocaleVariables = {"LC_ALL", "LC_CTYPE", "LANG"};

void setVariable(const char* name, const std::optional<QByteArray>& value)
{
    if (value)
        qputenv(name, *value);
    else
        qunsetenv(name);
}

} // namespace

ScopedLocale::ScopedLocale(const QString& lcAll, const QString& lcCtype, const QString& lang)
{
    const QStringList values = {lcAll, lcCtype, lang};
    for (qsizetype i = 0; i < values.size(); ++i) {
        const char* name = kLocaleVariables.at(i);
        // nullopt records an unset variable, so the destructor unsets it rather than setting it
        // empty.
        m_saved.append(qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name))
                                                       : std::nullopt);
        // An empty argument unsets: ScopedLocale("", "C.UTF-8", "") unsets LC_ALL and LANG and
        // sets LC_CTYPE.
        setVariable(name,
                    values.at(i).isEmpty() ? std::nullopt : std::optional(values.at(i).toUtf8()));
    }
}

ScopedLocale::~ScopedLocale()
{
    for (qsizetype i = 0; i < m_saved.size(); ++i)
        setVariable(kLocaleVariables.at(i), m_saved.at(i));
}

} // namespace TestHelpers
