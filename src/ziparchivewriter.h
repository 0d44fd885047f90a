#pragma once

#include <QByteArray>
#include <QString>

#include <ctime>
#include <functional>
#include <sys/stat.h>
#include <vector>

// A file as it stood when it was added to an archive. Found otherwise when it is opened,
// or once its data has been read, another program changed it meanwhile, and what was read
// may be cut or torn.
struct ZipSourceStamp {
    quint64 device = 0;
    quint64 inode = 0;
    qint64 size = 0;
    qint64 modifiedNs = 0;
    qint64 changedNs = 0;

    bool operator==(const ZipSourceStamp&) const = default;
};

// One entry of an archive being written, as ZipArchive collected it.
struct ZipPendingEntry {
    // The stored bytes of the name.
    QByteArray name;
    // The file whose data the entry holds, read while the archive is written; empty when
    // the data is below.
    QString sourcePath;
    QByteArray data;
    // The bytes the entry holds: the file's size when it was added. A file that has
    // shrunk since fails the archive; one that has grown is cut to this size.
    quint64 size = 0;
    std::time_t modified = 0;
    // The source file when it was added.
    ZipSourceStamp stamp;
    // The unix file type and permission bits.
    quint32 mode = 0;
    // Deflated unless that would not make the entry smaller; otherwise stored.
    bool deflate = false;
    // Deflate level 1..9; 0 is zlib's default.
    int level = 0;
    // The central directory keeps the source's stamp (its inode and nanosecond times).
    bool recordStamp = false;
};

// Writes the zip container of ZipArchive. Entries are read, checksummed and deflated
// ahead on a few threads while the calling thread writes them out in order, so an
// archive is written about as fast as the disk takes it, whatever share of it compresses.
// The result is a standard zip file: local headers carry the final sizes and checksum
// (no data descriptors), names are stored as given with the UTF-8 flag when they are UTF-8
// but not ASCII, unix modes go in the external attributes, and Zip64 records appear exactly where
// a size, an offset or the entry count needs them.
namespace ZipArchiveWriter {

// The extra field of a central directory record that keeps the stamp of the file the entry
// was read from: its inode, then its modification and change times in nanoseconds, each
// 64 bits little-endian. Readers that do not know it pass over it.
inline constexpr quint16 kSourceStampId = 0x4D48;
inline constexpr quint16 kSourceStampDataSize = 24;

enum class Outcome {
    Written,
    Cancelled,
    SourceFailed,
    WriteFailed,
};

struct Result {
    Outcome outcome = Outcome::Written;
    // The source file that failed to be read, or the archive's path.
    QString filePath;
    QString reason;
    // The source file was changed by another program while it was read.
    bool sourceChanged = false;
};

// The stamp of the file a stat() call described.
ZipSourceStamp stampOf(const struct stat& status);

// Called on the calling thread with the fraction written so far; the cancel check is
// asked between pieces of data and returns true to stop.
using Progress = std::function<void(double fraction)>;
using CancelCheck = std::function<bool()>;

// Writes the entries to a new file beside path that replaces path once it is complete
// and flushed to the disk, together with the folder's entry for it. On any failure path
// is left as it was and nothing else remains.
Result write(const QString& path, const std::vector<ZipPendingEntry>& entries,
             const Progress& progress, const CancelCheck& cancel);

// Called with the path of each source file once it is open for reading, before its data is
// read, on the thread that reads it; empty for none.
void setSourceOpenedHookForTesting(std::function<void(const QString& sourcePath)> hook);

} // namespace ZipArchiveWriter
