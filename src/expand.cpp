// tovrast: grows an EarthBound or Mother 2 cartridge image in place to the
// size of a 4 MiB image behind a 512-byte header.

#include "expand.h"

#include "platform.h"

#include <cinttypes>
#include <cstdarg>
#include <cstring>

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

constexpr std::size_t FillBlockSize = 256;
constexpr unsigned char FillBlockLastByte = 0x02;

// Whole fill blocks, so that every chunk written keeps the pattern in step.
// 64 KiB turns the usual 1 MiB of fill into 16 writes.
unsigned char FillChunk[64 * 1024];

// Writes `length` bytes of fill, a whole number of blocks, through `stream`.
bool WriteFill(FILE* stream, std::uint64_t length)
{
    if (FillChunk[FillBlockSize - 1] != FillBlockLastByte) {
        for (std::size_t i = FillBlockSize - 1; i < sizeof FillChunk; i += FillBlockSize)
            FillChunk[i] = FillBlockLastByte;
    }
    while (length > 0) {
        const std::size_t part = length < sizeof FillChunk ? static_cast<std::size_t>(length) : sizeof FillChunk;
        if (std::fwrite(FillChunk, 1, part, stream) != part)
            return false;
        length -= part;
    }
    return std::fflush(stream) == 0;
}

// Puts the file back to the size it had before anything was appended.
void CutBack(FILE* stream, std::int64_t size)
{
    std::fflush(stream);
    platform::Truncate(stream, size);
}

} // namespace

FILE* OpenRomFile(const char* path, const char* mode)
{
    // Checked before the open as well as after, so that a FIFO or device is never even opened.
    if (!platform::IsRegularPath(path))
        return nullptr;
    FILE* stream = platform::OpenStream(path, mode);
    if (stream == nullptr)
        return nullptr;
    // Unbuffered: reads and writes go straight to the file in the sizes asked for,
    // and no write can be left pending in a buffer.
    if (!platform::IsRegularStream(stream) || std::setvbuf(stream, nullptr, _IONBF, 0) != 0) {
        std::fclose(stream);
        return nullptr;
    }
    return stream;
}

RomKind IsCorrectRom(FILE* rom)
{
    unsigned char title[RomTitleLength];
    // Bytes past the end of the file read as 0xFF, which no known title holds.
    std::memset(title, 0xFF, sizeof title);
    if (platform::Seek(rom, RomTitleOffset, SEEK_SET) != 0)
        return Unrecognised;
    std::fread(title, 1, sizeof title, rom);
    for (const KnownTitle& known : KnownTitles) {
        if (std::memcmp(title, known.title, sizeof title) == 0)
            return known.kind;
    }
    return Unrecognised;
}

std::int64_t FileSize(FILE* rom)
{
    if (platform::Seek(rom, 0, SEEK_END) != 0)
        return -1;
    return platform::Tell(rom);
}

int ExpandROM(FILE*& rom, const char* path, unsigned limit)
{
    const std::int64_t size = FileSize(rom);
    if (size >= 0 && size >= limit)
        return NotExpanded;

    const bool closed = std::fclose(rom) == 0;
    rom = nullptr;
    if (size < 0 || !closed)
        return ExpandFailed;

    FILE* append = OpenRomFile(path, "ab");
    if (append == nullptr)
        return ExpandFailed;
    // The file must still be the one measured, or the fill would come out wrong.
    if (FileSize(append) != size) {
        std::fclose(append);
        return ExpandFailed;
    }

    const std::uint64_t blocks = (limit - static_cast<std::uint64_t>(size) + FillBlockSize - 1) / FillBlockSize;
    // The new stream is opened before the append stream is closed, so that a
    // stream able to cut the file back is open at every step.
    FILE* reopened = WriteFill(append, blocks * FillBlockSize) ? OpenRomFile(path, "rb+") : nullptr;
    if (reopened == nullptr) {
        CutBack(append, size);
        std::fclose(append);
        return ExpandFailed;
    }
    if (std::fclose(append) != 0) {
        CutBack(reopened, size);
        std::fclose(reopened);
        return ExpandFailed;
    }
    rom = reopened;
    return Expanded;
}

#ifndef TOVRAST_NO_MAIN
namespace {

void Say(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    platform::VSay(format, args);
    va_end(args);
}

int RunTool(int argc, char** argv)
{
    if (argc <= 1) {
        Say("Usage: tovrast <romname>\n");
        Say("If you're using Windows, drag the ROM onto this program's icon.\n");
        return -1;
    }
    const char* path = argv[1];
    FILE* rom = OpenRomFile(path, "rb+");
    if (rom == nullptr) {
        Say("Unable to open %s!\n", path);
        return -1;
    }

    const RomKind kind = IsCorrectRom(rom);
    switch (kind) {
    case Unrecognised:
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
    if (kind != Unrecognised && ExpandROM(rom, path, ExpandedSizeLimit) == ExpandFailed) {
        Say("Unable to expand %s!\n", path);
        return -1;
    }

    const std::int64_t size = FileSize(rom);
    // Nothing was written through this stream, so its close cannot lose data.
    std::fclose(rom);
    if (size < 0) {
        Say("Unable to read the size of %s!\n", path);
        return -1;
    }
    Say("%" PRIu64 " bytes\n", static_cast<std::uint64_t>(size));
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    argv = platform::Utf8Arguments(argc, argv);
    const int status = RunTool(argc, argv);
    platform::Finish();
    return status;
}
#endif
