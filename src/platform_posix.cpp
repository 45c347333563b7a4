// The platform layer on Linux and other POSIX systems (and Emscripten).

#include "platform.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/uio.h>
#include <unistd.h>

namespace platform {

namespace {

// Standard output was closed when the process started: what is written there
// fails, as it would have without the /dev/null put in its place.
bool outputClosed = false;

// Said with plain writes, since stdio may not be safe to use yet.
void SayUnsafe(const char* what, int error)
{
    const char* const parts[] = {"tovrast: ", what, ::strerror(error), "\n"};
    const int order[] = {STDERR_FILENO, STDOUT_FILENO};
    for (const int fd : order) {
        bool written = true;
        for (const char* part : parts)
            written = written && ::write(fd, part, ::strlen(part)) == static_cast<ssize_t>(::strlen(part));
        if (written)
            return;
    }
}

} // namespace

char** Start(int& /*argc*/, char** argv)
{
    // A closed standard descriptor would be the number the image's open gets,
    // and the report would be written into the image. Each closed one is
    // opened on /dev/null, lowest first, as the next open hands it out. Each
    // is looked at on its own: a poll of all three fails under a descriptor
    // limit below 3.
    const int standard[] = {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO};
    for (const int fd : standard) {
        if (::fcntl(fd, F_GETFD) != -1)
            continue;
        int error = errno;
        if (error == EBADF) {
            const int opened = ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
            if (opened == fd) {
                outputClosed = outputClosed || fd == STDOUT_FILENO;
                continue;
            }
            error = opened < 0 ? errno : EBADF;
            if (opened >= 0)
                ::close(opened);
        }
        SayUnsafe("cannot make the standard streams safe: ", error);
        return nullptr;
    }
    // Each line goes out when it is complete, on a terminal or not, so stdio
    // need not ask which.
    ::setvbuf(stdout, nullptr, _IOLBF, 0);
    return argv;
}

namespace {

FileId IdOf(const struct stat& info) { return {static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)}; }

int64_t ModifiedOf(const struct stat& info)
{
#ifdef __APPLE__
    const struct timespec& time = info.st_mtimespec;
#else
    const struct timespec& time = info.st_mtim;
#endif
    return static_cast<int64_t>(time.tv_sec) * 1000000000 + time.tv_nsec;
}

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

const char* openError = "";

// What a path that names no regular file names, in the user's words.
const char* Unlike(const struct stat& info)
{
    if (S_ISREG(info.st_mode))
        return nullptr;
    return S_ISDIR(info.st_mode) ? ::strerror(EISDIR) : "is a FIFO, a device or a socket";
}

#if defined(__linux__) && defined(O_PATH)
// "/proc/self/fd/N", without the cost of snprintf on every open.
const char* ThroughProc(char (&path)[32], int fd)
{
    static const char prefix[] = "/proc/self/fd/";
    char digits[12];
    size_t count = 0;
    do {
        digits[count++] = static_cast<char>('0' + fd % 10);
        fd /= 10;
    } while (fd > 0);
    memcpy(path, prefix, sizeof prefix - 1);
    size_t at = sizeof prefix - 1;
    while (count > 0)
        path[at++] = digits[--count];
    path[at] = 0;
    return path;
}
#endif

// Opens the file looked at as `looked`, and nothing else. On Linux the path is
// taken once, by an open that has no effect on a FIFO or a device, and the
// file is opened through that descriptor only once it is seen to be a
// regular file. Elsewhere (or with no /proc) the path is looked at, opened,
// and checked again after.
int OpenLooked(const char* path, struct stat& looked, bool writing)
{
    // O_NONBLOCK keeps a FIFO or a device that the path names by the time it
    // is opened from blocking the open until it is refused; regular files
    // ignore it. Without O_CREAT, a file that has gone is not made anew.
    const int flags = (writing ? O_RDWR : O_RDONLY) | O_NONBLOCK | O_NOCTTY;
#if defined(__linux__) && defined(O_PATH)
    const int handle = ::open(path, O_PATH);
    if (handle < 0) {
        openError = ::strerror(errno);
        return -1;
    }
    int fd = -1;
    if (::fstat(handle, &looked) != 0) {
        openError = ::strerror(errno);
    } else if ((openError = Unlike(looked)) == nullptr) {
        char through[32];
        fd = ::open(ThroughProc(through, handle), flags);
        if (fd < 0 && errno == ENOENT)
            fd = ::open(path, flags);
        if (fd < 0)
            openError = ::strerror(errno);
    }
    ::close(handle);
    return fd;
#else
    // Looked at first: merely opening a FIFO releases a writer waiting on it,
    // and opening a device can act on it (a serial line, a watchdog).
    if (::stat(path, &looked) != 0) {
        openError = ::strerror(errno);
        return -1;
    }
    if ((openError = Unlike(looked)) != nullptr)
        return -1;
    const int fd = ::open(path, flags);
    if (fd < 0)
        openError = ::strerror(errno);
    return fd;
#endif
}

} // namespace

FILE* OpenStream(const char* path, bool writing)
{
    struct stat looked {};
    const int fd = OpenLooked(path, looked, writing);
    if (fd < 0)
        return nullptr;
    // Whichever way it was opened, it must be the file looked at.
    struct stat info {};
    FILE* stream = nullptr;
    if (::fstat(fd, &info) != 0)
        openError = ::strerror(errno);
    else if (!S_ISREG(info.st_mode) || !SameFile(info, looked))
        openError = "was replaced by something else while it was being opened";
    else if ((stream = ::fdopen(fd, writing ? "rb+" : "rb")) == nullptr)
        openError = ::strerror(errno);
    // Unbuffered: reads and writes go straight to the file in the sizes asked
    // for, and no write can be left pending in a buffer.
    if (stream != nullptr && ::setvbuf(stream, nullptr, _IONBF, 0) == 0)
        return stream;
    if (stream != nullptr) {
        openError = ::strerror(ENOMEM);
        ::fclose(stream);
    } else {
        ::close(fd);
    }
    return nullptr;
}

const char* OpenError() { return openError; }

#if defined(__linux__) && defined(SYS_statx)
namespace {

// The kernel's own statx layout and flags (linux/stat.h), which not every C
// library declares (musl before 1.2.5).
struct KernelTime {
    int64_t sec;
    uint32_t nsec;
    int32_t reserved;
};
struct KernelStatx {
    uint32_t mask, blksize;
    uint64_t attributes;
    uint32_t nlink, uid, gid;
    uint16_t mode, spare0;
    uint64_t ino, size, blocks, attributesMask;
    KernelTime atime, btime, ctime, mtime;
    uint32_t rdevMajor, rdevMinor, devMajor, devMinor;
    uint64_t spare[14];
};
static_assert(sizeof(KernelStatx) == 256);
constexpr int EmptyPath = 0x1000;       // AT_EMPTY_PATH
constexpr int ForceSync = 0x2000;       // AT_STATX_FORCE_SYNC
constexpr unsigned BasicStats = 0x7FF;  // STATX_BASIC_STATS

} // namespace
#endif

namespace {

// The size of the file on `fd`, which file it is, when it was last written
// and whether it is a regular file; -1 on failure.
int64_t MeasureDescriptor(int fd, FileId& id, int64_t* modified, bool& regular)
{
#if defined(__linux__) && defined(SYS_statx)
    // Asked of the file system itself: a FUSE mount otherwise answers from
    // what it kept of an earlier look, and a write by another route (the
    // report through another mount) would not show.
    KernelStatx fresh {};
    if (::syscall(SYS_statx, fd, "", EmptyPath | ForceSync, BasicStats, &fresh) == 0) {
        // Numbered as stat numbers it, which the standard streams are looked at with.
        id = {static_cast<uint64_t>(makedev(fresh.devMajor, fresh.devMinor)), fresh.ino};
        if (modified != nullptr)
            *modified = fresh.mtime.sec * 1000000000 + fresh.mtime.nsec;
        regular = S_ISREG(fresh.mode);
        return static_cast<int64_t>(fresh.size);
    }
    if (errno != ENOSYS)
        return -1;
#endif
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        return -1;
    id = IdOf(info);
    if (modified != nullptr)
        *modified = ModifiedOf(info);
    regular = S_ISREG(info.st_mode);
    return info.st_size;
}

} // namespace

int64_t Measure(FILE* stream, FileId& id, int64_t* modified)
{
    bool regular = false;
    return MeasureDescriptor(fileno(stream), id, modified, regular);
}

int Seek(FILE* stream, int64_t offset, int origin) { return ::fseeko(stream, offset, origin); }

bool Truncate(FILE* stream, int64_t size) { return ::ftruncate(fileno(stream), size) == 0; }

bool WriteRepeated(FILE* stream, int64_t offset, const unsigned char* chunk, size_t chunkSize, size_t from, uint64_t length, uint64_t* written)
{
    // Up to 16 chunks a call, so the usual 1 MiB of fill is one write.
    constexpr int MostParts = 16;
    uint64_t done = 0;
    while (done < length) {
        iovec parts[MostParts];
        int count = 0;
        // After a short write, go on from the same byte of the chunk.
        for (uint64_t at = done; count < MostParts && at < length; ++count) {
            const size_t start = static_cast<size_t>((from + at) % chunkSize);
            const size_t part = length - at < chunkSize - start ? static_cast<size_t>(length - at) : chunkSize - start;
            parts[count].iov_base = const_cast<unsigned char*>(chunk + start);
            parts[count].iov_len = part;
            at += part;
        }
        // At its place, not appended: two runs that cannot see each other's
        // lock then write the same bytes to the same places.
        const ssize_t wrote = ::pwritev(fileno(stream), parts, count, static_cast<off_t>(offset + static_cast<int64_t>(done)));
        // No signal handler can break in: every signal is held meanwhile.
        if (wrote <= 0)
            break;
        done += static_cast<uint64_t>(wrote);
    }
    if (written != nullptr)
        *written = done;
    return done == length;
}

bool Settle(FILE* stream)
{
    // Every close of a descriptor on the file has the file system flush it,
    // and says what went wrong; a copy's close leaves the stream open.
    const int copy = ::dup(fileno(stream));
    return copy >= 0 && ::close(copy) == 0;
}

Lock LockImage(FILE* stream, bool wait)
{
    // flock's lock belongs to this open file: other runs wait for it, and the
    // tool's own other streams on the file are not held up by it.
    if (::flock(fileno(stream), LOCK_EX | (wait ? 0 : LOCK_NB)) == 0)
        return Lock::Held;
    if (!wait && errno == EWOULDBLOCK)
        return Lock::Busy;
    // Some file systems (network shares among them) cannot lock at all.
    const bool cannot = errno == ENOLCK || errno == EOPNOTSUPP || errno == ENOTSUP || errno == ENOSYS || errno == EINVAL;
    return cannot ? Lock::Held : Lock::Failed;
}


namespace {

sigset_t before;

#if defined(__linux__) && defined(SYS_rt_sigprocmask)
// The kernel's own call, with every bit set: the C library's sigfillset and
// sigprocmask leave out the signals it keeps for itself (32 to 34), which
// would still end the process part way. The kernel ignores SIGKILL and SIGSTOP.
void FillAll(sigset_t& set) { ::memset(&set, 0xFF, sizeof set); }
int Mask(int how, const sigset_t* set, sigset_t* old) { return static_cast<int>(::syscall(SYS_rt_sigprocmask, how, set, old, _NSIG / 8)); }
#else
void FillAll(sigset_t& set) { ::sigfillset(&set); }
int Mask(int how, const sigset_t* set, sigset_t* old) { return ::sigprocmask(how, set, old); }
#endif

} // namespace

void HoldInterrupts()
{
    // Every signal, not a list: any of them may end the process (a timer, a
    // user signal, a broken pipe), and a file size limit reached part way
    // must fail the write, to be undone, rather than end the run.
    sigset_t held;
    FillAll(held);
    Mask(SIG_BLOCK, &held, &before);
}

// A signal that came in the meantime is delivered here and ends the process.
void ReleaseInterrupts() { Mask(SIG_SETMASK, &before, nullptr); }

bool VSay(Channel channel, const char* format, va_list args)
{
    if (channel == Channel::Output && outputClosed) {
        errno = EBADF;
        return false;
    }
    FILE* const stream = channel == Channel::Output ? stdout : stderr;
    return ::vfprintf(stream, format, args) >= 0 && !::ferror(stream);
}

bool IsStandard(Channel channel, const FileId& id)
{
    struct stat info {};
    return ::fstat(channel == Channel::Output ? STDOUT_FILENO : STDERR_FILENO, &info) == 0 && IdOf(info).volume == id.volume &&
           IdOf(info).file == id.file;
}

int64_t LookAtStandard(Channel channel, int64_t& modified)
{
    FileId id;
    bool regular = false;
    const int fd = channel == Channel::Output ? STDOUT_FILENO : STDERR_FILENO;
    const int64_t size = outputClosed && channel == Channel::Output ? -1 : MeasureDescriptor(fd, id, &modified, regular);
    return regular ? size : -1;
}

size_t ReadStandard(Channel channel, unsigned char* start, size_t length)
{
    const int fd = channel == Channel::Output ? STDOUT_FILENO : STDERR_FILENO;
    ssize_t got = ::pread(fd, start, length, 0);
#if defined(__linux__) && defined(O_PATH)
    // `>> file` opens it for writing only: read it through an open of its
    // own, which must be on the same file.
    if (got < 0 && errno == EBADF) {
        char through[32];
        const int reader = ::open(ThroughProc(through, fd), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        FileId given, opened;
        bool regular = false;
        if (reader >= 0 && MeasureDescriptor(fd, given, nullptr, regular) >= 0 && MeasureDescriptor(reader, opened, nullptr, regular) >= 0 &&
            given.volume == opened.volume && given.file == opened.file)
            got = ::pread(reader, start, length, 0);
        if (reader >= 0)
            ::close(reader);
    }
#endif
    return got > 0 ? static_cast<size_t>(got) : 0;
}

const char* const HeaderGuide = "README.md or man tovrast";

#ifdef __EMSCRIPTEN__
// In the web page the streams are the page's, which says things in its own words.
bool ErrorsOnTerminal() { return false; }
#else
bool ErrorsOnTerminal() { return ::isatty(STDERR_FILENO) == 1; }
#endif

bool FlushOutput() { return ::fflush(stdout) == 0 && !::ferror(stdout); }

void Finish(bool /*unknownImage*/) {}

} // namespace platform
