/*
 * Implements ZipArchive, which either reads an existing archive or collects entries for a new one,
 * never both at once. Reading starts in open: openReadOnly turns a regular-file descriptor into a
 * libzip archive, and open copies each entry's central-directory record into m_entries. readEntry
 * and both extractEntry overloads check the state through requireReading and then run streamEntry
 * with a sink lambda that receives the chunks. Writing starts in create, which only checks the
 * path; the add functions queue ZipPendingEntry records through addBuffer and addEntry, and close
 * hands the whole queue to ZipArchiveWriter::write. discard clears both kinds of state, and each
 * read, extraction or close first resets m_cancelled.
 */
#include "ziparchive.h"

#include "filemode.h"
#include "localization.h"
#include "pathrules.h"
#include "readfailuretext.h"
#include "regularfile.h"
#include "stagedfile.h"
#include "systempath.h"
#include "ziparchivewriter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtEndian>

#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <utility>

namespace {
// streamEntry allocates one buffer of this size and asks zip_fread for at most this much per call,
// so memory per extraction stays the same whatever the entry's size.
constexpr qint64 kChunkSize = 256 * 1024;
// How the temporary name of a file being extracted begins: what removeUnfinishedFiles
// sweeps.
constexpr char kPartFilePrefix[] = ".hm-part-";

using PathRules::native;

// Lets every error pointer be nullptr, so callers can pass their own optional pointer straight
// through.
void setError(QString* error, const QString& message)
{
    if (error)
        *error = message;
}

// Gets libzip's own text for a bare error code. It is used where there is no archive or file to
// ask: an invalid index (ZIP_ER_INVAL), a duplicate name (ZIP_ER_EXISTS) or a missing folder
// (ZIP_ER_NOENT).
QString codeText(int code)
{
    zip_error_t zipError;
    zip_error_init_with_code(&zipError, code);
    const QString text = QString::fromUtf8(zip_error_strerror(&zipError));
    zip_error_fini(&zipError);
    return text;
}

QString openFailed(const QString& path, const QString& reason)
{
    return Loc::text("storage.error.zipOpenFailed").arg(native(path), reason);
}

QString readFailed(const QString& entry, const QString& path, const QString& reason)
{
    return Loc::text("storage.error.zipReadFailed").arg(entry, native(path), reason);
}

QString addFailed(const QString& entry, const QString& path, const QString& reason)
{
    return Loc::text("storage.error.zipAddFailed").arg(entry, native(path), reason);
}

QString writeFailed(const QString& path, const QString& reason)
{
    return Loc::text("storage.error.zipWriteFailed").arg(native(path), reason);
}

// An opened entry, closed when it goes out of scope.
struct EntryReader {
    zip_file_t* file = nullptr;
    ~EntryReader()
    {
        if (file)
            zip_fclose(file);
    }
    QString errorText() const { return QString::fromUtf8(zip_file_strerror(file)); }
};

// Reads an entry chunk by chunk into sink, checking the data against the recorded size;
// libzip checks the CRC when the end is reached.
bool streamEntry(zip_t* archive, const ZipEntryInfo& entry, const QString& archivePath,
                 const std::function<bool(const char*, qint64, QString*)>& sink,
                 const ZipArchive::CancelCheck& cancel, bool* cancelled, QString* error)
{
    EntryReader reader;
    reader.file = zip_fopen_index(archive, zip_uint64_t(entry.index), 0);
    if (!reader.file) {
        setError(error,
                 readFailed(entry.name, archivePath, QString::fromUtf8(zip_strerror(archive))));
        return false;
    }
    // The buffer is reused for every chunk, and sink only gets a pointer to it with the count of
    // valid bytes, so a sink must copy what it keeps before it returns.
    QByteArray buffer(kChunkSize, Qt::Uninitialized);
    quint64 total = 0;
    for (;;) {
        // Checked before every chunk, so a stop takes effect within one chunk. cancelled is
        // written only when a check is given and returns true, which is why readEntry can pass an
        // empty check.
        if (cancel && cancel()) {
            *cancelled = true;
            setError(error, Loc::text("storage.error.zipCancelled"));
            return false;
        }
        const zip_int64_t count = zip_fread(reader.file, buffer.data(), zip_uint64_t(kChunkSize));
        if (count < 0) {
            setError(error, readFailed(entry.name, archivePath, reader.errorText()));
            return false;
        }
        if (count == 0)
            break;
        total += quint64(count);
        // Checked before the chunk reaches sink. For example, with a declared 300 KiB entry that
        // actually inflates to 400 KiB, the first 256 KiB passes, the second read brings the total
        // to 400 KiB, and the read fails with nothing of that second chunk delivered.
        if (total > entry.size) {
            setError(error, readFailed(entry.name, archivePath,
                                       Loc::text("storage.error.zipSizeMismatch")));
            return false;
        }
        if (!sink(buffer.constData(), count, error))
            return false;
    }
    // The opposite case: data that ends short of the declared size also fails, but only after
    // everything read has already gone to sink.
    if (total != entry.size) {
        setError(error,
                 readFailed(entry.name, archivePath, Loc::text("storage.error.zipSizeMismatch")));
        return false;
    }
    return true;
}

// The default argument reads errno at the call, so it must be called before anything that may
// change errno; openReadOnly does this before ::close.
QString systemError(int code = errno)
{
    return QString::fromLocal8Bit(std::strerror(code));
}

// Archives are also opened inside the game folder (native library jars), where anything
// may stand at a path: only a regular file is opened, and opening never waits.
// The modification time of the entry's extended timestamp in the central directory, in UTC
// seconds. Local headers are not read for it: that would cost a seek per entry.
std::optional<qint64> extendedModificationTime(zip_t* archive, zip_int64_t index)
{
    // The extended timestamp extra field starts with a flags byte whose bit 1 marks a modification
    // time. That time follows as a 4-byte little-endian signed count of seconds, so any length
    // under 5 cannot hold it.
    constexpr zip_uint16_t kTimestampExtraId = 0x5455;
    constexpr zip_uint8_t kHasModified = 1;
    zip_uint16_t length = 0;
    const zip_uint8_t* field = zip_file_extra_field_get_by_id(
        archive, zip_uint64_t(index), kTimestampExtraId, 0, &length, ZIP_FL_CENTRAL);
    if (!field || length < 5 || !(field[0] & kHasModified))
        return std::nullopt;
    return qint64(qFromLittleEndian<qint32>(field + 1));
}

// Reads the stamp ZipArchiveWriter records: little-endian 64-bit inode, modification and change
// nanoseconds at offsets 0, 8 and 16. The size is taken from the entry's uncompressed size, not
// from the field, and a field shorter than the writer's declared size yields no stamp.
std::optional<ZipSourceStamp> sourceStamp(zip_t* archive, zip_int64_t index, quint64 size)
{
    zip_uint16_t length = 0;
    const zip_uint8_t* field = zip_file_extra_field_get_by_id(
        archive, zip_uint64_t(index), ZipArchiveWriter::kSourceStampId, 0, &length, ZIP_FL_CENTRAL);
    if (!field || length < ZipArchiveWriter::kSourceStampDataSize)
        return std::nullopt;
    ZipSourceStamp stamp;
    stamp.size = qint64(size);
    stamp.inode = qFromLittleEndian<quint64>(field);
    stamp.modifiedNs = qFromLittleEndian<qint64>(field + 8);
    stamp.changedNs = qFromLittleEndian<qint64>(field + 16);
    return stamp;
}

// Once fdopen succeeds, the stream owns fd; before that, this function closes fd itself. On
// success the returned archive owns the source and stream, and zip_discard in discard releases
// them.
zip_t* openReadOnly(const QString& path, QString* error)
{
    RegularFile::Failure failure;
    const int fd = RegularFile::openDescriptor(path, &failure);
    if (fd < 0) {
        setError(error, ReadFailureText::message(path, failure));
        return nullptr;
    }
    FILE* stream = ::fdopen(fd, "rb");
    if (!stream) {
        setError(error, openFailed(path, systemError()));
        ::close(fd);
        return nullptr;
    }
    zip_error_t zipError;
    zip_error_init(&zipError);
    // Start 0 and length -1 give libzip the whole file.
    zip_source_t* source = zip_source_filep_create(stream, 0, -1, &zipError);
    zip_t* archive = source ? zip_open_from_source(source, ZIP_RDONLY, &zipError) : nullptr;
    if (!archive) {
        setError(error, openFailed(path, QString::fromUtf8(zip_error_strerror(&zipError))));
        // Once made, the source owns the stream.
        if (source)
            zip_source_free(source);
        else
            std::fclose(stream);
    }
    // Runs on both paths; the message has already been copied into a QString.
    zip_error_fini(&zipError);
    return archive;
}

// Restored files take the target's place only once complete; an existing target, a
// symbolic link included, is replaced, never written through. Unlike a save-file they are
// not flushed to the disk: restoring a hundred thousand files would spend most of its
// time waiting for each.
StagedFile::Options partFileOptions()
{
    // Sets only the prefix that removeUnfinishedFiles and isUnfinishedFileName match; the creation
    // mode is added by the caller.
    StagedFile::Options options;
    options.temporaryPrefix = QLatin1String(kPartFilePrefix);
    return options;
}

// The bits an entry's file is made with; the umask clears its own from them.
mode_t creationModeOf(const ZipEntryInfo& entry, ZipFileMode mode)
{
    // Returns 0666 for Usual mode or for an entry without permission bits, and the umask then
    // takes its bits. Otherwise the entry's bits are kept without setuid, setgid or sticky, and
    // the owner's read and write are added: 0400 becomes 0600, 04755 becomes 0755. Recorded and
    // Umasked give the same value here; extractEntry differs between them only through setMode.
    if (mode == ZipFileMode::Usual || !entry.hasUnixPermissions())
        return 0666;
    return (entry.unixPermissions() & 0777) | S_IRUSR | S_IWUSR;
}

} // namespace

// Looks only at the folder's own files, not its subfolders. Hidden is needed because the prefix
// begins with a dot; symbolic links carrying the prefix are listed but left alone.
void ZipArchive::removeUnfinishedFiles(const QString& folder)
{
    const QFileInfoList leftovers =
        QDir(folder).entryInfoList({QLatin1String(kPartFilePrefix) + QLatin1Char('*')},
                                   QDir::Files | QDir::Hidden | QDir::System);
    for (const QFileInfo& leftover : leftovers) {
        if (!leftover.isSymLink())
            QFile::remove(leftover.absoluteFilePath());
    }
}

bool ZipArchive::isUnfinishedFileName(const QString& fileName)
{
    return fileName.startsWith(QLatin1String(kPartFilePrefix));
}

QFileDevice::Permissions ZipEntryInfo::permissions() const
{
    return FileMode::toPermissions(mode_t(unixMode));
}

ZipArchive::ZipArchive() = default;

ZipArchive::~ZipArchive()
{
    discard();
}

// discard runs first, so an earlier archive or queued writes are dropped even when this open
// fails.
bool ZipArchive::open(const QString& path, QString* error)
{
    discard();
    zip_t* archive = openReadOnly(path, error);
    if (!archive)
        return false;
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    QList<ZipEntryInfo> entries;
    // qMax keeps a negative count from reaching reserve.
    entries.reserve(qsizetype(qMax<zip_int64_t>(count, 0)));
    for (zip_int64_t index = 0; index < count; ++index) {
        zip_stat_t st;
        const char* raw = zip_get_name(archive, zip_uint64_t(index), ZIP_FL_ENC_RAW);
        const char* decoded = zip_get_name(archive, zip_uint64_t(index), ZIP_FL_ENC_GUESS);
        // If any single entry cannot be read, the whole archive is refused and discarded. The
        // members below are set only after every entry has been read, so a failed open leaves the
        // object closed.
        if (!raw || !decoded || zip_stat_index(archive, zip_uint64_t(index), 0, &st) != 0) {
            setError(error, openFailed(path, QString::fromUtf8(zip_strerror(archive))));
            zip_discard(archive);
            return false;
        }
        ZipEntryInfo entry;
        entry.index = index;
        entry.rawName = QByteArray(raw);
        entry.name = QString::fromUtf8(decoded);
        entry.size = st.size;
        entry.compressedSize = st.comp_size;
        entry.crc = st.crc;
        if (const std::optional<qint64> exact = extendedModificationTime(archive, index)) {
            entry.modified = QDateTime::fromSecsSinceEpoch(*exact, Qt::UTC);
            entry.modifiedExactly = true;
        } else {
            entry.modified = QDateTime::fromSecsSinceEpoch(qint64(st.mtime));
        }
        // Decided only by the trailing '/' of the stored name, never by the unix mode.
        entry.isDirectory = entry.rawName.endsWith('/');
        entry.source = sourceStamp(archive, index, entry.size);
        zip_uint8_t system = 0;
        zip_uint32_t attributes = 0;
        // The unix mode sits in the high 16 bits of the external attributes, and only archives
        // made on unix or macOS put it there; for example 0100644 is stored as 0100644 << 16.
        // Otherwise unixMode stays 0, so the entry has neither permissions nor the link type.
        if (zip_file_get_external_attributes(archive, zip_uint64_t(index), 0, &system,
                                             &attributes) == 0 &&
            (system == ZIP_OPSYS_UNIX || system == ZIP_OPSYS_OS_X))
            entry.unixMode = attributes >> 16;
        entry.isSymlink = (entry.unixMode & S_IFMT) == S_IFLNK;
        entries.append(std::move(entry));
    }
    m_zip = archive;
    m_writing = false;
    m_path = path;
    m_entries = std::move(entries);
    return true;
}

// Built lazily on the first lookup, which is why it is mutable, and cleared by discard. With no
// entries it stays empty and every name gives -1.
qint64 ZipArchive::indexOf(const QString& name) const
{
    if (m_nameIndex.isEmpty() && !m_entries.isEmpty()) {
        m_nameIndex.reserve(m_entries.size());
        // Backwards, so that of duplicate names the first entry wins.
        for (auto it = m_entries.crbegin(); it != m_entries.crend(); ++it)
            m_nameIndex.insert(it->name, it->index);
    }
    return m_nameIndex.value(name, -1);
}

// Example of the cap: with a running total of 10, an entry declaring 2^64 - 5 bytes would
// overflow, so the total becomes the maximum and stays there.
quint64 ZipArchive::declaredSize(const QList<ZipEntryInfo>& entries)
{
    quint64 total = 0;
    for (const ZipEntryInfo& entry : entries) {
        if (entry.isDirectory || entry.isSymlink)
            continue;
        // Sizes come from the archive: a sum past 64 bits is as good as infinite.
        total = entry.size > std::numeric_limits<quint64>::max() - total
                    ? std::numeric_limits<quint64>::max()
                    : total + entry.size;
    }
    return total;
}

// An archive being written also fails here, because it has no m_zip. Indices are positions in
// m_entries, since open numbers entries in order.
bool ZipArchive::requireReading(qint64 index, QString* error) const
{
    if (!m_zip || m_writing) {
        setError(error, openFailed(m_path, Loc::text("storage.error.zipNotOpen")));
        return false;
    }
    if (index < 0 || index >= m_entries.size()) {
        setError(error, readFailed(QString::number(index), m_path, codeText(ZIP_ER_INVAL)));
        return false;
    }
    return true;
}

// The size limit is tested against the declared size before anything is read, and streamEntry
// stops at that size, so the reserve and the data together never exceed maxSize. An empty entry
// also returns an empty array; only the error text tells that apart from a failure.
QByteArray ZipArchive::readEntry(qint64 index, QString* error, qint64 maxSize) const
{
    m_cancelled = false;
    if (!requireReading(index, error))
        return {};
    const ZipEntryInfo& entry = m_entries.at(index);
    if (entry.size > quint64(maxSize)) {
        setError(error,
                 readFailed(entry.name, m_path, Loc::text("storage.error.zipEntryTooLarge")));
        return {};
    }
    QByteArray data;
    data.reserve(qsizetype(entry.size));
    const auto append = [&data](const char* chunk, qint64 length, QString*) {
        data.append(chunk, length);
        return true;
    };
    if (!streamEntry(m_zip, entry, m_path, append, {}, &m_cancelled, error))
        return {};
    return data;
}

// The device must already be open for writing, and it is neither flushed nor closed here. A short
// write counts as a failure, reported through streamEntry's own error pointer.
bool ZipArchive::extractEntry(qint64 index, QIODevice* target, QString* error,
                              const CancelCheck& cancel) const
{
    m_cancelled = false;
    if (!requireReading(index, error))
        return false;
    const ZipEntryInfo& entry = m_entries.at(index);
    const auto write = [&](const char* chunk, qint64 length, QString* sinkError) {
        if (target->write(chunk, length) == length)
            return true;
        setError(sinkError, Loc::text("storage.error.zipStreamFailed")
                                .arg(entry.name, native(m_path), target->errorString()));
        return false;
    };
    return streamEntry(m_zip, entry, m_path, write, cancel, &m_cancelled, error);
}

// The order is: make the staged file with its creation mode, optionally force the mode, stream the
// data, set the time, then publish. A failure at any step before publish leaves targetPath as it
// was.
bool ZipArchive::extractEntry(qint64 index, const QString& targetPath, QString* error,
                              const CancelCheck& cancel, bool keepTime, ZipFileMode mode) const
{
    m_cancelled = false;
    if (!requireReading(index, error))
        return false;
    const QString& entryName = m_entries.at(index).name;
    const auto extractFailed = [&](const QString& reason) {
        setError(
            error,
            Loc::text("storage.error.zipExtractFailed").arg(entryName, native(targetPath), reason));
        return false;
    };
    const ZipEntryInfo& entry = m_entries.at(index);
    StagedFile::Options options = partFileOptions();
    options.creationMode = creationModeOf(entry, mode);
    StagedFile file;
    if (!file.open(targetPath, options))
        return extractFailed(file.errorString());
    // A file system without modes (FAT, say) refuses them, and takes the file all the same.
    if (mode == ZipFileMode::Recorded && entry.hasUnixPermissions())
        file.setMode(options.creationMode);
    const auto write = [&](const char* chunk, qint64 length, QString*) {
        // On a failed write, extractFailed replaces the message with the staged file's own error
        // text and returns false, which stops streamEntry.
        return file.write(chunk, length) || extractFailed(file.errorString());
    };
    if (!streamEntry(m_zip, entry, m_path, write, cancel, &m_cancelled, error))
        return false;
    // Whole seconds only, so the sub-second part of the time is dropped.
    if (keepTime && !file.setModificationTime(entry.modified.toSecsSinceEpoch()))
        return extractFailed(file.errorString());
    return file.publish() || extractFailed(file.errorString());
}

// Only checks that the parent folder exists and that the path is not a folder. Nothing is written
// before close.
bool ZipArchive::create(const QString& path, QString* error)
{
    discard();
    const QFileInfo info(path);
    const QString reason = !info.absoluteDir().exists() ? codeText(ZIP_ER_NOENT)
                           : info.isDir()               ? systemError(EISDIR)
                                                        : QString();
    if (!reason.isEmpty()) {
        setError(error, Loc::text("storage.error.zipCreateFailed").arg(native(path), reason));
        return false;
    }
    m_writing = true;
    m_path = path;
    return true;
}

bool ZipArchive::requireWriting(QString* error) const
{
    if (m_writing)
        return true;
    setError(error, writeFailed(m_path, Loc::text("storage.error.zipNotOpen")));
    return false;
}

// Callers check requireWriting first; this function only validates the entry and queues it.
bool ZipArchive::addEntry(const QString& entryName, ZipPendingEntry entry, int defaultPermissions,
                          const ZipEntryOptions& options, QString* error)
{
    entry.name = SystemPath::encode(entryName);
    // The trailing '/' is added before the duplicate check, so two directories named "a" and "a/"
    // collide.
    if (S_ISDIR(entry.mode) && !entry.name.endsWith('/'))
        entry.name += '/';
    // A NUL byte would cut the stored name short, so the entry is refused.
    if (entry.name.contains('\0')) {
        setError(error, addFailed(entryName, m_path, Loc::text("storage.error.zipInvalidName")));
        return false;
    }
    if (m_pendingNames.contains(entry.name)) {
        setError(error, addFailed(entryName, m_path, codeText(ZIP_ER_EXISTS)));
        return false;
    }
    const int permissions = options.permissions >= 0 ? options.permissions : defaultPermissions;
    // With default permissions, addData gives S_IFREG|0644 and addDirectory gives S_IFDIR|0755;
    // bits above 07777 are dropped.
    entry.mode |= quint32(permissions) & 07777;
    // Only regular files are deflated; directories and links are always stored.
    entry.deflate = S_ISREG(entry.mode) && options.compression == ZipCompression::Deflate;
    entry.level = qBound(0, options.level, 9);
    if (options.modified.isValid())
        entry.modified = std::time_t(options.modified.toSecsSinceEpoch());
    // Only addFile sets sourcePath, so only file entries can carry a stamp.
    entry.recordStamp = options.recordSource && !entry.sourcePath.isEmpty();
    m_pendingNames.insert(entry.name);
    m_pending.push_back(std::move(entry));
    return true;
}

// stat follows symbolic links, so a link to a regular file is accepted. The size, time and stamp
// are taken now, while the data itself is read at close.
bool ZipArchive::addFile(const QString& entryName, const QString& sourcePath, QString* error,
                         const ZipEntryOptions& options)
{
    if (!requireWriting(error))
        return false;
    const auto sourceFailed = [&](const QString& reason) {
        setError(error, Loc::text("storage.error.zipSourceFailed")
                            .arg(SystemPath::shown(sourcePath), native(m_path), reason));
        return false;
    };
    struct stat info;
    if (::stat(SystemPath::encode(sourcePath).constData(), &info) != 0)
        return sourceFailed(systemError());
    // Refuses folders, devices and fifos.
    if (!S_ISREG(info.st_mode))
        return sourceFailed(Loc::text("storage.error.notRegularFile"));
    ZipPendingEntry entry;
    entry.sourcePath = sourcePath;
    entry.size = quint64(info.st_size);
    entry.modified = info.st_mtime;
    entry.stamp = ZipArchiveWriter::stampOf(info);
    entry.mode = S_IFREG;
    return addEntry(entryName, std::move(entry), int(info.st_mode & 07777), options, error);
}

bool ZipArchive::addDirectory(const QString& entryName, QString* error,
                              const ZipEntryOptions& options)
{
    return addBuffer(entryName, QByteArray(), S_IFDIR, 0755, options, error);
}

bool ZipArchive::addData(const QString& entryName, const QByteArray& data, QString* error,
                         const ZipEntryOptions& options)
{
    return addBuffer(entryName, data, S_IFREG, 0644, options, error);
}

bool ZipArchive::addSymlink(const QString& entryName, const QString& target, QString* error,
                            const ZipEntryOptions& options)
{
    // The link's target, as file-system bytes, becomes the entry's data.
    return addBuffer(entryName, SystemPath::encode(target), S_IFLNK, 0777, options, error);
}

bool ZipArchive::addBuffer(const QString& entryName, const QByteArray& bytes, quint32 fileType,
                           int defaultPermissions, const ZipEntryOptions& options, QString* error)
{
    if (!requireWriting(error))
        return false;
    ZipPendingEntry entry;
    entry.data = bytes;
    entry.size = quint64(bytes.size());
    // The current time, unless options.modified replaces it in addEntry.
    entry.modified = std::time(nullptr);
    entry.mode = fileType;
    return addEntry(entryName, std::move(entry), defaultPermissions, options, error);
}

// With nothing being written this only releases a read archive, and it always succeeds.
bool ZipArchive::close(QString* error)
{
    m_cancelled = false;
    if (!m_writing) {
        discard();
        return true;
    }
    const ZipArchiveWriter::Result result =
        ZipArchiveWriter::write(m_path, m_pending, m_progress, m_cancel);
    // Runs before the outcome is examined, so the object is closed whatever the result. discard
    // keeps m_path, which the messages below still need, and it keeps m_cancelled and the
    // callbacks.
    discard();
    switch (result.outcome) {
    case ZipArchiveWriter::Outcome::Written:
        return true;
    case ZipArchiveWriter::Outcome::Cancelled:
        m_cancelled = true;
        setError(error, Loc::text("storage.error.zipCancelled"));
        return false;
    case ZipArchiveWriter::Outcome::SourceFailed:
        // A source that changed since addFile is reported with its own message instead of the
        // writer's reason.
        setError(error, Loc::text("storage.error.zipSourceFailed")
                            .arg(SystemPath::shown(result.filePath), native(m_path),
                                 result.sourceChanged ? Loc::text("storage.error.zipFileChanged")
                                                      : result.reason));
        return false;
    case ZipArchiveWriter::Outcome::WriteFailed:
        break;
    }
    setError(error, writeFailed(m_path, result.reason));
    return false;
}

// Leaves m_path, m_cancelled and the progress and cancel callbacks as they are, so they survive
// into the next open or create.
void ZipArchive::discard()
{
    if (m_zip)
        zip_discard(m_zip);
    m_zip = nullptr;
    m_writing = false;
    m_entries.clear();
    m_nameIndex.clear();
    m_pending.clear();
    m_pendingNames.clear();
}
