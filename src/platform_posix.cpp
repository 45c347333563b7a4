// The platform layer on Linux and other POSIX systems (and Emscripten).

#include "platform.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

namespace platform {

char** Start(int& /*argc*/, char** argv)
{
    // A closed standard descriptor would be the number the image's open gets,
    // and the report would be written into the image. Each closed one is
    // opened on /dev/null, lowest first, as the next open hands it out.
    pollfd standard[] = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}};
    if (::poll(standard, 3, 0) < 0)
        return nullptr;
    for (const pollfd& descriptor : standard) {
        if ((descriptor.revents & POLLNVAL) != 0 &&
            ::open("/dev/null", descriptor.fd == 0 ? O_RDONLY : O_WRONLY) != descriptor.fd)
            return nullptr;
    }
    // Each line goes out when it is complete, on a terminal or not, so stdio
    // need not ask which.
    ::setvbuf(stdout, nullptr, _IOLBF, 0);
    return argv;
}

namespace {

FileId IdOf(const struct stat& info) { return {static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)}; }

bool Matches(const struct stat& info, const FileId* same, int64_t size)
{
    if (!S_ISREG(info.st_mode))
        return false;
    if (same == nullptr)
        return true;
    const FileId id = IdOf(info);
    return id.volume == same->volume && id.file == same->file && (size < 0 || info.st_size == size);
}

} // namespace

FILE* OpenStream(const char* path, const char* mode, const FileId* same, int64_t size)
{
    // Looked at first: merely opening a FIFO releases a writer waiting on it,
    // and opening a device can act on it (a serial line, a watchdog).
    struct stat looked {};
    if (::stat(path, &looked) != 0 || !Matches(looked, same, size))
        return nullptr;
    // The path may name something else by the time it is opened: O_NONBLOCK
    // keeps a FIFO or a device from blocking the open until it is refused
    // below; regular files ignore it. Without O_CREAT, a file that has gone
    // is not made anew.
    const int access = mode[0] == 'a' ? O_WRONLY | O_APPEND : O_RDWR;
    const int fd = ::open(path, access | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return nullptr;
    struct stat info {};
    const FileId expected = IdOf(looked);
    FILE* stream = nullptr;
    if (::fstat(fd, &info) == 0 && Matches(info, &expected, size))
        stream = ::fdopen(fd, mode);
    // Unbuffered: reads and writes go straight to the file in the sizes asked
    // for, and no write can be left pending in a buffer.
    if (stream != nullptr && ::setvbuf(stream, nullptr, _IONBF, 0) == 0)
        return stream;
    if (stream != nullptr)
        ::fclose(stream);
    else
        ::close(fd);
    return nullptr;
}

int64_t Measure(FILE* stream, FileId& id)
{
    struct stat info {};
    if (::fstat(fileno(stream), &info) != 0)
        return -1;
    id = IdOf(info);
    return info.st_size;
}

int Seek(FILE* stream, int64_t offset, int origin) { return ::fseeko(stream, offset, origin); }

bool Truncate(FILE* stream, int64_t size) { return ::ftruncate(fileno(stream), size) == 0; }

bool WriteRepeated(FILE* stream, const unsigned char* chunk, size_t chunkSize, uint64_t length)
{
    // Up to 16 chunks a call, so the usual 1 MiB of fill is one write. The
    // stream is unbuffered, so writing to its descriptor keeps it in step.
    constexpr int MostParts = 16;
    uint64_t done = 0;
    while (done < length) {
        iovec parts[MostParts];
        int count = 0;
        // After a short write, go on from the same byte of the chunk.
        for (uint64_t at = done; count < MostParts && at < length; ++count) {
            const size_t start = static_cast<size_t>(at % chunkSize);
            const size_t part = length - at < chunkSize - start ? static_cast<size_t>(length - at) : chunkSize - start;
            parts[count].iov_base = const_cast<unsigned char*>(chunk + start);
            parts[count].iov_len = part;
            at += part;
        }
        const ssize_t written = ::writev(fileno(stream), parts, count);
        // Interrupted before it wrote anything (a signal handler of a
        // program the tool is built into): nothing went wrong.
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        done += static_cast<uint64_t>(written);
    }
    return true;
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

void UnlockImage(FILE* stream) { ::flock(fileno(stream), LOCK_UN); }

namespace {

sigset_t before;

} // namespace

void HoldInterrupts()
{
    // Every signal, not a list: any of them may end the process (a timer, a
    // user signal, a broken pipe), and a file size limit reached part way
    // must fail the write, to be undone, rather than end the run.
    sigset_t held;
    sigfillset(&held);
    sigprocmask(SIG_BLOCK, &held, &before);
}

// A signal that came in the meantime is delivered here and ends the process.
void ReleaseInterrupts() { sigprocmask(SIG_SETMASK, &before, nullptr); }

bool VSay(Channel channel, const char* format, va_list args)
{
    FILE* const stream = channel == Channel::Output ? stdout : stderr;
    return ::vfprintf(stream, format, args) >= 0 && !::ferror(stream);
}

bool ErrorsOnTerminal() { return ::isatty(STDERR_FILENO) == 1; }

bool FlushOutput() { return ::fflush(stdout) == 0 && !::ferror(stdout); }

void Finish(bool /*unknownImage*/) {}

} // namespace platform
