// The least the page's patch step can do for a BPS of one run of new bytes,
// at the best speed the engine gives: the patch's CRC32, the source's, the
// source copied, 64 KiB of the patch's end (where such a BPS keeps its new
// bytes) copied over it, and the result's CRC32.
// bench/web builds it on its own, for speed, with the engine's block copy.
#include "patch.h"

#include <string.h>

extern "C" uint32_t Floor(const uint8_t* source, size_t size, const uint8_t* patch, size_t patchSize, uint8_t* target,
                          size_t at, size_t editSize)
{
    const uint32_t sums = Crc32(patch, patchSize - 4) ^ Crc32(source, size);
    memcpy(target, source, size);
    memcpy(target + at, patch + patchSize - 12 - editSize, editSize);
    return sums ^ Crc32(target, size);
}
