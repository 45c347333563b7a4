// The page's way in to the applier. The page puts the image and the patch in
// the memory of a fresh instance of the module, calls this once and reads the
// result or the reason back; the instance is then dropped, so nothing is kept
// from one patch to the next.
#include "patch.h"

#include <emscripten/emscripten.h>

#include <string.h>

namespace {

// What the page reads back, as doubles: sizes of a hostile patch may pass 2^32.
enum Field { Error, Format, HasSums, SourceSize, SourceCrc, TargetSize, TargetCrc, Target, ResultSize, HasMeta, Fields };

// The reason, then an EBP's title, author and description, each NUL-ended.
void PutText(char* text, size_t textSize, PatchError error, const PatchInfo& info)
{
    const size_t reasonSize = sizeof(PatchResult::reason);
    DescribePatchError(error, info, text, textSize < reasonSize ? textSize : reasonSize);
    size_t used = strlen(text) + 1;
    const char* const parts[] = {info.meta.title, info.meta.author, info.meta.description};
    for (const char* part : parts) {
        const size_t n = strlen(part) + 1;
        if (used + n > textSize)
            break;
        memcpy(text + used, part, n);
        used += n;
    }
}

void Put(double* out, const PatchInfo& info)
{
    out[Format] = static_cast<double>(info.format);
    out[HasSums] = info.hasSums ? 1 : 0;
    out[SourceSize] = static_cast<double>(info.sourceSize);
    out[SourceCrc] = info.sourceCrc;
    out[TargetSize] = static_cast<double>(info.targetSize);
    out[TargetCrc] = info.targetCrc;
    out[HasMeta] = info.meta.present ? 1 : 0;
}

} // namespace

extern "C" {

// `source` null: only what the patch names (ReadPatchInfo), to choose the
// form of the image to apply it to. Otherwise the patch applied: out[Target]
// is the result's address (from malloc) and out[ResultSize] its size, or the
// reason is in `text`; an EBP's texts follow it (PutText), where
// out[HasMeta] is 1. For an IPS or EBP, which names no sums, out[TargetCrc]
// is the result's CRC32.
EMSCRIPTEN_KEEPALIVE void TovrastPatch(const uint8_t* source, size_t sourceSize, const uint8_t* patch, size_t patchSize,
                                       double* out, char* text, size_t textSize)
{
    for (int i = 0; i < Fields; i++)
        out[i] = 0;
    if (source == nullptr) {
        PatchInfo info;
        const PatchError error = ReadPatchInfo(patch, patchSize, info);
        out[Error] = static_cast<double>(error);
        Put(out, info);
        PutText(text, textSize, error, info);
        return;
    }
    PatchResult result = ApplyPatch(source, sourceSize, patch, patchSize);
    out[Error] = static_cast<double>(result.error);
    // An IPS names no result's sum: the page shows the one it made, worked out here.
    if ((result.info.format == PatchFormat::Ips || result.info.format == PatchFormat::Ebp) && result.target != nullptr)
        result.info.targetCrc = Crc32(result.target, result.targetSize);
    Put(out, result.info);
    out[Target] = static_cast<double>(reinterpret_cast<uintptr_t>(result.target));
    out[ResultSize] = static_cast<double>(result.targetSize);
    PutText(text, textSize, result.error, result.info);
}

} // extern "C"
