// Synthetic cartridge images: bytes of our own with a title at a chosen offset,
// and the lines the tool reports of them.
#pragma once

#include "run_tool.h"

#include <cstdint>
#include <string>
#include <vector>

constexpr std::uint64_t TitleOffset = 0x101C0;

// The titles the tool knows, and the lines its report starts with for each.
inline const std::string EarthBoundTitle = "EARTH BOUND (J)";
inline const std::string Mother2Title = "MOTHER-2       ";
inline const std::string BadDumpTitle = "EARTH BOUND    ";

inline const std::string EarthBoundLines = "EarthBound ROM loaded. Expanding.\n";
inline const std::string Mother2Lines = "Mother 2 ROM loaded. Expanding.\n";
inline const std::string BadDumpLines = "EarthBound ROM version 2 (bad dump) detected. Expanding anyway.\n"
                                        "Fix the ROM with sordelle, found at the Ostrival site.\n";
inline const std::string UnknownLine = "Unknown/invalid ROM.\n";

struct KnownImage {
    const char* name;
    const std::string& title;
    const std::string& lines;
};
inline const KnownImage KnownImages[] = {
    {"EarthBound", EarthBoundTitle, EarthBoundLines},
    {"Mother 2", Mother2Title, Mother2Lines},
    {"the bad dump", BadDumpTitle, BadDumpLines},
};

// The report's last line for a file of `size` bytes.
inline std::string SizeLine(std::uint64_t size) { return std::to_string(size) + " bytes\n"; }

// `size` bytes of varied filler with as much of `title` as fits at `offset`.
std::vector<unsigned char> MakeImage(std::uint64_t size, const std::string& title, std::uint64_t offset = TitleOffset);

// Offset of the first byte of `after` that is not `before` followed by fill
// blocks (255 bytes of 0x00, then 0x02) laid from the end of `before`; -1 if none.
std::int64_t FirstWrongByte(const std::vector<unsigned char>& before, const std::vector<unsigned char>& after);

// The size the tool leaves a recognised image of `size` bytes at.
std::uint64_t ExpandedSizeOf(std::uint64_t size);

// An image made and written in a folder of its own, removed with it:
// `const ImageFile rom(0x300200, Mother2Title);`, then rom.path and rom.bytes.
struct ImageFile {
    ImageFile(std::uint64_t size, const std::string& title, std::uint64_t offset = TitleOffset);
    explicit ImageFile(std::vector<unsigned char> bytes);
    TempDir dir;
    std::vector<unsigned char> bytes; // as written
    std::string path = dir.Path("rom.smc");
};
