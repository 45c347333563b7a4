// Everything that differs between POSIX systems and Windows. The rest of the
// tool sees UTF-8 paths, 64-bit offsets and plain stdio streams.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>

#include <sys/stat.h>
#include <unistd.h>

namespace platform {

// The command line as UTF-8 strings.
inline char** Utf8Arguments(int& /*argc*/, char** argv) { return argv; }

inline FILE* OpenStream(const char* path, const char* mode) { return std::fopen(path, mode); }

// True only for a regular file, with symbolic links followed.
inline bool IsRegularPath(const char* path)
{
    struct stat info {};
    return ::stat(path, &info) == 0 && S_ISREG(info.st_mode);
}

inline bool IsRegularStream(FILE* stream)
{
    struct stat info {};
    return ::fstat(fileno(stream), &info) == 0 && S_ISREG(info.st_mode);
}

inline int Seek(FILE* stream, std::int64_t offset, int origin) { return fseeko(stream, offset, origin); }

inline std::int64_t Tell(FILE* stream) { return ftello(stream); }

inline bool Truncate(FILE* stream, std::int64_t size) { return ::ftruncate(fileno(stream), size) == 0; }

// One line of formatted output on standard output.
inline void VSay(const char* format, va_list args) { std::vprintf(format, args); }

// Called once before the process ends.
inline void Finish() {}

} // namespace platform
