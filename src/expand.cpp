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

// Whole fill blocks, so that every copy written keeps the pattern in step;
// page-aligned, so that a file system that splits a write where the buffer's
// pages meet (FUSE with direct_io) splits it between blocks.
alignas(4096) unsigned char FillChunk[64 * 1024];

const unsigned char* Fill()
{
    if (FillChunk[FillBlockSize - 1] != FillBlockLastByte) {
        for (size_t i = FillBlockSize - 1; i < sizeof FillChunk; i += FillBlockSize)
            FillChunk[i] = FillBlockLastByte;
    }
    return FillChunk;
}

// How much of a fill block the file ends with, where an expansion stopped
// part way through one (a run killed, a disk that filled up): a whole block,
// then fewer than a block of zeros. 0 where it ends otherwise; -1 if the end
// cannot be read.
int64_t CutShortFill(FILE* rom, int64_t size)
{
    unsigned char tail[2 * FillBlockSize - 1];
    const size_t length = size < static_cast<int64_t>(sizeof tail) ? static_cast<size_t>(size) : sizeof tail;
    if (platform::Seek(rom, size - static_cast<int64_t>(length), SEEK_SET) != 0 || fread(tail, 1, length, rom) != length)
        return -1;
    size_t zeros = 0;
    while (zeros < length && tail[length - 1 - zeros] == 0)
        ++zeros;
    if (zeros == 0 || zeros >= FillBlockSize || length - zeros < FillBlockSize)
        return 0;
    const unsigned char* block = tail + (length - zeros - FillBlockSize);
    return memcmp(block, Fill(), FillBlockSize) == 0 ? static_cast<int64_t>(zeros) : 0;
}

struct Look {
    int64_t size = -1;
    int64_t modified = 0;
};

Look LookAt(FILE* rom)
{
    Look look;
    platform::FileId id;
    look.size = platform::Measure(rom, id, &look.modified);
    return look;
}

// What a run has seen of the file while it writes its fill: where it ends
// had only this run written to it, and whether anything else wrote to it too.
// By size alone: a write that fails may still touch the file's time. Short of
// where this run's writes reached is not another program's doing: a file
// system may lose writes and say so only at the close (a full network drive).
// Past them, or short of the image itself, is.
struct Trail {
    int64_t found = -1; // where the file ended before the fill
    int64_t size = -1;
    bool others = false;
    bool lost = false; // a look failed: nobody can tell
};

// Looks at the file after a write of this run's that reached `reach`.
void Follow(FILE* rom, int64_t reach, Trail& trail)
{
    const int64_t ends = reach > trail.size ? reach : trail.size;
    const int64_t now = LookAt(rom).size;
    trail.lost = trail.lost || now < 0;
    trail.others = trail.others || (now >= 0 && (now > ends || now < trail.found));
    trail.size = now;
}

// Fill from `offset`, `from` bytes into the pattern, in slices with a look
// after each: another run that cannot see this one's lock may be writing the
// same places, and a cut-back must never take away what it wrote.
bool WriteFillAt(FILE* rom, int64_t offset, size_t from, uint64_t length, Trail& trail)
{
    constexpr uint64_t Slice = 16 * sizeof FillChunk;
    for (uint64_t done = 0; done < length;) {
        const uint64_t part = length - done < Slice ? length - done : Slice;
        const int64_t at = offset + static_cast<int64_t>(done);
        uint64_t written = 0;
        const bool ok =
            platform::WriteRepeated(rom, at, Fill(), sizeof FillChunk, static_cast<size_t>((from + done) % sizeof FillChunk), part, &written);
        Follow(rom, written > 0 ? at + static_cast<int64_t>(written) : 0, trail);
        if (!ok)
            return false;
        done += part;
    }
    return true;
}

// Writes the fill from `start` (a block's first byte) to `end`, `size` being
// where the file ends now.
bool WriteFill(FILE* rom, int64_t start, int64_t size, int64_t end, Trail& trail)
{
    // The first block's last byte first: the file then grows to a whole block
    // at once, the zeros before that byte reading as zeros until they are
    // written, and a kill part way can never leave a piece of a block that
    // nothing tells from the image's own bytes.
    const int64_t firstBlockEnd = start + static_cast<int64_t>(FillBlockSize);
    if (!WriteFillAt(rom, firstBlockEnd - 1, FillBlockSize - 1, 1, trail))
        return false;
    // From the old end, the byte just written written again.
    return WriteFillAt(rom, size, static_cast<size_t>(size - start), static_cast<uint64_t>(end - size), trail);
}

// Whether every fill block from `start` to `end` ends in its last byte, read
// back: a hole that another run cut into the fill reads as zeros there, and
// must never be called expanded. The last bytes alone, so that the check
// costs a read per 64 KiB and not a comparison of every byte. 1 where they
// do, 0 where the file is otherwise, -1 where it cannot be looked at or read.
int FillReadsBack(FILE* rom, int64_t start, int64_t end)
{
    static unsigned char back[sizeof FillChunk];
    const int64_t size = LookAt(rom).size;
    if (size != end)
        return size < 0 ? -1 : 0;
    if (platform::Seek(rom, start, SEEK_SET) != 0)
        return -1;
    for (int64_t at = start; at < end;) {
        const size_t part = end - at < static_cast<int64_t>(sizeof back) ? static_cast<size_t>(end - at) : sizeof back;
        if (fread(back, 1, part, rom) != part)
            return ferror(rom) ? -1 : 0;
        for (const unsigned char* last = back + FillBlockSize - 1; last < back + part; last += FillBlockSize) {
            if (*last != FillBlockLastByte)
                return 0;
        }
        at += static_cast<int64_t>(part);
    }
    return 1;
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

bool HoldImage(FILE* rom, const char* path)
{
    platform::Lock lock = platform::LockImage(rom, false);
    if (lock == platform::Lock::Busy) {
        // Someone may be watching a run that seems to hang.
        if (platform::ErrorsOnTerminal())
            Tell(platform::Channel::Errors, "tovrast: waiting for another program to finish with %s (Ctrl-C leaves it unchanged)\n", path);
        lock = platform::LockImage(rom, true);
    }
    return lock == platform::Lock::Held;
}

int ExpandROM(FILE* rom, unsigned limit)
{
    platform::FileId id;
    const int64_t size = platform::Measure(rom, id);
    if (size < 0)
        return ExpandFailed;
    // A block that an earlier run left cut short (killed, or out of disk
    // space) is finished in step; one can only have begun below the limit.
    const int64_t lastStart = static_cast<int64_t>(limit) + static_cast<int64_t>(FillBlockSize) - 1;
    const int64_t partial = size < lastStart ? CutShortFill(rom, size) : 0;
    if (partial < 0)
        return ExpandFailed;
    const int64_t start = size - partial;
    if (start >= limit) {
        // Left at the end, as measuring by a seek would leave it; the caller
        // measures again before it reports.
        platform::Seek(rom, 0, SEEK_END);
        return NotExpanded;
    }
    const int64_t block = static_cast<int64_t>(FillBlockSize);
    const int64_t end = start + (static_cast<int64_t>(limit) - start + block - 1) / block * block;

    // The file is between its old and its new size only in here.
    platform::HoldInterrupts();
    Trail trail;
    trail.found = trail.size = size;
    int result = Expanded;
    // A fill that cannot be read back is no surer than one that failed to go in.
    const int back = WriteFill(rom, start, size, end, trail) && platform::Settle(rom) ? FillReadsBack(rom, start, end) : -1;
    if (back < 0) {
        // Cut back only to undo this run's own writes, looked at once more
        // just before.
        Follow(rom, 0, trail);
        result = trail.others ? ExpandWrongSize : !trail.lost && platform::Truncate(rom, size) ? ExpandFailed : ExpandFailedNotPutBack;
    } else if (back == 0) {
        // Another run cut the fill back while this one wrote (a route on
        // which the two cannot see each other's lock): the same bytes at the
        // same places once more, which is what either run would leave. Cut
        // into the image's own bytes, it is no longer this run's to grow: a
        // fill written now would leave zeros where they were.
        const int64_t now = LookAt(rom).size;
        const bool again = now >= size && now <= end && WriteFillAt(rom, start, 0, static_cast<uint64_t>(end - start), trail) && platform::Settle(rom);
        if (!again || FillReadsBack(rom, start, end) != 1)
            result = ExpandWrongSize;
    }
    platform::ReleaseInterrupts();
    if (result == Expanded)
        platform::Seek(rom, 0, SEEK_SET);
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

// What the report says first, for each kind. The web page reads these lines
// word for word: its table Kinds knows the image by the first line of a known
// kind and takes any other for an unknown file, so their words change there
// too or not at all (a case of the suite holds the two together).
const char* LinesFor(RomKind kind)
{
    switch (kind) {
    case EarthBound:
        return "EarthBound ROM loaded. Expanding.\n";
    case Mother2:
        return "Mother 2 ROM loaded. Expanding.\n";
    case EarthBoundBadDump:
        return "EarthBound ROM version 2 (bad dump) detected. Expanding anyway.\n"
               "Fix the ROM with sordelle, found at the Ostrival site.\n";
    default:
        return "Unknown/invalid ROM.\n";
    }
}

// Whether the file grew by `lines` and nothing else.
bool GrewBy(FILE* rom, const Look& before, const Look& after, const char* lines)
{
    char grown[512];
    const size_t length = strlen(lines);
    if (after.size - before.size != static_cast<int64_t>(length) || length > sizeof grown)
        return false;
    return platform::Seek(rom, before.size, SEEK_SET) == 0 && fread(grown, 1, length, rom) == length && memcmp(grown, lines, length) == 0;
}

// Whether standard output or error is the image: the same file, or a file
// with its size, time of last write and first bytes, which is the image by
// a route that numbers it otherwise (another mount of it).
bool IsImage(platform::Channel channel, FILE* rom, const platform::FileId& id)
{
    if (platform::IsStandard(channel, id))
        return true;
    int64_t modified = 0;
    const int64_t size = platform::LookAtStandard(channel, modified);
    // An empty file looks like every other one.
    if (size <= 0)
        return false;
    const Look image = LookAt(rom);
    if (image.size != size || image.modified != modified)
        return false;
    static unsigned char theirs[4096], ours[sizeof theirs];
    const size_t first = size < static_cast<int64_t>(sizeof ours) ? static_cast<size_t>(size) : sizeof ours;
    const size_t length = platform::ReadStandard(channel, theirs, first);
    // Where it cannot be read, the size and the time to the nanosecond suffice.
    if (length == 0)
        return true;
    return length == first && platform::Seek(rom, 0, SEEK_SET) == 0 && fread(ours, 1, length, rom) == length && memcmp(ours, theirs, length) == 0;
}

int RunTool(int argc, char** argv, bool& unknownImage, bool& hinted)
{
    if (argc <= 1) {
        Say("Usage: tovrast <romname>\n");
        Say("If you're using Windows, drag the ROM onto this program's icon.\n");
        return -1;
    }
    const char* path = argv[1];
    FILE* rom = platform::OpenStream(path);
    if (rom == nullptr) {
        char why[160];
        snprintf(why, sizeof why, "%s", platform::OpenError());
        // `tovrast ro/a.smc >> rw/a.smc`: an image this route cannot write
        // may still be standard output or error by another.
        bool outputIsImage = false;
        bool errorsAreImage = false;
        if (FILE* look = platform::OpenStream(path, false)) {
            platform::FileId id;
            if (platform::Measure(look, id) >= 0) {
                outputIsImage = IsImage(platform::Channel::Output, look, id);
                errorsAreImage = IsImage(platform::Channel::Errors, look, id);
            }
            fclose(look);
        }
        // Read by the page: a first line that starts "Unable to open " is a failure.
        if (!outputIsImage)
            Say("Unable to open %s!\n", path);
        if (!errorsAreImage)
            Complain("tovrast: %s: %s\n", path, why);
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
    const bool errorsAreImage = IsImage(platform::Channel::Errors, rom, id);
    if (errorsAreImage || IsImage(platform::Channel::Output, rom, id)) {
        fclose(rom);
        if (!errorsAreImage)
            Complain("tovrast: standard output is %s itself; it was left unchanged\n", path);
        return -1;
    }

    const RomKind kind = IsCorrectRom(rom);
    if (kind == RomUnreadable) {
        fclose(rom);
        Say("Unable to read %s!\n", path);
        return -1;
    }
    // Most unknown images are one of the games stored without the header.
    const RomKind headerless = kind == Unrecognised && platform::ErrorsOnTerminal() ? KindAt(rom, RomTitleOffset - HeaderSize) : Unrecognised;
    unknownImage = kind == Unrecognised;

    // Held from before the report to the end of the fill, so that another run
    // measures the file either before or after it.
    const bool held = kind == Unrecognised || HoldImage(rom, path);
    const Look before = LookAt(rom);
    const char* const lines = LinesFor(kind);
    Say("%s", lines);
    platform::FlushOutput();
    // Standard output can reach the image by a route no look at it tells
    // (another mount of the same file): the line then went into the image.
    const Look after = LookAt(rom);
    if (held && before.size >= 0 && after.size >= 0 && (after.size != before.size || after.modified != before.modified)) {
        if (GrewBy(rom, before, after, lines)) {
            Complain("tovrast: the report went into %s itself by another route; it was cut back and left as it was\n", path);
            // After the line above, which may have gone the same way.
            platform::Truncate(rom, before.size);
        } else {
            Complain("tovrast: %s changed while it was being read (another program wrote to it, or standard output is that file by another "
                     "route); it was not expanded\n",
                     path);
        }
        fclose(rom);
        return -1;
    }

    const bool looked = before.size >= 0 && after.size >= 0;
    const int expanded = kind == Unrecognised ? NotExpanded : held && looked ? ExpandROM(rom, ExpandedSizeLimit) : ExpandFailed;
    const int64_t size = FileSize(rom);
    // The fill was settled already, so this close has nothing left to lose.
    fclose(rom);
    // Read by the page: a last line that starts "Unable to expand " is a failure.
    if (expanded == ExpandFailed) {
        Say("Unable to expand %s!\n", path);
        return -1;
    }
    if (expanded != Expanded && expanded != NotExpanded) {
        Say("Unable to expand %s!\n", path);
        // Whoever reads only the status must not take the file for the one they had.
        const char* const why =
            expanded == ExpandFailedNotPutBack ? "could not be put back as it was" : "was written to by another program at the same time";
        if (size >= 0)
            Complain("tovrast: %s %s: it is now %" PRIu64 " bytes long\n", path, why, static_cast<uint64_t>(size));
        else
            Complain("tovrast: %s %s, and its size cannot be read\n", path, why);
        return -1;
    }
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
