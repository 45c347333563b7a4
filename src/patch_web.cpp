// The page's way in to the applier and the patch maker. The page puts the
// image and the patch in the memory of a fresh instance of the module, calls
// this once and reads the result or the reason back; the instance is then
// dropped, so nothing is kept from one patch to the next.
#include "encode.h"
#include "patch.h"

#include <emscripten/emscripten.h>
#include <stdio.h>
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

// The patch maker's progress, posted from the worker it runs in as the share
// of the target covered, a number, which no other message of the worker is.
EM_JS(void, TovrastMakeProgress, (double done, double total), { postMessage(done / total); });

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

// The patch from `source` to `target`, in `format` (MakeFormat: 0 BPS, 1 IPS,
// 2 EBP; for EBP `fields` is its four texts, each ended by a NUL, in the
// order of EbpFields). out[0] is the error, out[1] the patch's address (from
// malloc) and out[2] its size, or the reason is in `reason`.
EMSCRIPTEN_KEEPALIVE void TovrastMakePatch(int format, const uint8_t* source, size_t sourceSize, const uint8_t* target,
                                           size_t targetSize, const char* fields, double* out, char* reason,
                                           size_t reasonSize)
{
    EbpFields ebp;
    const char** slots[] = {&ebp.patcher, &ebp.title, &ebp.author, &ebp.description};
    for (const char** slot : slots) {
        *slot = fields;
        fields += strlen(fields) + 1;
    }
    MakeResult made = MakePatch(static_cast<MakeFormat>(format), source, sourceSize, target, targetSize, &ebp,
                                [](size_t done, size_t total) {
                                    TovrastMakeProgress(static_cast<double>(done), static_cast<double>(total));
                                });
    out[0] = static_cast<double>(made.error);
    out[1] = static_cast<double>(reinterpret_cast<uintptr_t>(made.patch));
    out[2] = static_cast<double>(made.patchSize);
    snprintf(reason, reasonSize, "%s", made.reason);
}

} // extern "C"
