#include "systempath.h"

#include <QDir>
#include <QStringDecoder>

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>

namespace {

constexpr char16_t kFirstStandIn = 0xDC80;
constexpr char16_t kLastStandIn = 0xDCFF;
// File systems whose inode numbers are given anew at every mount.
constexpr std::array<long, 3> kInodesRenumbered = {MSDOS_SUPER_MAGIC, EXFAT_SUPER_MAGIC,
                                                   FUSE_SUPER_MAGIC};

bool keepsInodes(const struct statfs& info)
{
    return std::find(kInodesRenumbered.cbegin(), kInodesRenumbered.cend(), long(info.f_type)) ==
           kInodesRenumbered.cend();
}

bool isContinuation(uchar byte)
{
    return (byte & 0xC0) == 0x80;
}

// The length of the well-formed UTF-8 sequence starting at `at` (overlong forms,
// surrogates and code points past U+10FFFF are not), or 0.
int sequenceLength(const QByteArray& bytes, qsizetype at)
{
    // Past the end reads as 0, which fails every continuation check, so a sequence cut short by
    // the end yields 0 instead of reading out of range.
    const auto byte = [&](qsizetype i) { return i < bytes.size() ? uchar(bytes.at(i)) : 0; };
    const uchar lead = byte(at);
    if (lead < 0x80)
        return 1;
    int length = 0;
    uchar low = 0x80;
    uchar high = 0xBF;
    // 0xC0 and 0xC1 could only lead overlong two-byte forms, so they fall through to the refusal.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        // After E0 the second byte starts at A0 (lower is overlong), after ED it stops at 9F
        // (higher encodes a surrogate); F0 and F4 bound four-byte forms the same way. E2 82 AC
        // gives 3; ED A0 80 gives 0.
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    // Only the second byte has a narrowed range; the later ones need just the 10xxxxxx form.
    if (byte(at + 1) < low || byte(at + 1) > high)
        return 0;
    for (int i = 2; i < length; ++i) {
        if (!isContinuation(byte(at + i)))
            return 0;
    }
    return length;
}

// Qt's UTF-8 decoding drops a U+FEFF at the start as a byte-order mark; in a name it is a
// character like any other, and without it the name would lead to another file.
QString utf8Text(QByteArrayView bytes)
{
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::ConvertInitialBom);
    return decoder(bytes);
}

// A low surrogate in the stand-in range is a byte's stand-in unless it completes a pair.
bool isStandIn(const QString& text, qsizetype at)
{
    // The check on the previous unit keeps the low half of a pair decoded from a four-byte
    // sequence, which can fall in this range, from being read as a byte.
    const char16_t unit = text.at(at).unicode();
    return unit >= kFirstStandIn && unit <= kLastStandIn &&
           (at == 0 || !text.at(at - 1).isHighSurrogate());
}

qint64 nanoseconds(const struct timespec& time)
{
    // 2 s and 5 ns give 2000000005.
    return qint64(time.tv_sec) * 1000000000 + time.tv_nsec;
}

SystemPath::Kind kindOf(mode_t mode)
{
    if (S_ISREG(mode))
        return SystemPath::Kind::File;
    if (S_ISDIR(mode))
        return SystemPath::Kind::Directory;
    if (S_ISLNK(mode))
        return SystemPath::Kind::Link;
    return SystemPath::Kind::Other;
}

bool removeTree(const QByteArray& path)
{
    // lstat, so a link is removed itself and its target is left alone; a path already gone counts
    // as removed.
    struct stat status;
    if (::lstat(path.constData(), &status) != 0)
        return errno == ENOENT;
    if (!S_ISDIR(status.st_mode))
        return ::unlink(path.constData()) == 0 || errno == ENOENT;
    bool removed = true;
    // Entries are removed even after one fails, and the call comes before `&& removed` so it
    // always runs; a folder that cannot be listed is not walked, and rmdir then decides.
    if (DIR* folder = ::opendir(path.constData())) {
        while (const dirent* entry = ::readdir(folder)) {
            const QByteArray name(entry->d_name);
            if (name != "." && name != "..")
                removed = removeTree(path + '/' + name) && removed;
        }
        ::closedir(folder);
    }
    return ::rmdir(path.constData()) == 0 && removed;
}

} // namespace

namespace SystemPath {

bool isUtf8(const QByteArray& bytes)
{
    for (qsizetype at = 0; at < bytes.size();) {
        const int length = sequenceLength(bytes, at);
        if (length == 0)
            return false;
        at += length;
    }
    return true;
}

QString decode(const QByteArray& bytes)
{
    if (isUtf8(bytes))
        return utf8Text(bytes);
    QString text;
    text.reserve(bytes.size());
    qsizetype runStart = 0;
    // Runs to at == size so the last valid run is appended too. "a", 0xFF, "b": at 1 the run "a"
    // and U+DCFF are appended, at 3 the run "b".
    for (qsizetype at = 0; at <= bytes.size();) {
        const int length = at < bytes.size() ? sequenceLength(bytes, at) : 0;
        if (length > 0) {
            at += length;
            continue;
        }
        text.append(utf8Text(QByteArrayView(bytes).sliced(runStart, at - runStart)));
        if (at < bytes.size())
            text.append(QChar(char16_t(0xDC00 + uchar(bytes.at(at)))));
        runStart = ++at;
    }
    return text;
}

bool hasForeignBytes(const QString& path)
{
    for (qsizetype at = 0; at < path.size(); ++at) {
        if (isStandIn(path, at))
            return true;
    }
    return false;
}

QByteArray encode(const QString& path)
{
    if (!hasForeignBytes(path))
        return path.toUtf8();
    QByteArray bytes;
    qsizetype runStart = 0;
    for (qsizetype at = 0; at <= path.size(); ++at) {
        if (at < path.size() && !isStandIn(path, at))
            continue;
        bytes.append(QStringView(path).mid(runStart, at - runStart).toUtf8());
        if (at < path.size())
            bytes.append(char(path.at(at).unicode() - 0xDC00));
        runStart = at + 1;
    }
    return bytes;
}

QString shown(const QString& path)
{
    const QString native = QDir::toNativeSeparators(path);
    if (!hasForeignBytes(native))
        return native;
    QString text;
    for (qsizetype at = 0; at < native.size(); ++at) {
        // U+DCE9 shows as \xE9; encode reads that text back as four characters, not one byte.
        if (isStandIn(native, at))
            text += QLatin1String("\\x") +
                    QString::number(native.at(at).unicode() - 0xDC00, 16).toUpper();
        else
            text += native.at(at);
    }
    return text;
}

std::optional<QList<Entry>> list(const QString& path, int* error)
{
    DIR* folder = ::opendir(encode(path).constData());
    if (!folder) {
        if (error)
            *error = errno;
        return std::nullopt;
    }
    QList<Entry> entries;
    while (const dirent* found = ::readdir(folder)) {
        const QByteArray name(found->d_name);
        if (name == "." || name == "..")
            continue;
        Entry entry;
        entry.name = decode(name);
        struct stat status;
        // AT_SYMLINK_NOFOLLOW reports a link as Link; an entry whose fstatat fails is still
        // listed, keeping the fields Entry starts with.
        if (::fstatat(::dirfd(folder), found->d_name, &status, AT_SYMLINK_NOFOLLOW) == 0) {
            entry.kind = kindOf(status.st_mode);
            entry.size = qint64(status.st_size);
            entry.modified = qint64(status.st_mtime);
            entry.inode = quint64(status.st_ino);
            entry.modifiedNs = nanoseconds(status.st_mtim);
            entry.changedNs = nanoseconds(status.st_ctim);
        }
        entries.append(entry);
    }
    ::closedir(folder);
    return entries;
}

std::optional<QString> linkTarget(const QString& path)
{
    const QByteArray bytes = encode(path);
    QByteArray target(PATH_MAX, Qt::Uninitialized);
    const ssize_t length = ::readlink(bytes.constData(), target.data(), size_t(target.size()));
    // readlink neither ends the text with a zero nor says it cut it short, so a length filling the
    // buffer is refused as possibly cut.
    if (length < 0 || length >= target.size())
        return std::nullopt;
    target.truncate(length);
    return decode(target);
}

bool makeLink(const QString& target, const QString& path, int* error)
{
    if (::symlink(encode(target).constData(), encode(path).constData()) == 0)
        return true;
    if (error)
        *error = errno;
    return false;
}

bool remove(const QString& path)
{
    return removeTree(encode(path));
}

bool makePath(const QString& path, int* error)
{
    const QByteArray bytes = encode(QDir::cleanPath(path));
    const auto isFolder = [](const QByteArray& step) {
        struct stat status;
        return ::stat(step.constData(), &status) == 0 && S_ISDIR(status.st_mode);
    };
    if (isFolder(bytes))
        return true;
    // The search starts at 1 so an absolute path's leading slash gives no empty step; each prefix
    // is made in turn with 0777, less the umask. EEXIST passes only where the step is a folder
    // now, so one made meanwhile by another process counts.
    for (qsizetype end = bytes.indexOf('/', 1);; end = bytes.indexOf('/', end + 1)) {
        const QByteArray step = end < 0 ? bytes : bytes.left(end);
        if (!isFolder(step) && ::mkdir(step.constData(), 0777) != 0) {
            const int code = errno;
            if (code != EEXIST || !isFolder(step)) {
                if (error)
                    *error = code;
                return false;
            }
        }
        if (end < 0)
            return true;
    }
}

bool setMode(const QString& path, quint32 mode)
{
    return ::chmod(encode(path).constData(), mode_t(mode)) == 0;
}

bool keepsInodeNumbers(int fd)
{
    struct statfs info {};
    // A file system whose type cannot be read counts as keeping its inode numbers.
    return ::fstatfs(fd, &info) != 0 || keepsInodes(info);
}

bool keepsInodeNumbers(const QString& path)
{
    struct statfs info {};
    return ::statfs(encode(path).constData(), &info) != 0 || keepsInodes(info);
}

} // namespace SystemPath
