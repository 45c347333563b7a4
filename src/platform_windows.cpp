// The platform layer on Windows.

#include "platform.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <errno.h>
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <wchar.h>

namespace platform {

namespace {

// Windows keeps names as UTF-16; the narrow command line and narrow file
// functions go through the ANSI code page and lose what it cannot spell.
wchar_t* Widen(const char* utf8)
{
    const int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8, -1, nullptr, 0);
    if (length <= 0)
        return nullptr;
    auto* wide = static_cast<wchar_t*>(malloc(sizeof(wchar_t) * static_cast<size_t>(length)));
    if (wide != nullptr && MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8, -1, wide, length) != length) {
        free(wide);
        return nullptr;
    }
    return wide;
}

char* Narrow(const wchar_t* wide)
{
    const int length = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    if (length <= 0)
        return nullptr;
    auto* utf8 = static_cast<char*>(malloc(static_cast<size_t>(length)));
    if (utf8 != nullptr && WideCharToMultiByte(CP_UTF8, 0, wide, -1, utf8, length, nullptr, nullptr) != length) {
        free(utf8);
        return nullptr;
    }
    return utf8;
}

// The path in a form that opens whatever its length. Past MAX_PATH that is the
// \\?\ form of the full path, which lifts the limit whether or not the system
// has long paths switched on. Shorter paths are left exactly as given.
wchar_t* SystemPath(const char* utf8)
{
    wchar_t* wide = Widen(utf8);
    if (wide == nullptr || wcsncmp(wide, L"\\\\?\\", 4) == 0 || wcsncmp(wide, L"\\\\.\\", 4) == 0)
        return wide;
    const DWORD needed = GetFullPathNameW(wide, 0, nullptr, nullptr);
    if (needed < MAX_PATH)
        return wide;
    // \\server\share\... becomes \\?\UNC\server\share\...
    const size_t room = needed + 8;
    auto* full = static_cast<wchar_t*>(malloc(sizeof(wchar_t) * room));
    if (full == nullptr) {
        free(wide);
        return nullptr;
    }
    wchar_t* const tail = full + 4;
    DWORD length = GetFullPathNameW(wide, needed, tail, nullptr);
    if (length > 0 && length < needed && wcsncmp(tail, L"\\\\", 2) == 0) {
        wmemmove(full + 8, tail + 2, length - 1);
        wmemcpy(full, L"\\\\?\\UNC\\", 8);
    } else if (length > 0 && length < needed) {
        wmemcpy(full, L"\\\\?\\", 4);
    } else {
        free(full);
        full = nullptr;
    }
    free(wide);
    return full;
}

HANDLE HandleOf(FILE* stream) { return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream))); }

bool IsConsole(HANDLE handle)
{
    DWORD mode = 0;
    return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) != 0;
}

// Standard output and error as they were when the process started, before
// any file was opened: a handle number that was stale then may belong to
// the image later, so the handles are never asked for again.
struct Standard {
    FILE* stream;
    HANDLE console;  // null unless it is a console
    bool none;       // started without one: what goes there is dropped, as on /dev/null
};
Standard output {stdout, nullptr, false};
Standard errors {stderr, nullptr, false};

void Look(Standard& standard, DWORD which)
{
    const HANDLE handle = GetStdHandle(which);
    if (IsConsole(handle))
        standard.console = handle;
    // msvcrt marks a descriptor with no usable handle as open anyway, so the
    // image's descriptor is never one of these; writes to it only fail.
    standard.none = handle == nullptr || handle == INVALID_HANDLE_VALUE || GetFileType(handle) == FILE_TYPE_UNKNOWN;
}

// UTF-8 text: through the console's own wide interface so that every name
// shows, and as UTF-8 bytes when redirected.
bool Write(const Standard& standard, const char* text)
{
    if (standard.none)
        return true;
    if (standard.console == nullptr)
        return fputs(text, standard.stream) >= 0 && !ferror(standard.stream);
    wchar_t* wide = Widen(text);
    if (wide == nullptr) {
        errno = EILSEQ;
        return false;
    }
    const DWORD length = static_cast<DWORD>(wcslen(wide));
    DWORD written = 0;
    const bool ok = WriteConsoleW(standard.console, wide, length, &written, nullptr) && written == length;
    free(wide);
    if (!ok)
        errno = EIO;
    return ok;
}

} // namespace

// The command line as UTF-8 strings, taken from the wide command line. They
// live until the process ends.
char** Start(int& argc, char** argv)
{
    Look(output, STD_OUTPUT_HANDLE);
    Look(errors, STD_ERROR_HANDLE);
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide == nullptr)
        return argv;
    auto** utf8 = static_cast<char**>(calloc(static_cast<size_t>(count) + 1, sizeof(char*)));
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

FILE* OpenStream(const char* path, const char* mode, const FileId* same, int64_t size)
{
    wchar_t* systemPath = SystemPath(path);
    if (systemPath == nullptr)
        return nullptr;
    // Checked before the open as well as after, so that a device is never even opened.
    const DWORD attributes = GetFileAttributesW(systemPath);
    const bool plain = attributes != INVALID_FILE_ATTRIBUTES &&
                       (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) == 0;
    // _wopen rather than _wfopen: "ab" would create a file that has gone.
    const int access = mode[0] == 'a' ? _O_WRONLY | _O_APPEND : _O_RDWR;
    const int fd = plain ? _wopen(systemPath, access | _O_BINARY | _O_NOINHERIT) : -1;
    free(systemPath);
    if (fd < 0)
        return nullptr;

    struct _stat64 info {};
    FILE* stream = nullptr;
    if (_fstat64(fd, &info) == 0 && (info.st_mode & _S_IFMT) == _S_IFREG && (size < 0 || info.st_size == size))
        stream = _fdopen(fd, mode);
    FileId id;
    bool ok = stream != nullptr && (same == nullptr || (Measure(stream, id) >= 0 && id.volume == same->volume && id.file == same->file));
    // Unbuffered: reads and writes go straight to the file in the sizes asked
    // for, and no write can be left pending in a buffer.
    ok = ok && setvbuf(stream, nullptr, _IONBF, 0) == 0;
    if (ok)
        return stream;
    if (stream != nullptr)
        fclose(stream);
    else
        _close(fd);
    return nullptr;
}

int64_t Measure(FILE* stream, FileId& id)
{
    BY_HANDLE_FILE_INFORMATION information {};
    if (!GetFileInformationByHandle(HandleOf(stream), &information))
        return -1;
    id.volume = information.dwVolumeSerialNumber;
    id.file = (static_cast<uint64_t>(information.nFileIndexHigh) << 32) | information.nFileIndexLow;
    return static_cast<int64_t>((static_cast<uint64_t>(information.nFileSizeHigh) << 32) | information.nFileSizeLow);
}

int Seek(FILE* stream, int64_t offset, int origin) { return _fseeki64(stream, offset, origin); }

bool Truncate(FILE* stream, int64_t size) { return _chsize_s(_fileno(stream), size) == 0; }

bool WriteRepeated(FILE* stream, const unsigned char* chunk, size_t chunkSize, uint64_t length)
{
    while (length > 0) {
        const size_t part = length < chunkSize ? static_cast<size_t>(length) : chunkSize;
        if (fwrite(chunk, 1, part, stream) != part)
            return false;
        length -= part;
    }
    return true;
}

namespace {

// Windows locks are mandatory: a lock on the image's bytes would stop the
// tool's own writes through its other streams. This byte lies beyond any image.
constexpr DWORD LockOffsetHigh = 0x7FFFFFFF;

OVERLAPPED LockPlace()
{
    OVERLAPPED place {};
    place.OffsetHigh = LockOffsetHigh;
    return place;
}

} // namespace

Lock LockImage(FILE* stream, bool wait)
{
    OVERLAPPED place = LockPlace();
    const DWORD flags = LOCKFILE_EXCLUSIVE_LOCK | (wait ? 0 : LOCKFILE_FAIL_IMMEDIATELY);
    if (LockFileEx(HandleOf(stream), flags, 0, 1, 0, &place))
        return Lock::Held;
    const DWORD error = GetLastError();
    if (!wait && error == ERROR_LOCK_VIOLATION)
        return Lock::Busy;
    // Some file systems (network shares among them) cannot lock at all.
    const bool cannot = error == ERROR_NOT_SUPPORTED || error == ERROR_INVALID_FUNCTION || error == ERROR_CALL_NOT_IMPLEMENTED;
    return cannot ? Lock::Held : Lock::Failed;
}

void UnlockImage(FILE* stream)
{
    OVERLAPPED place = LockPlace();
    UnlockFileEx(HandleOf(stream), 0, 1, 0, &place);
}

namespace {

HANDLE whole = nullptr;
volatile LONG stopped = 0;

// Runs on a thread of its own: the event waits until the image is whole, then
// the usual handler ends the process.
BOOL WINAPI WaitForWholeImage(DWORD /*event*/)
{
    InterlockedExchange(&stopped, 1);
    WaitForSingleObject(whole, INFINITE);
    return FALSE;
}

} // namespace

void HoldInterrupts()
{
    whole = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (whole != nullptr)
        SetConsoleCtrlHandler(WaitForWholeImage, TRUE);
}

void ReleaseInterrupts()
{
    if (whole == nullptr)
        return;
    SetEvent(whole);
    // Ended as Ctrl-C ends a program, with the image whole.
    if (InterlockedCompareExchange(&stopped, 0, 0) != 0)
        ExitProcess(static_cast<UINT>(STATUS_CONTROL_C_EXIT));
    SetConsoleCtrlHandler(WaitForWholeImage, FALSE);
}

bool VSay(Channel channel, const char* format, va_list args)
{
    const Standard& standard = channel == Channel::Output ? output : errors;
    va_list again;
    va_copy(again, args);
    char line[512];
    bool ok = false;
    const int length = vsnprintf(line, sizeof line, format, args);
    if (length >= 0 && static_cast<size_t>(length) < sizeof line) {
        ok = Write(standard, line);
    } else if (length >= 0) {
        auto* longer = static_cast<char*>(malloc(static_cast<size_t>(length) + 1));
        if (longer != nullptr && vsnprintf(longer, static_cast<size_t>(length) + 1, format, again) == length)
            ok = Write(standard, longer);
        else
            errno = ENOMEM;
        free(longer);
    }
    va_end(again);
    return ok;
}

bool ErrorsOnTerminal() { return errors.console != nullptr; }

bool FlushOutput() { return output.none || output.console != nullptr || (fflush(stdout) == 0 && !ferror(stdout)); }

// A console that only this process is attached to was made for it (the image
// was dropped on the icon) and closes with it: keep it open until the user has
// read what happened.
void Finish(bool unknownImage)
{
    DWORD processes[2];
    const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    if (GetConsoleProcessList(processes, 2) != 1 || !IsConsole(input) || output.console == nullptr)
        return;
    // Most often an image of one of the games stored without its header.
    if (unknownImage)
        Write(output, "EarthBound/Mother 2 needs its 512-byte header to be recognised: see README.txt.\n");
    Write(output, "Press Enter to close this window.\n");
    wchar_t key = 0;
    DWORD read = 0;
    while (ReadConsoleW(input, &key, 1, &read, nullptr) && read == 1 && key != L'\r' && key != L'\n') {
    }
}

} // namespace platform
