// Small patches and what applying them must give, made by encoders written
// from the formats' public descriptions, not by the applier. The unit tests
// run them; patch_seeds writes them out for the fuzzer.
#pragma once

#include "patch.h"

#include <cstdint>
#include <string>
#include <vector>

using Bytes = std::vector<std::uint8_t>;

// Bit by bit, apart from the applier's table.
std::uint32_t ReferenceCrc32(const Bytes& bytes);

// An EBP's metadata as the applier hands it back; absent for any other patch.
struct PatchCaseMeta {
    bool present = false;
    std::string title;
    std::string author;
    std::string description;
};

struct PatchCase {
    std::string name;
    Bytes source;
    Bytes patch;
    PatchError error;
    Bytes target; // when error is None
    // Checked where not Unknown: the format the patch is taken for.
    PatchFormat format = PatchFormat::Unknown;
    PatchCaseMeta meta;
};

std::vector<PatchCase> PatchCases();

// The fuzzer's input: a byte of flags (bit 0: put right the sums of a UPS or
// BPS patch and fit the source to its size, so that the fuzzer gets past
// them), the source's size in four bytes little-endian, the source, the patch.
Bytes FuzzInput(std::uint8_t flags, const Bytes& source, const Bytes& patch);
