// Preloaded into a process (LD_PRELOAD), counts the calls that change a file or folder
// below HM_FAULT_ROOT while the process has armed it (hm_fault_arm), appending one line
// per call to HM_FAULT_LOG: "<step> <call> <path>". At step HM_FAULT_STEP it does what
// HM_FAULT_ACTION says instead of the call: "kill" ends the process with SIGKILL, as a
// crash or a power cut would, "eio" makes the call fail with EIO, as a failing disk would.
// Counted: files made or truncated by open, nameless files opened (O_TMPFILE), the first
// data write to each descriptor opened, unlink, rename, mkdir, rmdir, link, symlink, times
// set, and the flushes (fsync, fdatasync) of a file or folder written.

#undef _FORTIFY_SOURCE

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Stays false until the process calls hm_fault_arm(1), so files touched while it starts up are
// neither counted nor failed; pass and passWrite let every call through while it is false.
std::atomic<bool> g_armed{false};
// Counts only armed calls below the root, the first being step 1, so a rerun with the same
// HM_FAULT_STEP hits the same call; a run with no step chosen logs every step that could be.
std::atomic<long> g_step{0};
// Descriptors written since they were opened: a kill between a file's first write and its
// link is what matters, and every write a step would make thousands of them.
constexpr int kTracked = 4096;
// One flag per descriptor number below kTracked, set by its first write and cleared when open
// hands the number out again; a descriptor numbered 4096 or more has no flag, so each of its
// writes is counted.
std::atomic<bool> g_written[kTracked];

// Looks up the next definition of the symbol after this library, the C library's own, so each
// wrapper calls through without calling itself.
template <typename Function> Function real(const char* name)
{
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

// Empty when readlink fails; an empty path is never below the root, so such a call passes
// uncounted.
std::string pathOfDescriptor(int fd)
{
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char target[4096];
    const ssize_t size = readlink(link, target, sizeof target - 1);
    return size > 0 ? std::string(target, size_t(size)) : std::string();
}

// Joins a relative path to the working folder or to dirfd's folder without resolving "..", "." or
// links: dirfd on /data/x with "a/b" gives "/data/x/a/b". A null path gives an empty one, which is
// never counted.
std::string absolute(int dirfd, const char* path)
{
    if (!path)
        return {};
    if (path[0] == '/')
        return path;
    std::string base;
    if (dirfd == AT_FDCWD) {
        char cwd[4096];
        base = getcwd(cwd, sizeof cwd) ? cwd : "";
    } else {
        base = pathOfDescriptor(dirfd);
    }
    return base + "/" + path;
}

// Matches the root as a whole leading path: with root "/tmp/r", "/tmp/r" and "/tmp/r/a" are below,
// "/tmp/rr" is not. With the variable unset or empty nothing is counted.
bool below(const std::string& path)
{
    const char* root = std::getenv("HM_FAULT_ROOT");
    if (!root || !*root)
        return false;
    const size_t size = std::strlen(root);
    return path.compare(0, size, root) == 0 && (path.size() == size || path[size] == '/');
}

// Opens and closes the log for each line, so lines from several processes append whole and no
// descriptor stays open.
void logLine(long step, const char* call, const std::string& path)
{
    const char* log = std::getenv("HM_FAULT_LOG");
    if (!log)
        return;
    // The real open and write are used so the log's own file is never counted or failed.
    static auto realOpen = real<int (*)(const char*, int, ...)>("open");
    const int fd = realOpen(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    const std::string line = std::to_string(step) + " " + call + " " + path + "\n";
    static auto realWrite = real<ssize_t (*)(int, const void*, size_t)>("write");
    const ssize_t written = realWrite(fd, line.data(), line.size());
    (void)written;
    close(fd);
}

// Whether the call goes ahead: false, with errno set, when it is to fail.
bool pass(const char* call, const std::string& path)
{
    // The step advances only after both checks, so calls outside the root never shift the
    // numbering.
    if (!g_armed.load() || !below(path))
        return true;
    const long step = ++g_step;
    logLine(step, call, path);
    const char* chosen = std::getenv("HM_FAULT_STEP");
    // An unset or non-numeric HM_FAULT_STEP reads as 0, which no step matches since they start at
    // 1.
    if (!chosen || std::atol(chosen) != step)
        return true;
    const char* action = std::getenv("HM_FAULT_ACTION");
    // SIGKILL cannot be caught, so nothing is flushed or cleaned up; any other action, or none,
    // fails the call with EIO.
    if (action && std::strcmp(action, "kill") == 0)
        kill(getpid(), SIGKILL);
    errno = EIO;
    return false;
}

// O_TMPFILE shares bits with O_DIRECTORY, so its whole mask is compared; otherwise a plain folder
// open would match. Opens without create or truncate are not counted, though their first write is.
bool changes(int flags)
{
    return (flags & (O_CREAT | O_TRUNC)) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
}

// Numbers are reused after close, which is not wrapped, so the flag is cleared here when the
// number comes back; a failed open returns -1 untouched.
int opened(int fd)
{
    if (fd >= 0 && fd < kTracked)
        g_written[fd].store(false);
    return fd;
}

// exchange gives false only on a descriptor's first write. While unarmed the flag is left alone,
// so a descriptor written before arming still has its first armed write counted.
bool passWrite(const char* call, int fd)
{
    if (!g_armed.load() || (fd >= 0 && fd < kTracked && g_written[fd].exchange(true)))
        return true;
    return pass(call, pathOfDescriptor(fd));
}

// The third argument is read only when open takes one (O_CREAT or O_TMPFILE); otherwise 0 is
// passed on and ignored by the call.
mode_t modeOf(int flags, va_list arguments)
{
    const bool hasMode = (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
    return hasMode ? mode_t(va_arg(arguments, int)) : 0;
}

} // namespace

extern "C" {

// Exported unmangled and visible, so the tested process can find it by name and arm the counting
// around the part it tests.
__attribute__((visibility("default"))) void hm_fault_arm(int on)
{
    g_armed.store(on != 0);
}

// The step is taken before the real call, so a failed or killed step leaves no file made or
// truncated.
#define HM_OPEN(name)                                                                              \
    int name(const char* path, int flags, ...)                                                     \
    {                                                                                              \
        va_list arguments;                                                                         \
        va_start(arguments, flags);                                                                \
        const mode_t mode = modeOf(flags, arguments);                                              \
        va_end(arguments);                                                                         \
        if (changes(flags) && !pass(#name, absolute(AT_FDCWD, path)))                              \
            return -1;                                                                             \
        return opened(real<int (*)(const char*, int, ...)>(#name)(path, flags, mode));             \
    }
// As above, with the path taken relative to dirfd.
#define HM_OPENAT(name)                                                                            \
    int name(int dirfd, const char* path, int flags, ...)                                          \
    {                                                                                              \
        va_list arguments;                                                                         \
        va_start(arguments, flags);                                                                \
        const mode_t mode = modeOf(flags, arguments);                                              \
        va_end(arguments);                                                                         \
        if (changes(flags) && !pass(#name, absolute(dirfd, path)))                                 \
            return -1;                                                                             \
        return opened(real<int (*)(int, const char*, int, ...)>(#name)(dirfd, path, flags, mode)); \
    }
// open64 and openat64 are logged under their own names.
HM_OPEN(open)
HM_OPEN(open64)
HM_OPENAT(openat)
HM_OPENAT(openat64)

int creat(const char* path, mode_t mode)
{
    // Goes through the wrapped open, so it is counted and logged as "open".
    return open(path, O_CREAT | O_WRONLY | O_TRUNC, mode);
}

int unlink(const char* path)
{
    return pass("unlink", absolute(AT_FDCWD, path)) ? real<int (*)(const char*)>("unlink")(path)
                                                    : -1;
}

// With AT_REMOVEDIR this removes a folder, logged as unlinkat all the same.
int unlinkat(int dirfd, const char* path, int flags)
{
    return pass("unlinkat", absolute(dirfd, path))
               ? real<int (*)(int, const char*, int)>("unlinkat")(dirfd, path, flags)
               : -1;
}

int rmdir(const char* path)
{
    return pass("rmdir", absolute(AT_FDCWD, path)) ? real<int (*)(const char*)>("rmdir")(path) : -1;
}

int mkdir(const char* path, mode_t mode)
{
    return pass("mkdir", absolute(AT_FDCWD, path))
               ? real<int (*)(const char*, mode_t)>("mkdir")(path, mode)
               : -1;
}

int mkdirat(int dirfd, const char* path, mode_t mode)
{
    return pass("mkdirat", absolute(dirfd, path))
               ? real<int (*)(int, const char*, mode_t)>("mkdirat")(dirfd, path, mode)
               : -1;
}

// Only the destination decides and is logged, so a move into the root counts and a move out of it
// does not.
int rename(const char* from, const char* to)
{
    return pass("rename", absolute(AT_FDCWD, to))
               ? real<int (*)(const char*, const char*)>("rename")(from, to)
               : -1;
}

int renameat(int fromDir, const char* from, int toDir, const char* to)
{
    return pass("renameat", absolute(toDir, to))
               ? real<int (*)(int, const char*, int, const char*)>("renameat")(fromDir, from, toDir,
                                                                               to)
               : -1;
}

int renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned int flags)
{
    return pass("renameat2", absolute(toDir, to))
               ? real<int (*)(int, const char*, int, const char*, unsigned int)>("renameat2")(
                     fromDir, from, toDir, to, flags)
               : -1;
}

// Counted by the new name, as rename is.
int link(const char* from, const char* to)
{
    return pass("link", absolute(AT_FDCWD, to))
               ? real<int (*)(const char*, const char*)>("link")(from, to)
               : -1;
}

int linkat(int fromDir, const char* from, int toDir, const char* to, int flags)
{
    return pass("linkat", absolute(toDir, to))
               ? real<int (*)(int, const char*, int, const char*, int)>("linkat")(fromDir, from,
                                                                                  toDir, to, flags)
               : -1;
}

// Counted by where the link is made, not by what it points to.
int symlink(const char* target, const char* path)
{
    return pass("symlink", absolute(AT_FDCWD, path))
               ? real<int (*)(const char*, const char*)>("symlink")(target, path)
               : -1;
}

int symlinkat(const char* target, int dirfd, const char* path)
{
    return pass("symlinkat", absolute(dirfd, path))
               ? real<int (*)(const char*, int, const char*)>("symlinkat")(target, dirfd, path)
               : -1;
}

// A null path, setting times through dirfd itself, gives an empty path and so is never counted.
int utimensat(int dirfd, const char* path, const struct timespec times[2], int flags)
{
    return pass("utimensat", absolute(dirfd, path))
               ? real<int (*)(int, const char*, const struct timespec*, int)>("utimensat")(
                     dirfd, path, times, flags)
               : -1;
}

// Counted by the file the descriptor names.
int futimens(int fd, const struct timespec times[2])
{
    return pass("futimens", pathOfDescriptor(fd))
               ? real<int (*)(int, const struct timespec*)>("futimens")(fd, times)
               : -1;
}

// Only the first write to each tracked descriptor is counted; failing it returns -1 with errno
// EIO.
ssize_t write(int fd, const void* data, size_t size)
{
    return passWrite("write", fd)
               ? real<ssize_t (*)(int, const void*, size_t)>("write")(fd, data, size)
               : -1;
}

// Shares the flag with write, so whichever of them comes first on a descriptor is counted.
#define HM_PWRITE(name, Offset)                                                                    \
    ssize_t name(int fd, const void* data, size_t size, Offset offset)                             \
    {                                                                                              \
        return passWrite(#name, fd) ? real<ssize_t (*)(int, const void*, size_t, Offset)>(#name)(  \
                                          fd, data, size, offset)                                  \
                                    : -1;                                                          \
    }
HM_PWRITE(pwrite, off_t)
HM_PWRITE(pwrite64, off64_t)

int fsync(int fd)
{
    // Every flush below the root counts, each time, a folder's included, not only the first per
    // descriptor.
    return pass("fsync", pathOfDescriptor(fd)) ? real<int (*)(int)>("fsync")(fd) : -1;
}

int fdatasync(int fd)
{
    return pass("fdatasync", pathOfDescriptor(fd)) ? real<int (*)(int)>("fdatasync")(fd) : -1;
}

} // extern "C"
