// The platform layer on Linux and other POSIX systems (and Emscripten).

#include "platform.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

namespace platform {

char** Start(int& /*argc*/, char** argv)
{
    // Each line goes out when it is complete, on a terminal or not, so stdio
    // need not ask which.
    ::setvbuf(stdout, nullptr, _IOLBF, 0);
    return argv;
}

namespace {

bool Matches(const struct stat& info, const FileId* same, int64_t size)
{
    if (!S_ISREG(info.st_mode))
        return false;
    if (same == nullptr)
        return true;
    return static_cast<uint64_t>(info.st_dev) == same->volume && static_cast<uint64_t>(info.st_ino) == same->file &&
           (size < 0 || info.st_size == size);
}

} // namespace

FILE* OpenStream(const char* path, const char* mode, const FileId* same, int64_t size)
{
    // O_NONBLOCK keeps a FIFO or a device from blocking the open until it is
    // refused; regular files ignore it. Without O_CREAT, a file that has gone
    // is not made anew.
    const int access = mode[0] == 'a' ? O_WRONLY | O_APPEND : O_RDWR;
    const int fd = ::open(path, access | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return nullptr;
    struct stat info {};
    FILE* stream = nullptr;
    if (::fstat(fd, &info) == 0 && Matches(info, same, size))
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
    id.volume = static_cast<uint64_t>(info.st_dev);
    id.file = static_cast<uint64_t>(info.st_ino);
    return info.st_size;
}

int Seek(FILE* stream, int64_t offset, int origin) { return ::fseeko(stream, offset, origin); }

int64_t Tell(FILE* stream) { return ::ftello(stream); }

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
        if (written <= 0)
            return false;
        done += static_cast<uint64_t>(written);
    }
    return true;
}

bool LockImage(FILE* stream)
{
    // flock's lock belongs to this open file: other runs wait for it, and the
    // tool's own other streams on the file are not held up by it.
    if (::flock(fileno(stream), LOCK_EX) == 0)
        return true;
    // Some file systems (network shares among them) cannot lock at all.
    return errno == ENOLCK || errno == EOPNOTSUPP || errno == ENOTSUP || errno == ENOSYS || errno == EINVAL;
}

void UnlockImage(FILE* stream) { ::flock(fileno(stream), LOCK_UN); }

namespace {

// What ends a run from outside: Ctrl-C, kill, a closed terminal, Ctrl-\, and a
// file size limit reached part way (then the write fails and is undone instead).
constexpr int Interrupts[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGXFSZ};

sigset_t before;

} // namespace

void HoldInterrupts()
{
    sigset_t held;
    sigemptyset(&held);
    for (const int signal : Interrupts)
        sigaddset(&held, signal);
    sigprocmask(SIG_BLOCK, &held, &before);
}

// A signal that came in the meantime is delivered here and ends the process.
void ReleaseInterrupts() { sigprocmask(SIG_SETMASK, &before, nullptr); }

void VSay(const char* format, va_list args) { ::vprintf(format, args); }

void Finish() {}

} // namespace platform
