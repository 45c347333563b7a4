// Synthetic cartridge images: bytes of our own with a title at a chosen offset.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

constexpr std::uint64_t TitleOffset = 0x101C0;

// `size` bytes of varied filler with as much of `title` as fits at `offset`.
std::vector<unsigned char> MakeImage(std::uint64_t size, const std::string& title, std::uint64_t offset = TitleOffset);

// Offset of the first byte of `after` that is not `before` followed by fill
// blocks (255 bytes of 0x00, then 0x02) laid from the end of `before`; -1 if none.
std::int64_t FirstWrongByte(const std::vector<unsigned char>& before, const std::vector<unsigned char>& after);

// The size the tool leaves a recognised image of `size` bytes at.
std::uint64_t ExpandedSizeOf(std::uint64_t size);
