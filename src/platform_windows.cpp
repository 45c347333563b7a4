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

// UTF-8 for showing a name. NTFS takes any UTF-16, unpaired surrogates
// too, which UTF-8 cannot spell: those are shown as "<U+D800>", never
// replaced by a character another file's name may hold.
char* Narrow(const wchar_t* wide)
{
    const size_t length = wcslen(wide);
    // At most 8 bytes for each unit ("<U+D800>"), and the terminator.
    auto* utf8 = static_cast<char*>(malloc(8 * length + 1));
    if (utf8 == nullptr)
        return nullptr;
    char* out = utf8;
    for (size_t i = 0; i < length; ++i) {
        uint32_t code = static_cast<uint16_t>(wide[i]);
        const bool high = code >= 0xD800 && code <= 0xDBFF;
        const uint32_t next = i + 1 < length ? static_cast<uint16_t>(wide[i + 1]) : 0;
        if (high && next >= 0xDC00 && next <= 0xDFFF) {
            code = 0x10000 + ((code - 0xD800) << 10) + (next - 0xDC00);
            ++i;
        } else if (code >= 0xD800 && code <= 0xDFFF) {
            static const char hex[] = "0123456789ABCDEF";
            const char shown[] = {'<', 'U', '+', hex[code >> 12], hex[(code >> 8) & 15], hex[(code >> 4) & 15], hex[code & 15], '>'};
            memcpy(out, shown, sizeof shown);
            out += sizeof shown;
            continue;
        }
        if (code < 0x80) {
            *out++ = static_cast<char>(code);
        } else if (code < 0x800) {
            *out++ = static_cast<char>(0xC0 | (code >> 6));
            *out++ = static_cast<char>(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            *out++ = static_cast<char>(0xE0 | (code >> 12));
            *out++ = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            *out++ = static_cast<char>(0x80 | (code & 0x3F));
        } else {
            *out++ = static_cast<char>(0xF0 | (code >> 18));
            *out++ = static_cast<char>(0x80 | ((code >> 12) & 0x3F));
            *out++ = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            *out++ = static_cast<char>(0x80 | (code & 0x3F));
        }
    }
    *out = 0;
    return utf8;
}

// The command line as the system gave it, and as shown: a path from it is
// opened by its own UTF-16, never by what its UTF-8 would widen to.
wchar_t** givenArgs = nullptr;
char** shownArgs = nullptr;
int argCount = 0;

wchar_t* Given(const char* utf8)
{
    for (int i = 0; shownArgs != nullptr && i < argCount; ++i) {
        if (shownArgs[i] == utf8)
            return _wcsdup(givenArgs[i]);
    }
    return nullptr;
}

const char* openError = "";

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
    wchar_t* wide = Given(utf8);
    if (wide == nullptr)
        wide = Widen(utf8);
    if (wide == nullptr) {
        openError = strerror(EILSEQ);
        return nullptr;
    }
    if (NamesADevice(wide)) {
        openError = "is a Windows device name";
        free(wide);
        return nullptr;
    }
    if (wcsncmp(wide, L"\\\\?\\", 4) == 0)
        return wide;
    const DWORD needed = GetFullPathNameW(wide, 0, nullptr, nullptr);
    if (needed < MAX_PATH)
        return wide;
    // \\server\share\... becomes \\?\UNC\server\share\...
    const size_t room = needed + 8;
    auto* full = static_cast<wchar_t*>(malloc(sizeof(wchar_t) * room));
    if (full == nullptr) {
        openError = strerror(ENOMEM);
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
        openError = strerror(ENOENT);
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
int64_t MeasureHandle(HANDLE handle, FileId& id, int64_t* modified = nullptr)
{
    BY_HANDLE_FILE_INFORMATION information {};
    if (GetFileType(handle) != FILE_TYPE_DISK || !GetFileInformationByHandle(handle, &information) ||
        (information.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) != 0)
        return -1;
    id.volume = information.dwVolumeSerialNumber;
    id.file = (static_cast<uint64_t>(information.nFileIndexHigh) << 32) | information.nFileIndexLow;
    if (modified != nullptr)
        *modified = static_cast<int64_t>((static_cast<uint64_t>(information.ftLastWriteTime.dwHighDateTime) << 32) |
                                         information.ftLastWriteTime.dwLowDateTime);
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
    if (utf8 == nullptr) {
        LocalFree(wide);
        return argv;
    }
    // Kept for the process's life, as the system's own argv is.
    givenArgs = wide;
    shownArgs = utf8;
    argCount = count;
    argc = count;
    return utf8;
}

FILE* OpenStream(const char* path, bool writing)
{
    wchar_t* systemPath = SystemPath(path);
    if (systemPath == nullptr)
        return nullptr;
    // Checked before the open as well as after, so that a device is never even opened.
    const DWORD attributes = GetFileAttributesW(systemPath);
    int fd = -1;
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = GetLastError();
        openError = strerror(error == ERROR_ACCESS_DENIED ? EACCES : error == ERROR_TOO_MANY_OPEN_FILES ? EMFILE : ENOENT);
    } else if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        openError = strerror(EISDIR);
    } else if ((attributes & FILE_ATTRIBUTE_DEVICE) != 0) {
        openError = "is a FIFO, a device or a socket";
    } else if ((fd = _wopen(systemPath, (writing ? _O_RDWR : _O_RDONLY) | _O_BINARY | _O_NOINHERIT)) < 0) {
        openError = strerror(errno);
    }
    free(systemPath);
    if (fd < 0)
        return nullptr;

    // The path may name something else by now: what was opened must be a
    // file on a disk.
    FileId id;
    FILE* stream = nullptr;
    if (MeasureHandle(reinterpret_cast<HANDLE>(_get_osfhandle(fd)), id) < 0)
        openError = "is a FIFO, a device or a socket";
    else if ((stream = _fdopen(fd, writing ? "rb+" : "rb")) == nullptr)
        openError = strerror(errno);
    // Unbuffered: reads and writes go straight to the file in the sizes asked
    // for, and no write can be left pending in a buffer.
    if (stream != nullptr && setvbuf(stream, nullptr, _IONBF, 0) == 0)
        return stream;
    if (stream != nullptr) {
        openError = strerror(ENOMEM);
        fclose(stream);
    } else {
        _close(fd);
    }
    return nullptr;
}

const char* OpenError() { return openError; }

int64_t Measure(FILE* stream, FileId& id, int64_t* modified) { return MeasureHandle(HandleOf(stream), id, modified); }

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

int64_t LookAtStandard(Channel channel, int64_t& modified)
{
    const Standard& standard = channel == Channel::Output ? output : errors;
    // Asked by handle only: Wine cannot tell the volume of one it was started with.
    FILE_BASIC_INFO basic {};
    FILE_STANDARD_INFO sizes {};
    if (standard.none || GetFileType(standard.handle) != FILE_TYPE_DISK ||
        !GetFileInformationByHandleEx(standard.handle, FileBasicInfo, &basic, sizeof basic) ||
        !GetFileInformationByHandleEx(standard.handle, FileStandardInfo, &sizes, sizeof sizes) || sizes.Directory)
        return -1;
    modified = basic.LastWriteTime.QuadPart;
    return sizes.EndOfFile.QuadPart;
}

size_t ReadStandard(Channel channel, unsigned char* start, size_t length)
{
    const Standard& standard = channel == Channel::Output ? output : errors;
    // Through a handle of its own: `>> file` opens it for writing only, and
    // a read through the one given would move where the report goes.
    DWORD got = 0;
    const HANDLE reader = ReOpenFile(standard.handle, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, 0);
    if (reader == INVALID_HANDLE_VALUE)
        return 0;
    OVERLAPPED place {};
    if (!ReadFile(reader, start, static_cast<DWORD>(length), &got, &place))
        got = 0;
    CloseHandle(reader);
    return got;
}

int Seek(FILE* stream, int64_t offset, int origin) { return _fseeki64(stream, offset, origin); }

bool Truncate(FILE* stream, int64_t size) { return _chsize_s(_fileno(stream), size) == 0; }

bool WriteRepeated(FILE* stream, int64_t offset, const unsigned char* chunk, size_t chunkSize, size_t from, uint64_t length, uint64_t* written)
{
    const HANDLE handle = HandleOf(stream);
    uint64_t done = 0;
    while (done < length) {
        const size_t start = static_cast<size_t>((from + done) % chunkSize);
        const uint64_t left = length - done;
        const DWORD part = static_cast<DWORD>(left < chunkSize - start ? left : chunkSize - start);
        // At its place, not appended: two runs that cannot see each other's
        // lock then write the same bytes to the same places.
        OVERLAPPED place {};
        const uint64_t at = static_cast<uint64_t>(offset) + done;
        place.Offset = static_cast<DWORD>(at);
        place.OffsetHigh = static_cast<DWORD>(at >> 32);
        DWORD wrote = 0;
        if (!WriteFile(handle, chunk + start, part, &wrote, &place) || wrote == 0)
            break;
        done += wrote;
    }
    if (written != nullptr)
        *written = done;
    return done == length;
}

// Windows reports a write's failure in the write itself; a close tells no more.
bool Settle(FILE* /*stream*/) { return true; }

namespace {

// Windows locks are mandatory: a lock on the image's bytes would stop other
// programs from even reading it meanwhile. This byte lies beyond any image.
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
