// IPS, UPS and BPS patches, as their public descriptions lay them out. Every
// number a patch gives is checked against the bytes it points into before it
// is used, each loop eats at least one byte of the patch a turn, and an IPS
// writes at most a few times its result's size, so a hostile patch cannot
// read or write outside the buffers, run forever or keep the page waiting.

#include "patch.h"

#include <stdlib.h>
#include <string.h>

#ifdef __EMSCRIPTEN__
#include <emscripten/emscripten.h>

// The C library of a build for size copies a byte a step, some 2 ms for an
// image; the engine's own copy within the module's memory takes a small part
// of that (0.06 ms for 4 MiB in Node.js).
EM_JS(void, CopyWithin, (uint8_t * to, const uint8_t* from, size_t n), { HEAPU8.copyWithin(to, from, from + n); });
#endif

namespace {

// CRC32 eight bytes a step (slicing-by-8): table k gives the sum of a byte
// followed by k zeros. Built on first use rather than by the compiler, so
// that the page's module carries 8 KiB less.
uint32_t crcTables[8][256];

void MakeCrcTables()
{
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int bit = 0; bit < 8; ++bit)
            c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        crcTables[0][i] = c;
    }
    for (int k = 1; k < 8; ++k) {
        for (uint32_t i = 0; i < 256; ++i) {
            const uint32_t c = crcTables[k - 1][i];
            crcTables[k][i] = crcTables[0][c & 0xFF] ^ (c >> 8);
        }
    }
}

// UPS and BPS end with the source's, the target's and the patch's CRC32.
constexpr size_t FooterSize = 12;
constexpr size_t MagicSize = 4;

uint32_t Le32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

uint32_t Be24(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) << 16 | static_cast<uint32_t>(p[1]) << 8 | p[2];
}

// A patch's bytes between `at` and `end`, read forwards.
struct Reader {
    const uint8_t* data;
    size_t at;
    size_t end;

    size_t Left() const { return end - at; }

    // UPS's and BPS's numbers: seven bits a byte, low first, the last byte
    // flagged by its top bit, each longer form starting where the shorter
    // ones end. Anything past 2^42 is no size or offset of a real patch, and
    // stopping there keeps the sum from overflowing.
    PatchError Number(uint64_t& value)
    {
        value = 0;
        uint64_t shift = 1;
        for (;;) {
            if (at == end)
                return PatchError::Truncated;
            const uint8_t byte = data[at++];
            value += (byte & 0x7Fu) * shift;
            if ((byte & 0x80) != 0)
                return PatchError::None;
            shift <<= 7;
            if (shift > (uint64_t{1} << 42))
                return PatchError::OutOfBounds;
            value += shift;
        }
    }
};

PatchFormat FormatOf(const uint8_t* patch, size_t size)
{
    if (size >= 5 && memcmp(patch, "PATCH", 5) == 0)
        return PatchFormat::Ips;
    if (size >= MagicSize && memcmp(patch, "UPS1", MagicSize) == 0)
        return PatchFormat::Ups;
    if (size >= MagicSize && memcmp(patch, "BPS1", MagicSize) == 0)
        return PatchFormat::Bps;
    return PatchFormat::Unknown;
}

// The header of a UPS or BPS patch whose sum is checked; `reader` is left
// after the sizes (and, for BPS, after the metadata).
PatchError ReadHeader(const uint8_t* patch, size_t size, PatchInfo& info, Reader& reader)
{
    if (size < MagicSize + FooterSize)
        return PatchError::Truncated;
    const uint8_t* footer = patch + size - FooterSize;
    if (Crc32(patch, size - 4) != Le32(footer + 8))
        return PatchError::PatchSum;
    reader = Reader{patch, MagicSize, size - FooterSize};
    PatchError error = reader.Number(info.sourceSize);
    if (error == PatchError::None)
        error = reader.Number(info.targetSize);
    if (error == PatchError::None && info.format == PatchFormat::Bps) {
        uint64_t metadata = 0;
        error = reader.Number(metadata);
        if (error == PatchError::None && metadata > reader.Left())
            error = PatchError::Truncated;
        if (error == PatchError::None)
            reader.at += static_cast<size_t>(metadata);
    }
    if (error != PatchError::None)
        return error;
    info.hasSums = true;
    info.sourceCrc = Le32(footer);
    info.targetCrc = Le32(footer + 4);
    return PatchError::None;
}

// memcpy, for an empty file too: its bytes may be a null pointer.
void Copy(uint8_t* to, const uint8_t* from, size_t n)
{
#ifdef __EMSCRIPTEN__
    if (n >= 512) {
        CopyWithin(to, from, n);
        return;
    }
#endif
    if (n != 0)
        memcpy(to, from, n);
}

uint8_t* Allocate(uint64_t size)
{
    return static_cast<uint8_t*>(malloc(size != 0 ? static_cast<size_t>(size) : 1));
}

// IPS: records of a three-byte offset and a two-byte length, then the bytes;
// a length of 0 is a run (two-byte count, one byte). "EOF" ends them, and
// three bytes after it, if there, are the size to cut the result to. A first
// pass checks every record and finds the size, a second one writes.
PatchError ApplyIps(const uint8_t* source, size_t sourceSize, const uint8_t* patch, size_t patchSize, PatchResult& result)
{
    if (sourceSize > IpsSizeLimit)
        return PatchError::TooLarge;
    uint64_t size = sourceSize;
    uint64_t written = 0;
    size_t recordsEnd = 0;
    for (size_t at = 5;;) {
        if (patchSize - at < 3)
            return PatchError::Truncated;
        if (memcmp(patch + at, "EOF", 3) == 0) {
            recordsEnd = at;
            at += 3;
            if (patchSize - at == 3) {
                const uint32_t cut = Be24(patch + at);
                // A cut only shortens; a longer size points past the result.
                if (cut > size)
                    return PatchError::OutOfBounds;
                result.targetSize = cut;
            } else if (patchSize != at) {
                return PatchError::Truncated;
            } else {
                result.targetSize = static_cast<size_t>(size);
            }
            break;
        }
        if (patchSize - at < 5)
            return PatchError::Truncated;
        const uint32_t offset = Be24(patch + at);
        uint32_t length = static_cast<uint32_t>(patch[at + 3]) << 8 | patch[at + 4];
        at += 5;
        const size_t bytes = length != 0 ? length : 3;
        if (patchSize - at < bytes)
            return PatchError::Truncated;
        if (length == 0)
            length = static_cast<uint32_t>(patch[at]) << 8 | patch[at + 1];
        at += bytes;
        const uint64_t recordEnd = uint64_t{offset} + length;
        if (recordEnd > IpsSizeLimit)
            return PatchError::TooLarge;
        if (recordEnd > size)
            size = recordEnd;
        written += length;
    }
    // Measured against the size before any cut: what the records write into.
    if (written > IpsRewriteLimit * size)
        return PatchError::Rewrites;

    uint8_t* target = Allocate(size);
    if (target == nullptr)
        return PatchError::NoMemory;
    Copy(target, source, sourceSize);
    // A record past the end grows the file; the gap before it is zeros.
    memset(target + sourceSize, 0, static_cast<size_t>(size) - sourceSize);
    for (size_t at = 5; at < recordsEnd;) {
        const uint32_t offset = Be24(patch + at);
        const uint32_t length = static_cast<uint32_t>(patch[at + 3]) << 8 | patch[at + 4];
        at += 5;
        if (length != 0) {
            Copy(target + offset, patch + at, length);
            at += length;
        } else {
            const uint32_t run = static_cast<uint32_t>(patch[at]) << 8 | patch[at + 1];
            memset(target + offset, patch[at + 2], run);
            at += 3;
        }
    }
    result.target = target;
    return PatchError::None;
}

// UPS: runs of bytes to skip, each followed by bytes to XOR onto the source
// up to a 0, which stands for one more byte left as it is. The source is
// read as zeros past its end; bytes past the target's end are dropped (a
// patch that shrinks the file keeps them to be undone), past both it points
// nowhere.
PatchError ApplyUps(const uint8_t* source, size_t sourceSize, Reader reader, const PatchInfo& info, PatchResult& result)
{
    const size_t targetSize = static_cast<size_t>(info.targetSize);
    uint8_t* target = Allocate(targetSize);
    if (target == nullptr)
        return PatchError::NoMemory;
    const size_t kept = sourceSize < targetSize ? sourceSize : targetSize;
    Copy(target, source, kept);
    memset(target + kept, 0, targetSize - kept);
    const uint64_t reach = sourceSize > targetSize ? sourceSize : targetSize;
    uint64_t offset = 0;
    PatchError error = PatchError::None;
    while (error == PatchError::None && reader.Left() != 0) {
        uint64_t skip = 0;
        error = reader.Number(skip);
        if (error != PatchError::None)
            break;
        // Bounded as the patch goes, not only at each write: skips that add
        // up past 2^64 would wrap round to an offset in the file.
        if (offset > reach || skip > reach - offset) {
            error = PatchError::OutOfBounds;
            break;
        }
        offset += skip;
        for (;;) {
            if (reader.Left() == 0) {
                error = PatchError::Truncated;
                break;
            }
            const uint8_t x = reader.data[reader.at++];
            if (x == 0) {
                ++offset;
                break;
            }
            if (offset >= reach) {
                error = PatchError::OutOfBounds;
                break;
            }
            if (offset < targetSize)
                target[offset] ^= x;
            ++offset;
        }
    }
    if (error != PatchError::None) {
        free(target);
        return error;
    }
    result.target = target;
    result.targetSize = targetSize;
    return PatchError::None;
}

// BPS: actions that each write length bytes at the output's position, from
// the source at the same position (SourceRead), from the patch (TargetRead),
// from the source at an offset moved by each copy (SourceCopy), or from the
// target already written (TargetCopy, which may overlap what it writes, so
// it goes byte by byte). Every target byte must be written.
PatchError ApplyBps(const uint8_t* source, size_t sourceSize, Reader reader, const PatchInfo& info, PatchResult& result)
{
    const size_t targetSize = static_cast<size_t>(info.targetSize);
    uint8_t* target = Allocate(targetSize);
    if (target == nullptr)
        return PatchError::NoMemory;
    size_t out = 0;
    uint64_t sourceAt = 0;
    uint64_t targetAt = 0;
    PatchError error = PatchError::None;
    while (error == PatchError::None && reader.Left() != 0) {
        uint64_t action = 0;
        error = reader.Number(action);
        if (error != PatchError::None)
            break;
        const uint64_t length = (action >> 2) + 1;
        if (length > targetSize - out) {
            error = PatchError::OutOfBounds;
            break;
        }
        const size_t n = static_cast<size_t>(length);
        switch (action & 3) {
        case 0: // SourceRead
            if (out + length > sourceSize)
                error = PatchError::OutOfBounds;
            else
                Copy(target + out, source + out, n);
            break;
        case 1: // TargetRead
            if (length > reader.Left()) {
                error = PatchError::Truncated;
            } else {
                Copy(target + out, reader.data + reader.at, n);
                reader.at += n;
            }
            break;
        default: { // SourceCopy, TargetCopy: a signed step, its sign in the low bit
            const bool fromSource = (action & 3) == 2;
            uint64_t step = 0;
            error = reader.Number(step);
            if (error != PatchError::None)
                break;
            // Bounded before it is taken, as UPS's skips are, so that no
            // offset wraps round: each stays within the source, or what is
            // written of the target.
            uint64_t& at = fromSource ? sourceAt : targetAt;
            const uint64_t distance = step >> 1;
            const bool back = (step & 1) != 0;
            if (back ? distance > at : distance > (fromSource ? sourceSize : out) - at) {
                error = PatchError::OutOfBounds;
                break;
            }
            at = back ? at - distance : at + distance;
            if (fromSource) {
                if (length > sourceSize - at) {
                    error = PatchError::OutOfBounds;
                    break;
                }
                Copy(target + out, source + at, n);
            } else {
                // Only bytes already written; the copy keeps one step behind.
                if (at >= out) {
                    error = PatchError::OutOfBounds;
                    break;
                }
                for (size_t i = 0; i < n; ++i)
                    target[out + i] = target[static_cast<size_t>(at) + i];
            }
            at += length;
            break;
        }
        }
        if (error == PatchError::None)
            out += n;
    }
    if (error == PatchError::None && out != targetSize)
        error = PatchError::Truncated;
    if (error != PatchError::None) {
        free(target);
        return error;
    }
    result.target = target;
    result.targetSize = targetSize;
    return PatchError::None;
}

// Appends `text` to out, always NUL-terminated within size.
struct Writer {
    char* out;
    size_t size;
    size_t used = 0;

    void Put(char c)
    {
        if (used + 1 < size)
            out[used++] = c;
        out[used] = '\0';
    }
    void Text(const char* text)
    {
        while (*text != '\0')
            Put(*text++);
    }
    // 4,194,816: the way the page writes sizes.
    void Grouped(uint64_t value)
    {
        char digits[24];
        int count = 0;
        do {
            digits[count++] = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value != 0);
        while (count > 0) {
            Put(digits[--count]);
            if (count > 0 && count % 3 == 0)
                Put(',');
        }
    }
    void Hex(uint32_t value)
    {
        for (int shift = 28; shift >= 0; shift -= 4)
            Put("0123456789ABCDEF"[(value >> shift) & 0xF]);
    }
};

} // namespace

uint32_t Crc32(const uint8_t* data, size_t size, uint32_t crc)
{
    // Entry 1 of table 0 is never 0 once made.
    if (crcTables[0][1] == 0)
        MakeCrcTables();
    const auto& t = crcTables;
    crc = ~crc;
    size_t i = 0;
    // Bytes read one by one and put together, so that any start and any byte order will do.
    for (; size - i >= 8; i += 8) {
        const uint8_t* p = data + i;
        const uint32_t a = crc ^ Le32(p);
        crc = t[7][a & 0xFF] ^ t[6][(a >> 8) & 0xFF] ^ t[5][(a >> 16) & 0xFF] ^ t[4][a >> 24] ^ t[3][p[4]] ^ t[2][p[5]] ^
              t[1][p[6]] ^ t[0][p[7]];
    }
    for (; i < size; ++i)
        crc = t[0][(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

PatchError ReadPatchInfo(const uint8_t* patch, size_t patchSize, PatchInfo& info)
{
    info = PatchInfo{};
    info.format = FormatOf(patch, patchSize);
    if (info.format == PatchFormat::Unknown)
        return PatchError::NotAPatch;
    if (info.format == PatchFormat::Ips)
        return PatchError::None;
    Reader reader{};
    return ReadHeader(patch, patchSize, info, reader);
}

PatchResult ApplyPatch(const uint8_t* source, size_t sourceSize, const uint8_t* patch, size_t patchSize)
{
    PatchResult result;
    PatchInfo& info = result.info;
    info.format = FormatOf(patch, patchSize);
    PatchError error = PatchError::NotAPatch;
    if (info.format == PatchFormat::Ips) {
        error = ApplyIps(source, sourceSize, patch, patchSize, result);
    } else if (info.format != PatchFormat::Unknown) {
        Reader reader{};
        error = ReadHeader(patch, patchSize, info, reader);
        if (error == PatchError::None && (info.sourceSize != sourceSize || Crc32(source, sourceSize) != info.sourceCrc))
            error = PatchError::WrongSource;
        if (error == PatchError::None && info.targetSize > PatchTargetLimit)
            error = PatchError::TooLarge;
        if (error == PatchError::None)
            error = info.format == PatchFormat::Ups ? ApplyUps(source, sourceSize, reader, info, result)
                                                    : ApplyBps(source, sourceSize, reader, info, result);
        if (error == PatchError::None && Crc32(result.target, result.targetSize) != info.targetCrc) {
            FreePatchResult(result);
            error = PatchError::TargetSum;
        }
    }
    result.error = error;
    if (error != PatchError::None) {
        result.target = nullptr;
        result.targetSize = 0;
    }
    DescribePatchError(error, info, result.reason, sizeof result.reason);
    return result;
}

void FreePatchResult(PatchResult& result)
{
    free(result.target);
    result.target = nullptr;
    result.targetSize = 0;
}

void DescribePatchError(PatchError error, const PatchInfo& info, char* out, size_t outSize)
{
    if (outSize == 0)
        return;
    Writer w{out, outSize};
    out[0] = '\0';
    switch (error) {
    case PatchError::None:
        break;
    case PatchError::NotAPatch:
        w.Text("not an IPS, UPS or BPS patch");
        break;
    case PatchError::PatchSum:
        w.Text("the patch file is damaged (its own sum does not match)");
        break;
    case PatchError::Truncated:
        w.Text("the patch file is damaged (it ends too soon)");
        break;
    case PatchError::OutOfBounds:
        w.Text("the patch file is damaged (it points past the end of a file)");
        break;
    case PatchError::Rewrites:
        w.Text("the patch file is damaged (it writes the same bytes over and over)");
        break;
    case PatchError::WrongSource:
        w.Text("made for a file of ");
        w.Grouped(info.sourceSize);
        w.Text(" bytes, CRC32 ");
        w.Hex(info.sourceCrc);
        break;
    case PatchError::TooLarge:
        w.Text(info.format == PatchFormat::Ips ? "the result would be over 16 MiB, more than an IPS patch can make"
                                                : "the result would be over 64 MiB, more than any image of these games");
        break;
    case PatchError::NoMemory:
        w.Text("there is not enough memory for the result");
        break;
    case PatchError::TargetSum:
        w.Text("the result is not what the patch's author made (its sum does not match)");
        break;
    }
}
