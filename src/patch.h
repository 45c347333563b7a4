// Applies an IPS, UPS, BPS or EBP patch in memory: bytes in, bytes or a
// reason out. No files, exceptions or streams, so that the page's WebAssembly module
// can hold it as well as the test binary; the tool itself does not link it.
#pragma once

#include <stddef.h>
#include <stdint.h>

// EBP is an IPS with the hack's metadata after "EOF"; the formats after it
// are known by their magic only, to say what they are.
enum class PatchFormat { Unknown, Ips, Ups, Bps, Ebp, Xdelta, Ppf, Aps, Rup, Bdf };

enum class PatchError {
    None,
    NotAPatch,   // no IPS, UPS or BPS magic (an empty file included)
    PatchSum,    // the patch's own CRC32 does not match it
    Truncated,   // it ends before its records or actions do, or leaves the target unfilled
    OutOfBounds, // a read or write outside the source, the target or the patch
    Rewrites,    // IPS records that write the same bytes over and over, past IpsRewriteLimit
    WrongSource, // the source is not the size and CRC32 the patch names
    TooLarge,    // the result would be over IpsSizeLimit or PatchTargetLimit
    NoMemory,
    TargetSum,   // the result is not the CRC32 the patch names
    OtherFormat, // a patch of a format not applied here (xdelta, PPF, APS, RUP, BDF)
};

// What an IPS offset (three bytes) can reach.
constexpr uint64_t IpsSizeLimit = 16u << 20;
// An IPS may write its target's bytes this many times over in all, and no
// more: a real one writes each about once, and a patch of runs that fill the
// same 64 KiB again and again would otherwise take minutes for 8 bytes each.
constexpr uint64_t IpsRewriteLimit = 4;
// Far over any image of these games; a hostile size is refused before it is allocated.
constexpr uint64_t PatchTargetLimit = 64u << 20;

// The bytes of an EBP's metadata read at most: a hack's is well under 4 KiB.
constexpr size_t EbpMetadataLimit = 64u << 10;

// An EBP's title, author and description as plain UTF-8, each cut (with
// "…") to fit and NUL-ended. `present` only where its JSON was read whole.
struct PatchMeta {
    bool present = false;
    char title[256] = {};
    char author[256] = {};
    char description[2048] = {};
};

struct PatchInfo {
    PatchFormat format = PatchFormat::Unknown;
    // UPS and BPS name the file they were made for and the one they make;
    // IPS names neither, and these stay 0.
    bool hasSums = false;
    uint64_t sourceSize = 0;
    uint32_t sourceCrc = 0;
    uint64_t targetSize = 0;
    uint32_t targetCrc = 0;
    PatchMeta meta;
};

struct PatchResult {
    PatchError error = PatchError::None;
    PatchInfo info;
    // From malloc, for FreePatchResult; null unless error is None.
    uint8_t* target = nullptr;
    size_t targetSize = 0;
    // The error in a user's words (DescribePatchError); empty for None.
    char reason[128] = {};
};

// The CRC32 of zlib and PNG; `crc` is the sum of the bytes before, to go on from.
uint32_t Crc32(const uint8_t* data, size_t size, uint32_t crc = 0);

// The format and, for UPS and BPS, the sizes and sums the patch names, once
// its own CRC32 matches: what picks the form of an image to apply it to. For
// an IPS or EBP, its records are checked to their end and an EBP's metadata
// read.
PatchError ReadPatchInfo(const uint8_t* patch, size_t patchSize, PatchInfo& info);

// `patch` applied to `source`, every bound and sum checked first.
PatchResult ApplyPatch(const uint8_t* source, size_t sourceSize, const uint8_t* patch, size_t patchSize);

void FreePatchResult(PatchResult& result);

// `error` in a user's words, at most outSize - 1 bytes and a NUL.
void DescribePatchError(PatchError error, const PatchInfo& info, char* out, size_t outSize);
