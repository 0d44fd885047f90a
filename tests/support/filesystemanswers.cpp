/*
 * Defines fsync(), fdatasync(), syncfs(), flock(), statfs() and fstatfs() with C linkage, so that
 * calls in this program reach these definitions instead of the C library's. Each one reads
 * settings written by the FileSystemAnswers setters and scoped classes. When a setting matches the
 * descriptor or path, it fails the call or changes the answer. Otherwise it makes the raw system
 * call itself through syscall(), because the library name is taken by the definition. The typed
 * folder is a string, so it sits behind a mutex; each other setting is a single atomic.
 */
#include "filesystemanswers.h"

#include <QFile>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <mutex>
#include <string>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

std::atomic_int folderFlushError = 0;
// fileFlushCutAt is the 1-based flush to cut (0: none), and fileFlushCutCode is its errno, where 0
// means exit. fileFlushesSeen counts non-folder fdatasync() calls only while a cut is set.
std::atomic_int fileFlushCutAt = 0;
std::atomic_int fileFlushCutCode = 0;
std::atomic_int fileFlushesSeen = 0;
std::atomic_bool exclusiveLockNeedsWriting = false;
// Device number of the file system whose syncfs() fails; it is compared only while
// failingFileSystemCode is nonzero.
std::atomic<dev_t> failingFileSystem = 0;
std::atomic_int failingFileSystemCode = 0; // 0: every syncfs() passes through

// The folder whose file system answers another type, by its real path; empty: none.
std::mutex typedFolderMutex;
std::string typedFolder;
long typedFolderType = 0;

// Resolves links and relative parts so a path compares with the typed folder; a path realpath()
// cannot resolve, such as one that does not exist, is kept as given.
std::string realPathOf(const char* path)
{
    char real[PATH_MAX];
    return ::realpath(path, real) ? std::string(real) : std::string(path);
}

// The /proc link gives the path the descriptor refers to; empty when the link cannot be read.
std::string pathOfDescriptor(int fd)
{
    char path[PATH_MAX];
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t length = ::readlink(link.c_str(), path, sizeof path);
    return length > 0 ? std::string(path, size_t(length)) : std::string();
}

// Gives the answer the type of the folder's file system when the real path is in it.
void answerTypeFor(const std::string& path, struct statfs* answer)
{
    const std::lock_guard lock(typedFolderMutex);
    // A prefix match plus the check below, so /a/b covers /a/b and /a/b/c but not /a/bc: after the
    // prefix the path must end or go on with a slash.
    if (typedFolder.empty() || path.compare(0, typedFolder.size(), typedFolder) != 0)
        return;
    if (path.size() == typedFolder.size() || path.at(typedFolder.size()) == '/')
        answer->f_type = typedFolderType;
}

// Checked first so that statfs() and fstatfs() resolve paths only while a FileSystemType lives.
bool isTypingAFolder()
{
    const std::lock_guard lock(typedFolderMutex);
    return !typedFolder.empty();
}

bool isFolder(int fd)
{
    struct stat status {};
    return ::fstat(fd, &status) == 0 && S_ISDIR(status.st_mode);
}

bool isOnFailingFileSystem(int fd)
{
    struct stat status {};
    return ::fstat(fd, &status) == 0 && status.st_dev == failingFileSystem;
}

bool isReadOnly(int fd)
{
    const int flags = ::fcntl(fd, F_GETFL);
    // O_ACCMODE isolates the access mode, since O_RDONLY is zero and cannot be tested as a bit.
    return flags >= 0 && (flags & O_ACCMODE) == O_RDONLY;
}

} // namespace

namespace FileSystemAnswers {

void setFolderFlushFails(bool fails)
{
    setFolderFlushError(fails ? EINVAL : 0);
}

void setFolderFlushError(int code)
{
    folderFlushError = code;
}

void cutOffFileFlush(int n, int code)
{
    fileFlushesSeen = 0;
    fileFlushCutCode = code;
    // Stored last, so the counter and code are in place before fdatasync() starts counting toward
    // the new cut.
    fileFlushCutAt = n;
}

int fileFlushesCounted()
{
    return fileFlushesSeen;
}

void setExclusiveLockNeedsWriting(bool needs)
{
    exclusiveLockNeedsWriting = needs;
}

FailingFileSystem::FailingFileSystem(const QString& path, int code)
{
    struct stat status {};
    // When stat() fails, nothing is stored and isSet() reports false, so a test can tell that
    // syncfs() still passes through.
    m_set = ::stat(QFile::encodeName(path).constData(), &status) == 0;
    if (!m_set)
        return;
    failingFileSystem = status.st_dev;
    failingFileSystemCode = code;
}

FailingFileSystem::~FailingFileSystem()
{
    // Clearing the code alone is enough, as the stored device is compared only while the code is
    // nonzero.
    failingFileSystemCode = 0;
}

FileSystemType::FileSystemType(const QString& folder, long type)
{
    // Resolved here as lookups are, so both sides compare real paths.
    const std::string real = realPathOf(QFile::encodeName(folder).constData());
    const std::lock_guard lock(typedFolderMutex);
    typedFolder = real;
    typedFolderType = type;
}

FileSystemType::~FileSystemType()
{
    const std::lock_guard lock(typedFolderMutex);
    typedFolder.clear();
}

} // namespace FileSystemAnswers

extern "C" int fsync(int fd)
{
    const int code = folderFlushError;
    // After setFolderFlushError(EIO), fsync() of a directory returns -1 with errno EIO, while
    // fsync() of a regular file still reaches the kernel.
    if (code != 0 && isFolder(fd)) {
        errno = code;
        return -1;
    }
    return int(::syscall(SYS_fsync, fd));
}

extern "C" int fdatasync(int fd)
{
    // Folders are never counted. With cutOffFileFlush(2, EIO), the second file flush fails with
    // EIO and later ones pass as the counter moves past 2. With code 0, that flush ends the
    // process through _exit(), which runs no destructors and flushes no stdio buffers.
    if (fileFlushCutAt > 0 && !isFolder(fd) && ++fileFlushesSeen == fileFlushCutAt) {
        if (fileFlushCutCode == 0)
            ::_exit(FileSystemAnswers::kCutOffExitCode);
        errno = fileFlushCutCode;
        return -1;
    }
    return int(::syscall(SYS_fdatasync, fd));
}

extern "C" int syncfs(int fd) __THROW
{
    const int code = failingFileSystemCode;
    if (code != 0 && isOnFailingFileSystem(fd)) {
        errno = code;
        return -1;
    }
    return int(::syscall(SYS_syncfs, fd));
}

extern "C" int flock(int fd, int operation) __THROW
{
    // Only exclusive requests on read-only descriptors are refused; shared locks and descriptors
    // open for writing pass.
    if (exclusiveLockNeedsWriting && (operation & LOCK_EX) && isReadOnly(fd)) {
        errno = EBADF;
        return -1;
    }
    return int(::syscall(SYS_flock, fd, operation));
}

extern "C" int statfs(const char* path, struct statfs* answer) __THROW
{
    const int result = int(::syscall(SYS_statfs, path, answer));
    // The real answer is fetched first and only its f_type is replaced, so the other fields stay
    // true.
    if (result == 0 && isTypingAFolder())
        answerTypeFor(realPathOf(path), answer);
    return result;
}

extern "C" int fstatfs(int fd, struct statfs* answer) __THROW
{
    const int result = int(::syscall(SYS_fstatfs, fd, answer));
    if (result == 0 && isTypingAFolder())
        answerTypeFor(pathOfDescriptor(fd), answer);
    return result;
}
