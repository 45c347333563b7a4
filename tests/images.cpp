/*
 * Makes repeatable test images, writes them to disk, and works out which size and bytes a grown
 * image must have, so that tests can check a result without a stored copy to compare with.
 */
#include "images.h"

#include <utility>

std::vector<unsigned char> MakeImage(std::uint64_t size, const std::string& title, std::uint64_t offset)
{
    std::vector<unsigned char> bytes(size);
    std::uint32_t state = 0x9E3779B9u ^ static_cast<std::uint32_t>(size);
    for (unsigned char& byte : bytes) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        byte = static_cast<unsigned char>(state);
    }
    for (std::size_t i = 0; i < title.size() && offset + i < size; ++i)
        bytes[offset + i] = static_cast<unsigned char>(title[i]);
    return bytes;
}

std::int64_t FirstWrongByte(const std::vector<unsigned char>& before, const std::vector<unsigned char>& after)
{
    for (std::size_t i = 0; i < after.size(); ++i) {
        const unsigned char expected = i < before.size() ? before[i] : (i - before.size()) % 256 == 255 ? 0x02 : 0x00;
        if (after[i] != expected)
            return static_cast<std::int64_t>(i);
    }
    return after.size() < before.size() ? static_cast<std::int64_t>(after.size()) : -1;
}

std::uint64_t ExpandedSizeOf(std::uint64_t size)
{
    const std::uint64_t limit = 0x4001FF;
    // The gap is rounded up to whole 256-byte blocks: 0x300200 is 0xFFFFF short, takes 0x100000 of
    // fill and ends at 0x400200.
    return size >= limit ? size : size + (limit - size + 255) / 256 * 256;
}

ImageFile::ImageFile(std::uint64_t size, const std::string& title, std::uint64_t offset) : ImageFile(MakeImage(size, title, offset)) {}

// Members are set up in the order dir, bytes, path, so the path is ready before the body writes to
// it.
ImageFile::ImageFile(std::vector<unsigned char> written) : bytes(std::move(written)) { WriteFile(path, bytes); }
