// Everything that differs between POSIX systems and Windows. The rest of the
// tool sees UTF-8 paths, 64-bit offsets and plain stdio streams.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>

#include <sys/stat.h>

#ifdef _WIN32

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <io.h>
#include <shellapi.h>

#include <cstdlib>
#include <cwchar>

namespace platform {

// Windows keeps names as UTF-16; the narrow command line and narrow file
// functions go through the ANSI code page and lose what it cannot spell.
inline wchar_t* Widen(const char* utf8)
{
    const int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8, -1, nullptr, 0);
    if (length <= 0)
        return nullptr;
    auto* wide = static_cast<wchar_t*>(std::malloc(sizeof(wchar_t) * static_cast<std::size_t>(length)));
    if (wide != nullptr && MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8, -1, wide, length) != length) {
        std::free(wide);
        return nullptr;
    }
    return wide;
}

inline char* Narrow(const wchar_t* wide)
{
    const int length = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    if (length <= 0)
        return nullptr;
    auto* utf8 = static_cast<char*>(std::malloc(static_cast<std::size_t>(length)));
    if (utf8 != nullptr && WideCharToMultiByte(CP_UTF8, 0, wide, -1, utf8, length, nullptr, nullptr) != length) {
        std::free(utf8);
        return nullptr;
    }
    return utf8;
}

// The command line as UTF-8 strings, taken from the wide command line. They
// live until the process ends.
inline char** Utf8Arguments(int& argc, char** argv)
{
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide == nullptr)
        return argv;
    auto** utf8 = static_cast<char**>(std::calloc(static_cast<std::size_t>(count) + 1, sizeof(char*)));
    for (int i = 0; utf8 != nullptr && i < count; ++i) {
        utf8[i] = Narrow(wide[i]);
        if (utf8[i] == nullptr)
            utf8 = nullptr;
    }
    LocalFree(wide);
    if (utf8 == nullptr)
        return argv;
    argc = count;
    return utf8;
}

inline FILE* OpenStream(const char* path, const char* mode)
{
    wchar_t wideMode[8] = {};
    for (int i = 0; mode[i] != '\0' && i < 7; ++i)
        wideMode[i] = static_cast<wchar_t>(mode[i]);
    wchar_t* widePath = Widen(path);
    FILE* stream = widePath != nullptr ? _wfopen(widePath, wideMode) : nullptr;
    std::free(widePath);
    return stream;
}

// True only for a regular file, with symbolic links followed.
inline bool IsRegularPath(const char* path)
{
    wchar_t* widePath = Widen(path);
    struct _stat64 info {};
    const bool regular = widePath != nullptr && _wstat64(widePath, &info) == 0 && (info.st_mode & _S_IFMT) == _S_IFREG;
    std::free(widePath);
    return regular;
}

inline bool IsRegularStream(FILE* stream)
{
    struct _stat64 info {};
    return _fstat64(_fileno(stream), &info) == 0 && (info.st_mode & _S_IFMT) == _S_IFREG;
}

inline int Seek(FILE* stream, std::int64_t offset, int origin) { return _fseeki64(stream, offset, origin); }

inline std::int64_t Tell(FILE* stream) { return _ftelli64(stream); }

inline bool Truncate(FILE* stream, std::int64_t size) { return _chsize_s(_fileno(stream), size) == 0; }

inline bool IsConsole(DWORD which)
{
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(which), &mode) != 0;
}

// UTF-8 text on standard output: through the console's own wide interface so
// that every name shows, and as UTF-8 bytes when output is redirected.
inline void Write(const char* text)
{
    if (!IsConsole(STD_OUTPUT_HANDLE)) {
        std::fputs(text, stdout);
        return;
    }
    wchar_t* wide = Widen(text);
    if (wide == nullptr)
        return;
    DWORD written = 0;
    WriteConsoleW(GetStdHandle(STD_OUTPUT_HANDLE), wide, static_cast<DWORD>(std::wcslen(wide)), &written, nullptr);
    std::free(wide);
}

// One line of formatted output on standard output.
inline void VSay(const char* format, va_list args)
{
    va_list again;
    va_copy(again, args);
    char line[512];
    const int length = std::vsnprintf(line, sizeof line, format, args);
    if (length >= 0 && static_cast<std::size_t>(length) < sizeof line) {
        Write(line);
    } else if (length >= 0) {
        auto* longer = static_cast<char*>(std::malloc(static_cast<std::size_t>(length) + 1));
        if (longer != nullptr && std::vsnprintf(longer, static_cast<std::size_t>(length) + 1, format, again) == length)
            Write(longer);
        std::free(longer);
    }
    va_end(again);
}

// Called once before the process ends. A console that only this process is
// attached to was made for it (the image was dropped on the icon) and closes
// with it: keep it open until the user has read what happened.
inline void Finish()
{
    DWORD processes[2];
    if (GetConsoleProcessList(processes, 2) != 1 || !IsConsole(STD_INPUT_HANDLE) || !IsConsole(STD_OUTPUT_HANDLE))
        return;
    Write("Press Enter to close this window.\n");
    const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    wchar_t key = 0;
    DWORD read = 0;
    while (ReadConsoleW(input, &key, 1, &read, nullptr) && read == 1 && key != L'\r' && key != L'\n') {
    }
}

} // namespace platform

#else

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

#endif
