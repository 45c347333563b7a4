// Writes the table's patches as the fuzzer's first inputs, one file each.
// Usage: patch_seeds DIR

#include "patch_cases.h"

#include <cstdio>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
        return 2;
    }
    for (const PatchCase& c : PatchCases()) {
        PatchInfo info;
        ReadPatchInfo(c.patch.data(), c.patch.size(), info);
        // Each run of an input that makes 16 MiB or more would slow every other.
        if (c.source.size() > (1u << 20) || c.target.size() > (1u << 20) || (info.targetSize > (1u << 20) && info.targetSize <= PatchTargetLimit))
            continue;
        // As they are, and with the sums put right by the fuzzer, for UPS and BPS.
        for (std::uint8_t flags = 0; flags < (info.hasSums ? 2 : 1); ++flags) {
            const Bytes input = FuzzInput(flags, c.source, c.patch);
            const std::string path = std::string(argv[1]) + "/" + c.name + (flags != 0 ? "-fixed" : "");
            FILE* out = std::fopen(path.c_str(), "wb");
            if (out == nullptr || std::fwrite(input.data(), 1, input.size(), out) != input.size() || std::fclose(out) != 0) {
                std::perror(path.c_str());
                return 1;
            }
        }
    }
    return 0;
}
