// libFuzzer over the patch maker: a pair of files from the input, each
// format made from one to the other, and the patch applied back by the
// applier must give the target exactly. The input: a byte of flags, the
// source's size in two bytes little-endian, the source, then the rest;
// with flag bit 0 the rest is edits to a copy of the source (pairs of a
// two-byte offset and a byte; an offset past the end appends), so that the
// maker meets the long matches of real pairs, else it is the target.

#include "encode.h"
#include "patch.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

namespace {

void Check(bool ok, const char* what)
{
    if (!ok) {
        fprintf(stderr, "encode_fuzz: %s\n", what);
        abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 3)
        return 0;
    const uint8_t flags = data[0];
    size_t sourceSize = static_cast<size_t>(data[1] | data[2] << 8);
    if (sourceSize > size - 3)
        sourceSize = size - 3;
    // Copies of their own, so that a read past either end is caught by the sanitizer.
    const std::vector<uint8_t> source(data + 3, data + 3 + sourceSize);
    const uint8_t* rest = data + 3 + sourceSize;
    const size_t restSize = size - 3 - sourceSize;
    std::vector<uint8_t> target;
    if ((flags & 1) != 0) {
        target = source;
        for (size_t i = 0; i + 3 <= restSize; i += 3) {
            const size_t at = static_cast<size_t>(rest[i] | rest[i + 1] << 8);
            if (at < target.size())
                target[at] = rest[i + 2];
            else
                target.push_back(rest[i + 2]);
        }
        // Bit 1: cut to the size in the last edit's offset.
        if ((flags & 2) != 0 && restSize >= 3) {
            const size_t cut = static_cast<size_t>(rest[restSize - 3] | rest[restSize - 2] << 8);
            if (cut < target.size())
                target.resize(cut);
        }
    } else {
        target.assign(rest, rest + restSize);
    }

    for (MakeFormat format : {MakeFormat::Bps, MakeFormat::Ips, MakeFormat::Ebp}) {
        EbpFields fields;
        fields.title = "\"\\\n\x01";
        MakeResult made = MakePatch(format, source.data(), source.size(), target.data(), target.size(), &fields);
        Check(memchr(made.reason, 0, sizeof made.reason) != nullptr, "the reason is not ended");
        if (format == MakeFormat::Ebp && target.size() < source.size()) {
            Check(made.error == MakeError::Shortens && made.patch == nullptr, "an EBP that shortens");
            continue;
        }
        Check(made.error == MakeError::None && made.patch != nullptr && made.reason[0] == '\0', "no patch made");
        // An EBP's text follows its "EOF", which the applier reads up to.
        size_t patchSize = made.patchSize;
        if (format == MakeFormat::Ebp) {
            // The last such: a record's bytes may read the same, the text after it cannot.
            const uint8_t* text = nullptr;
            for (const uint8_t* from = made.patch;;) {
                const void* found = memmem(from, static_cast<size_t>(made.patch + made.patchSize - from), "EOF{\"patcher\":", 14);
                if (found == nullptr)
                    break;
                text = static_cast<const uint8_t*>(found);
                from = text + 1;
            }
            Check(text != nullptr, "no EBP text");
            patchSize = static_cast<size_t>(text - made.patch) + 3;
        }
        std::vector<uint8_t> patch(made.patch, made.patch + patchSize);
        FreeMakeResult(made);
        PatchResult applied = ApplyPatch(source.data(), source.size(), patch.data(), patch.size());
        Check(applied.error == PatchError::None, "the patch made is refused");
        Check(applied.targetSize == target.size() &&
                  (target.empty() || memcmp(applied.target, target.data(), target.size()) == 0),
              "the patch made gives another target");
        FreePatchResult(applied);
    }
    return 0;
}
