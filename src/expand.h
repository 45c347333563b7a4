// The tool's functions, declared for the unit tests as well as for main.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

enum RomKind {
    // The title could not be read (an I/O error, not the end of the file).
    RomUnreadable = -1,
    Unrecognised = 0,
    EarthBound = 1,
    Mother2 = 2,
    EarthBoundBadDump = 3,
};

// The title field of a HiROM cartridge header, 0xFFC0 into the image,
// behind the 512-byte header that precedes the image in the file.
constexpr uint32_t RomTitleOffset = 0x101C0;
constexpr size_t RomTitleLength = 15;

// One byte short of a 4 MiB image behind a 512-byte header.
constexpr unsigned ExpandedSizeLimit = 0x4001FF;

// Results of ExpandROM.
constexpr int Expanded = 1;
constexpr int NotExpanded = 0;
// The file was put back as it was.
constexpr int ExpandFailed = -1;
// Growing failed and so did cutting the file back.
constexpr int ExpandFailedNotPutBack = -2;
// The fill went in, but the file ended at another size: something else wrote to it too.
constexpr int ExpandWrongSize = -3;

// Names the image by the title at RomTitleOffset. Moves the stream's position.
RomKind IsCorrectRom(FILE* rom);

// The file's size; leaves the stream at the end. -1 on failure.
// Taken from the file system, not from a seek to the end, which some files
// (under /proc, for instance) refuse with one C library and not another.
int64_t FileSize(FILE* rom);

// Holds the file against other runs until the stream is closed, waiting
// for them (and saying so where a person watches). False if it cannot.
bool HoldImage(FILE* rom, const char* path);

// Writes fill blocks at the file's end, through `rom` (held with HoldImage),
// until the file is at least `limit` bytes long.
// Expanded: `rom` is at the start of the file.
// NotExpanded: the file was already long enough; `rom` is at the end.
// Otherwise the file is as the result says and `rom` is still open.
int ExpandROM(FILE* rom, unsigned limit);
