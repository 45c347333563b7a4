// tovrast: grows an EarthBound or Mother 2 cartridge image in place to the
// size of a 4 MiB image behind a 512-byte header.
//
// Only the C library is used, so that the tool links against any of them
// (musl for the Linux release) and never loads a C++ runtime.

#include "expand.h"

#include "platform.h"

#include <errno.h>
#include <inttypes.h>
#include <stdarg.h>
#include <string.h>

namespace {

struct KnownTitle {
    const char* title;
    RomKind kind;
};

// Compared in this order; each is exactly RomTitleLength bytes.
constexpr KnownTitle KnownTitles[] = {
    {"EARTH BOUND (J)", EarthBound},
    {"MOTHER-2       ", Mother2},
    {"EARTH BOUND    ", EarthBoundBadDump},
};

constexpr size_t FillBlockSize = 256;
constexpr unsigned char FillBlockLastByte = 0x02;

// Why a line of the report could not be written, from the first that was not.
int outputError = 0;

void VTell(platform::Channel channel, const char* format, va_list args)
{
    if (!platform::VSay(channel, format, args) && channel == platform::Channel::Output && outputError == 0)
        outputError = errno != 0 ? errno : EIO;
}

void Tell(platform::Channel channel, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    VTell(channel, format, args);
    va_end(args);
}

// Whole fill blocks, so that every copy written keeps the pattern in step.
unsigned char FillChunk[64 * 1024];

// Writes `length` bytes of fill, a whole number of blocks, through `stream`.
bool WriteFill(FILE* stream, uint64_t length)
{
    if (FillChunk[FillBlockSize - 1] != FillBlockLastByte) {
        for (size_t i = FillBlockSize - 1; i < sizeof FillChunk; i += FillBlockSize)
            FillChunk[i] = FillBlockLastByte;
    }
    return platform::WriteRepeated(stream, FillChunk, sizeof FillChunk, length);
}

// Puts the file back to the size it had before anything was appended.
bool CutBack(FILE* stream, int64_t size) { return fflush(stream) == 0 && platform::Truncate(stream, size); }

// Appends `length` bytes of fill through a stream of its own, then opens the
// file anew for the caller into `rom`. On failure the file is cut back to
// `size`; if even that fails, `rom` is a stream on the file as it was left.
int Append(FILE*& rom, const char* path, const platform::FileId& id, int64_t size, uint64_t length)
{
    rom = nullptr;
    // The path must still name the file measured, at the size measured, or the
    // fill would land in the wrong place.
    FILE* append = platform::OpenStream(path, "ab", &id, size);
    if (append == nullptr)
        return ExpandFailed;
    // The new stream is opened before the append stream is closed, so that a
    // stream able to cut the file back is open at every step.
    FILE* reopened = WriteFill(append, length) ? platform::OpenStream(path, "rb+", &id) : nullptr;
    if (reopened == nullptr) {
        if (!CutBack(append, size)) {
            rom = append;
            return ExpandFailedNotPutBack;
        }
        fclose(append);
        return ExpandFailed;
    }
    if (fclose(append) != 0) {
        if (!CutBack(reopened, size)) {
            rom = reopened;
            return ExpandFailedNotPutBack;
        }
        fclose(reopened);
        return ExpandFailed;
    }
    rom = reopened;
    return Expanded;
}

} // namespace

namespace {

// The kind whose title stands at `offset` in the file.
RomKind KindAt(FILE* rom, uint32_t offset)
{
    unsigned char title[RomTitleLength];
    // Bytes past the end of the file read as 0xFF, which no known title holds.
    memset(title, 0xFF, sizeof title);
    // A file too short for the title is no image; a disk that fails to give
    // it is no answer at all.
    if (platform::Seek(rom, offset, SEEK_SET) != 0)
        return RomUnreadable;
    if (fread(title, 1, sizeof title, rom) != sizeof title && ferror(rom))
        return RomUnreadable;
    for (const KnownTitle& known : KnownTitles) {
        if (memcmp(title, known.title, sizeof title) == 0)
            return known.kind;
    }
    return Unrecognised;
}

} // namespace

RomKind IsCorrectRom(FILE* rom) { return KindAt(rom, RomTitleOffset); }

int64_t FileSize(FILE* rom)
{
    platform::FileId id;
    const int64_t size = platform::Measure(rom, id);
    if (size < 0 || platform::Seek(rom, size, SEEK_SET) != 0)
        return -1;
    return size;
}

int ExpandROM(FILE*& rom, const char* path, unsigned limit)
{
    // One run at a time on a file: another run waits here, then measures the
    // file afresh and finds it grown already.
    platform::Lock lock = platform::LockImage(rom, false);
    if (lock == platform::Lock::Busy) {
        // Someone may be watching a run that seems to hang.
        if (platform::ErrorsOnTerminal())
            Tell(platform::Channel::Errors, "tovrast: waiting for another program to finish with %s (Ctrl-C leaves it unchanged)\n", path);
        lock = platform::LockImage(rom, true);
    }
    platform::FileId id;
    const int64_t size = lock == platform::Lock::Held ? platform::Measure(rom, id) : -1;
    if (size >= limit) {
        // Left at the end, as measuring by a seek would leave it; the caller
        // measures again before it reports.
        platform::Seek(rom, 0, SEEK_END);
        platform::UnlockImage(rom);
        return NotExpanded;
    }

    FILE* reopened = nullptr;
    int result = ExpandFailed;
    if (size >= 0) {
        const uint64_t blocks = (limit - static_cast<uint64_t>(size) + FillBlockSize - 1) / FillBlockSize;
        // The file is between its old and its new size only inside Append.
        platform::HoldInterrupts();
        result = Append(reopened, path, id, size, blocks * FillBlockSize);
        platform::ReleaseInterrupts();
    }
    // Kept open until now so that its lock spans the whole append. Only read
    // through, so its close cannot lose data.
    platform::UnlockImage(rom);
    fclose(rom);
    rom = reopened;
    return result;
}

#ifndef TOVRAST_NO_MAIN
namespace {

void Say(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    VTell(platform::Channel::Output, format, args);
    va_end(args);
}

void Complain(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    VTell(platform::Channel::Errors, format, args);
    va_end(args);
}

// The header that copiers put in front of the image, which many dumps lack.
constexpr uint32_t HeaderSize = 0x200;

const char* NameOf(RomKind kind) { return kind == Mother2 ? "Mother 2" : "EarthBound"; }

int RunTool(int argc, char** argv, bool& unknownImage, bool& hinted)
{
    if (argc <= 1) {
        Say("Usage: tovrast <romname>\n");
        Say("If you're using Windows, drag the ROM onto this program's icon.\n");
        return -1;
    }
    const char* path = argv[1];
    FILE* rom = platform::OpenStream(path, "rb+");
    if (rom == nullptr) {
        Say("Unable to open %s!\n", path);
        // Hints are for a person at a terminal, after the report's own lines.
        if (path[0] == '-' && platform::ErrorsOnTerminal()) {
            Complain("tovrast: there are no options; give the path of one image file: tovrast <romname>\n");
            hinted = true;
        }
        return -1;
    }

    // `tovrast a.smc >> a.smc`: the report would be written into the image.
    platform::FileId id;
    if (platform::Measure(rom, id) < 0) {
        fclose(rom);
        Say("Unable to read %s!\n", path);
        return -1;
    }
    const bool errorsAreImage = platform::IsStandard(platform::Channel::Errors, id);
    if (errorsAreImage || platform::IsStandard(platform::Channel::Output, id)) {
        fclose(rom);
        if (!errorsAreImage)
            Complain("tovrast: standard output is %s itself; it was left unchanged\n", path);
        return -1;
    }

    const RomKind kind = IsCorrectRom(rom);
    // Most unknown images are one of the games stored without the header.
    const RomKind headerless = kind == Unrecognised && platform::ErrorsOnTerminal() ? KindAt(rom, RomTitleOffset - HeaderSize) : Unrecognised;
    switch (kind) {
    case RomUnreadable:
        fclose(rom);
        Say("Unable to read %s!\n", path);
        return -1;
    case Unrecognised:
        unknownImage = true;
        Say("Unknown/invalid ROM.\n");
        break;
    case EarthBound:
        Say("EarthBound ROM loaded. Expanding.\n");
        break;
    case Mother2:
        Say("Mother 2 ROM loaded. Expanding.\n");
        break;
    case EarthBoundBadDump:
        Say("EarthBound ROM version 2 (bad dump) detected. Expanding anyway.\n");
        Say("Fix the ROM with sordelle, found at the Ostrival site.\n");
        break;
    }
    const int expanded = kind != Unrecognised ? ExpandROM(rom, path, ExpandedSizeLimit) : NotExpanded;
    if (expanded == ExpandFailed) {
        Say("Unable to expand %s!\n", path);
        return -1;
    }
    if (expanded == ExpandFailedNotPutBack) {
        const int64_t left = FileSize(rom);
        fclose(rom);
        Say("Unable to expand %s!\n", path);
        // Whoever reads only the status must not take the file for the one they had.
        if (left >= 0)
            Complain("tovrast: %s could not be put back as it was: it is now %" PRIu64 " bytes long\n", path, static_cast<uint64_t>(left));
        else
            Complain("tovrast: %s could not be put back as it was, and its size cannot be read\n", path);
        return -1;
    }

    const int64_t size = FileSize(rom);
    // Nothing was written through this stream, so its close cannot lose data.
    fclose(rom);
    if (size < 0) {
        Say("Unable to read the size of %s!\n", path);
        return -1;
    }
    Say("%" PRIu64 " bytes\n", static_cast<uint64_t>(size));
    if (headerless > Unrecognised) {
        Complain("tovrast: this looks like %s without its 512-byte header; see \"An image without the header\" in %s\n", NameOf(headerless),
                 platform::HeaderGuide);
        hinted = true;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    argv = platform::Start(argc, argv);
    if (argv == nullptr)
        return -1;
    bool unknownImage = false;
    bool hinted = false;
    int status = RunTool(argc, argv, unknownImage, hinted);
    // Status 0 promises the report reached its reader too.
    if (!platform::FlushOutput() && outputError == 0)
        outputError = errno != 0 ? errno : EIO;
    if (outputError != 0) {
        Complain("tovrast: write error: %s\n", strerror(outputError));
        status = -1;
    }
    // A window of the tool's own says what a hint said already only once.
    platform::Finish(unknownImage && !hinted);
    return status;
}
#endif
