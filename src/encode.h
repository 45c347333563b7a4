// Makes a BPS, IPS or EBP patch from a clean ROM to a hacked one in memory:
// bytes in, bytes or a reason out, as the applier beside it (patch.h) takes
// them. Every patch is applied by that applier to its base before it is
// handed out, and must give the target byte for byte.
#pragma once

#include <stddef.h>
#include <stdint.h>

enum class MakeFormat { Bps, Ips, Ebp };

enum class MakeError {
    None,
    TooLarge,  // a ROM over what the format can reach (16 MiB for IPS and EBP, PatchTargetLimit for BPS)
    Shortens,  // EBP: its text follows "EOF" where an IPS says the size to cut to
    NoMemory,
    Unchecked, // our applier did not give the target back from the patch made
};

// EBP's text after "EOF": UTF-8, each NUL-terminated; null is an empty field.
struct EbpFields {
    const char* patcher = nullptr;
    const char* title = nullptr;
    const char* author = nullptr;
    const char* description = nullptr;
};

struct MakeResult {
    MakeError error = MakeError::None;
    // From malloc, for FreeMakeResult; null unless error is None.
    uint8_t* patch = nullptr;
    size_t patchSize = 0;
    // The error in a user's words; empty for None.
    char reason[128] = {};
};

// Told how much of the target a BPS has covered, now and then as it is made
// (a 4 MiB pair takes about half a second), so that a page can show it.
using MakeProgress = void (*)(size_t done, size_t total);

// The patch that makes `target` from `source`. `fields` only for EBP.
MakeResult MakePatch(MakeFormat format, const uint8_t* source, size_t sourceSize, const uint8_t* target,
                     size_t targetSize, const EbpFields* fields = nullptr, MakeProgress progress = nullptr);

void FreeMakeResult(MakeResult& result);
