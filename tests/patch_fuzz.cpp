// libFuzzer over the patch applier; the input is laid out as FuzzInput in
// patch_cases.h says. Besides the sanitizers' own checks, a result must keep
// the applier's promises: a target exactly when there is no error, of the
// size and sum the patch names, and a reason exactly when there is one; an
// EBP's metadata only for an EBP, ended, in valid UTF-8, and the same when
// the patch is read alone.

#include "patch.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

namespace {

void Check(bool ok, const char* what)
{
    if (!ok) {
        fprintf(stderr, "patch_fuzz: %s\n", what);
        abort();
    }
}

uint32_t Le32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

void PutLe32(uint8_t* p, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(value >> (8 * i));
}

// A source as large as the patch asks for (within reason) and every sum
// but the target's right, so that the input reaches the actions.
void PutSumsRight(std::vector<uint8_t>& source, std::vector<uint8_t>& patch)
{
    const size_t n = patch.size();
    if (n < 16 || (memcmp(patch.data(), "UPS1", 4) != 0 && memcmp(patch.data(), "BPS1", 4) != 0))
        return;
    PutLe32(&patch[n - 4], Crc32(patch.data(), n - 4));
    PatchInfo info;
    if (ReadPatchInfo(patch.data(), n, info) != PatchError::None)
        return;
    if (info.sourceSize <= (1u << 20))
        source.resize(static_cast<size_t>(info.sourceSize));
    PutLe32(&patch[n - 12], Crc32(source.data(), source.size()));
    PutLe32(&patch[n - 4], Crc32(patch.data(), n - 4));
}

// Well-formed UTF-8 with no controls but line breaks and tabs, ended within its field.
bool PlainText(const char* text, size_t size)
{
    const auto* p = reinterpret_cast<const uint8_t*>(text);
    const uint8_t* end = static_cast<const uint8_t*>(memchr(p, 0, size));
    if (end == nullptr)
        return false;
    while (p < end) {
        const uint8_t lead = *p++;
        if (lead < 0x80) {
            if (lead < 0x20 && lead != '\n' && lead != '\t')
                return false;
            continue;
        }
        const size_t more = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC2 ? 1 : 0;
        if (more == 0 || lead > 0xF4 || static_cast<size_t>(end - p) < more)
            return false;
        uint32_t c = lead & (0x3Fu >> more);
        for (size_t i = 0; i < more; ++i) {
            if ((p[i] & 0xC0) != 0x80)
                return false;
            c = c << 6 | (p[i] & 0x3Fu);
        }
        p += more;
        const uint32_t least[] = {0, 0x80, 0x800, 0x10000};
        if (c < least[more] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
            return false;
    }
    return true;
}

void CheckMeta(const PatchInfo& info)
{
    const PatchMeta& m = info.meta;
    Check(!m.present || info.format == PatchFormat::Ebp, "metadata on a patch that is no EBP");
    Check(PlainText(m.title, sizeof m.title) && PlainText(m.author, sizeof m.author) && PlainText(m.description, sizeof m.description),
          "metadata that is not plain text");
    Check(m.present || (m.title[0] == '\0' && m.author[0] == '\0' && m.description[0] == '\0'), "texts without metadata");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 5)
        return 0;
    const uint8_t flags = data[0];
    size_t sourceSize = Le32(data + 1);
    if (sourceSize > size - 5)
        sourceSize = size - 5;
    // Copies of their own, so that a read past either end is caught by the sanitizer.
    std::vector<uint8_t> source(data + 5, data + 5 + sourceSize);
    std::vector<uint8_t> patch(data + 5 + sourceSize, data + size);
    if ((flags & 1) != 0)
        PutSumsRight(source, patch);
    // A target of many MiB costs each run milliseconds to fill and the
    // fuzzer most of its runs; the table tries the largest. Over the limit
    // it is refused unallocated, and stays in.
    PatchInfo wanted;
    if (ReadPatchInfo(patch.data(), patch.size(), wanted) == PatchError::None && wanted.targetSize > (1u << 20) &&
        wanted.targetSize <= PatchTargetLimit)
        return 0;
    source.shrink_to_fit();
    patch.shrink_to_fit();

    PatchResult result = ApplyPatch(source.data(), source.size(), patch.data(), patch.size());
    Check(memchr(result.reason, 0, sizeof result.reason) != nullptr, "the reason is not ended");
    if (result.error == PatchError::None) {
        Check(result.target != nullptr, "no target and no error");
        Check(result.reason[0] == '\0', "a reason without an error");
        if (result.info.format == PatchFormat::Ips || result.info.format == PatchFormat::Ebp) {
            Check(result.targetSize <= IpsSizeLimit, "an IPS result over 16 MiB");
        } else {
            Check(result.info.hasSums, "UPS or BPS without sums");
            Check(result.targetSize == result.info.targetSize, "a target of another size than the patch names");
            Check(Crc32(result.target, result.targetSize) == result.info.targetCrc, "a target of another sum than the patch names");
        }
        // Every byte of it is there to be read, or the sanitizer says so.
        Crc32(result.target, result.targetSize);
    } else {
        Check(result.target == nullptr && result.targetSize == 0, "a target with an error");
        Check(result.reason[0] != '\0', "an error without a reason");
    }
    PatchInfo info;
    const PatchError read = ReadPatchInfo(patch.data(), patch.size(), info);
    Check(info.format == result.info.format, "ReadPatchInfo finds another format");
    Check(read != PatchError::None || result.error != PatchError::NotAPatch, "a patch to one, none to the other");
    CheckMeta(result.info);
    CheckMeta(info);
    Check(info.meta.present == result.info.meta.present && strcmp(info.meta.title, result.info.meta.title) == 0 &&
              strcmp(info.meta.author, result.info.meta.author) == 0 &&
              strcmp(info.meta.description, result.info.meta.description) == 0,
          "other metadata when the patch is read alone");
    FreePatchResult(result);
    return 0;
}
