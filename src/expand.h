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
constexpr int ExpandFailed = -1;
constexpr int ExpandFailedNotPutBack = -2;

// Names the image by the title at RomTitleOffset. Moves the stream's position.
RomKind IsCorrectRom(FILE* rom);

// The file's size; leaves the stream at the end. -1 on failure.
// Taken from the file system, not from a seek to the end, which some files
// (under /proc, for instance) refuse with one C library and not another.
int64_t FileSize(FILE* rom);

// Appends fill blocks until the file is at least `limit` bytes long, holding
// the file against other runs while it measures and grows it.
// Expanded: `rom` was closed and now holds a new "rb+" stream at the start.
// NotExpanded: the file was already long enough; `rom` is unchanged, at the end.
// ExpandFailed: `rom` was closed and is null; the file was put back as it was.
// ExpandFailedNotPutBack: growing failed and so did cutting the file back;
// `rom` holds a stream on it, for its size.
int ExpandROM(FILE*& rom, const char* path, unsigned limit);
