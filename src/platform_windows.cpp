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
#include <string.h>
#include <wchar.h>
#include <wctype.h>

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

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

bool SameLetters(const wchar_t* text, const wchar_t* upper, size_t length)
{
    for (size_t i = 0; i < length; ++i) {
        if (towupper(text[i]) != upper[i])
            return false;
    }
    return true;
}

// Windows opens a device for these names in any folder, whatever their case,
// extension, trailing dots, spaces or colon ("nul.txt", "Con .smc", "COM1:"),
// and for device paths (\\.\COM1, \\?\GLOBALROOT\...): opening a serial
// line or a printer port acts on it, so they are refused by name alone.
bool NamesADevice(const wchar_t* path)
{
    const bool device = IsSeparator(path[0]) && IsSeparator(path[1]) && (path[2] == L'.' || path[2] == L'?') && IsSeparator(path[3]);
    if (device || wcsncmp(path, L"\\??\\", 4) == 0) {
        // Only \\?\C:\... and \\?\UNC\... name files on disks and shares.
        const wchar_t* rest = path + 4;
        const bool drive = iswalpha(rest[0]) && rest[1] == L':' && IsSeparator(rest[2]);
        const bool share = SameLetters(rest, L"UNC", 3) && IsSeparator(rest[3]);
        if (path[2] == L'.' || !(drive || share))
            return true;
    }
    const wchar_t* name = path;
    for (const wchar_t* at = path; *at != 0; ++at) {
        if (IsSeparator(*at) || (at == path + 1 && *at == L':'))
            name = at + 1;
    }
    size_t length = wcscspn(name, L".:");
    while (length > 0 && name[length - 1] == L' ')
        --length;
    if (length == 3)
        return SameLetters(name, L"CON", 3) || SameLetters(name, L"PRN", 3) || SameLetters(name, L"AUX", 3) || SameLetters(name, L"NUL", 3);
    // COM1-COM9 and LPT1-LPT9, and the superscript digits that Windows takes for 1, 2 and 3.
    const wchar_t last = length == 4 ? name[3] : 0;
    const bool number = (last >= L'1' && last <= L'9') || last == 0x00B9 || last == 0x00B2 || last == 0x00B3;
    if (number && (SameLetters(name, L"COM", 3) || SameLetters(name, L"LPT", 3)))
        return true;
    return (length == 6 && SameLetters(name, L"CONIN$", 6)) || (length == 7 && SameLetters(name, L"CONOUT$", 7));
}

// The path in a form that opens whatever its length. Past MAX_PATH that is the
// \\?\ form of the full path, which lifts the limit whether or not the system
// has long paths switched on. Shorter paths are left exactly as given.
wchar_t* SystemPath(const char* utf8)
{
    wchar_t* wide = Widen(utf8);
    if (wide != nullptr && NamesADevice(wide)) {
        free(wide);
        return nullptr;
    }
    if (wide == nullptr || wcsncmp(wide, L"\\\\?\\", 4) == 0)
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
    HANDLE handle;   // as found at the start
    HANDLE console;  // null unless it is a console
    bool none;       // started without one: nothing can be written there, as to a closed descriptor
};
Standard output {stdout, nullptr, nullptr, false};
Standard errors {stderr, nullptr, nullptr, false};

void Look(Standard& standard, DWORD which)
{
    const HANDLE handle = GetStdHandle(which);
    standard.handle = handle;
    standard.console = IsConsole(handle) ? handle : nullptr;
    // msvcrt marks a descriptor with no usable handle as open anyway, so the
    // image's descriptor is never one of these; writes to it only fail.
    standard.none = handle == nullptr || handle == INVALID_HANDLE_VALUE || GetFileType(handle) == FILE_TYPE_UNKNOWN;
}

// The file's identity and size, for a handle on a file on disk; -1 for anything else.
int64_t MeasureHandle(HANDLE handle, FileId& id)
{
    BY_HANDLE_FILE_INFORMATION information {};
    if (GetFileType(handle) != FILE_TYPE_DISK || !GetFileInformationByHandle(handle, &information) ||
        (information.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) != 0)
        return -1;
    id.volume = information.dwVolumeSerialNumber;
    id.file = (static_cast<uint64_t>(information.nFileIndexHigh) << 32) | information.nFileIndexLow;
    return static_cast<int64_t>((static_cast<uint64_t>(information.nFileSizeHigh) << 32) | information.nFileSizeLow);
}

// UTF-8 text: through the console's own wide interface so that every name
// shows, and as UTF-8 bytes when redirected.
bool Write(const Standard& standard, const char* text)
{
    // A report that has nowhere to go did not reach its reader.
    if (standard.none) {
        errno = EBADF;
        return false;
    }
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

    // The path may name something else by now: what was opened must be a
    // file on a disk, and the one expected.
    FileId id;
    const int64_t found = MeasureHandle(reinterpret_cast<HANDLE>(_get_osfhandle(fd)), id);
    const bool expected = same == nullptr || (id.volume == same->volume && id.file == same->file && (size < 0 || found == size));
    FILE* stream = found >= 0 && expected ? _fdopen(fd, mode) : nullptr;
    // Unbuffered: reads and writes go straight to the file in the sizes asked
    // for, and no write can be left pending in a buffer.
    if (stream != nullptr && setvbuf(stream, nullptr, _IONBF, 0) == 0)
        return stream;
    if (stream != nullptr)
        fclose(stream);
    else
        _close(fd);
    return nullptr;
}

int64_t Measure(FILE* stream, FileId& id) { return MeasureHandle(HandleOf(stream), id); }

bool IsStandard(Channel channel, const FileId& id)
{
    const Standard& standard = channel == Channel::Output ? output : errors;
    if (standard.none || GetFileType(standard.handle) != FILE_TYPE_DISK)
        return false;
    FileId found;
    if (MeasureHandle(standard.handle, found) >= 0)
        return found.volume == id.volume && found.file == id.file;
    // Wine cannot tell the volume of a handle it was started with, only the
    // file's index: that alone then, which errs towards leaving the image alone.
    FILE_ID_INFO info {};
    uint64_t index = 0;
    if (!GetFileInformationByHandleEx(standard.handle, FileIdInfo, &info, sizeof info))
        return false;
    memcpy(&index, info.FileId.Identifier, sizeof index);
    return index == id.file;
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
    // Ended as Ctrl-C ends a program, with the image whole, and by this
    // thread: the handler's would go on to the default handler, which Wine
    // ends with status 0.
    if (InterlockedCompareExchange(&stopped, 0, 0) != 0)
        ExitProcess(static_cast<UINT>(STATUS_CONTROL_C_EXIT));
    SetConsoleCtrlHandler(WaitForWholeImage, FALSE);
    SetEvent(whole);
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

const char* const HeaderGuide = "README.txt";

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
