// IPS, UPS, BPS and EBP patches, as their public descriptions lay them out. Every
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

// CRC32 is linear: the sum of A then B is the sum of A moved on by B's
// length, then XORed with B's own. Moving on by n bytes is a product by
// x^(8n) modulo the polynomial (bit 31 stands for x^0, as in the table).
uint32_t MultiplyModP(uint32_t a, uint32_t b)
{
    uint32_t product = 0;
    for (uint32_t m = 1u << 31; m != 0; m >>= 1) {
        if ((a & m) != 0)
            product ^= b;
        b = (b & 1) != 0 ? (b >> 1) ^ 0xEDB88320u : b >> 1;
    }
    return product;
}

// x^(8n) modulo the polynomial, from x^(2^k) for each bit of 8n.
uint32_t BytesShift(uint64_t n)
{
    static uint32_t powers[64];
    if (powers[0] == 0) {
        powers[0] = 1u << 30;
        for (int k = 1; k < 64; ++k)
            powers[k] = MultiplyModP(powers[k - 1], powers[k - 1]);
    }
    uint32_t p = 1u << 31;
    for (int k = 3; n != 0; n >>= 1, ++k) {
        if ((n & 1) != 0)
            p = MultiplyModP(powers[k], p);
    }
    return p;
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

bool Starts(const uint8_t* patch, size_t size, const char* magic, size_t n)
{
    return size >= n && memcmp(patch, magic, n) == 0;
}

// An EBP is told from an IPS only at its end; the formats not applied here
// by their magic, so that the page can say what a file is.
PatchFormat FormatOf(const uint8_t* patch, size_t size)
{
    if (Starts(patch, size, "PATCH", 5))
        return PatchFormat::Ips;
    if (Starts(patch, size, "UPS1", MagicSize))
        return PatchFormat::Ups;
    if (Starts(patch, size, "BPS1", MagicSize))
        return PatchFormat::Bps;
    // VCDIFF: "VCD" with each top bit set, then its version, 0.
    if (Starts(patch, size, "\xD6\xC3\xC4\x00", 4))
        return PatchFormat::Xdelta;
    if (Starts(patch, size, "PPF", 3) && size >= 5 && patch[3] >= '1' && patch[3] <= '3' && patch[4] == '0')
        return PatchFormat::Ppf;
    if (Starts(patch, size, "APS1", 4))
        return PatchFormat::Aps;
    if (Starts(patch, size, "NINJA2", 6))
        return PatchFormat::Rup;
    if (Starts(patch, size, "BSDIFF40", 8))
        return PatchFormat::Bdf;
    return PatchFormat::Unknown;
}

bool Applied(PatchFormat format)
{
    return format == PatchFormat::Ips || format == PatchFormat::Ups || format == PatchFormat::Bps || format == PatchFormat::Ebp;
}

// One of the EBP's texts as it is decoded: UTF-8, the controls but line
// breaks and tabs dropped, cut with "…" past size - 4 bytes.
struct Text {
    char* out;
    size_t size;
    size_t used = 0;
    bool cut = false;

    void Put(uint32_t c)
    {
        if ((c < 0x20 && c != '\n' && c != '\t') || (c >= 0x7F && c < 0xA0))
            return;
        uint8_t bytes[4];
        size_t n = 0;
        if (c < 0x80) {
            bytes[n++] = static_cast<uint8_t>(c);
        } else if (c < 0x800) {
            bytes[n++] = static_cast<uint8_t>(0xC0 | c >> 6);
            bytes[n++] = static_cast<uint8_t>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            bytes[n++] = static_cast<uint8_t>(0xE0 | c >> 12);
            bytes[n++] = static_cast<uint8_t>(0x80 | ((c >> 6) & 0x3F));
            bytes[n++] = static_cast<uint8_t>(0x80 | (c & 0x3F));
        } else {
            bytes[n++] = static_cast<uint8_t>(0xF0 | c >> 18);
            bytes[n++] = static_cast<uint8_t>(0x80 | ((c >> 12) & 0x3F));
            bytes[n++] = static_cast<uint8_t>(0x80 | ((c >> 6) & 0x3F));
            bytes[n++] = static_cast<uint8_t>(0x80 | (c & 0x3F));
        }
        if (out == nullptr || cut)
            return;
        // Room kept for the ellipsis and the NUL.
        if (used + n + 4 > size) {
            cut = true;
            return;
        }
        memcpy(out + used, bytes, n);
        used += n;
    }
    void End()
    {
        if (out == nullptr)
            return;
        if (cut) {
            memcpy(out + used, "\xE2\x80\xA6", 3);
            used += 3;
        }
        out[used] = '\0';
    }
};

// Just enough JSON for an EBP's metadata: an object whose strings are read
// strictly (escapes, \uXXXX and its surrogate pairs, UTF-8 checked), its
// other values checked and passed over, nested no deeper than MaxDepth.
struct Json {
    static constexpr int MaxDepth = 16;
    const uint8_t* data;
    size_t at;
    size_t end;

    void Space()
    {
        while (at < end && (data[at] == ' ' || data[at] == '\t' || data[at] == '\n' || data[at] == '\r'))
            ++at;
    }
    bool Eat(char c)
    {
        Space();
        if (at == end || data[at] != c)
            return false;
        ++at;
        return true;
    }
    bool Word(const char* word)
    {
        const size_t n = strlen(word);
        if (end - at < n || memcmp(data + at, word, n) != 0)
            return false;
        at += n;
        return true;
    }
    bool Hex4(uint32_t& value)
    {
        if (end - at < 4)
            return false;
        value = 0;
        for (int i = 0; i < 4; ++i) {
            const uint8_t c = data[at++];
            const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
            if (digit < 0)
                return false;
            value = value << 4 | static_cast<uint32_t>(digit);
        }
        return true;
    }
    // One character of UTF-8, its first byte `lead` already taken: no
    // overlong form, surrogate or value past U+10FFFF.
    bool Utf8(uint8_t lead, uint32_t& c)
    {
        size_t more = 0;
        uint8_t low = 0x80;
        uint8_t high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            more = 1;
            c = lead & 0x1Fu;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            more = 2;
            c = lead & 0x0Fu;
            if (lead == 0xE0)
                low = 0xA0;
            if (lead == 0xED)
                high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            more = 3;
            c = lead & 0x07u;
            if (lead == 0xF0)
                low = 0x90;
            if (lead == 0xF4)
                high = 0x8F;
        } else {
            return false;
        }
        for (size_t i = 0; i < more; ++i) {
            if (at == end)
                return false;
            const uint8_t byte = data[at++];
            if (byte < (i == 0 ? low : 0x80) || byte > (i == 0 ? high : 0xBF))
                return false;
            c = c << 6 | (byte & 0x3Fu);
        }
        return true;
    }
    // A string, its opening quote next; decoded into `text`.
    bool String(Text& text)
    {
        if (!Eat('"'))
            return false;
        for (;;) {
            if (at == end)
                return false;
            const uint8_t byte = data[at++];
            uint32_t c = byte;
            if (byte == '"')
                break;
            if (byte < 0x20)
                return false;
            if (byte == '\\') {
                if (at == end)
                    return false;
                const uint8_t e = data[at++];
                switch (e) {
                case '"': case '\\': case '/': c = e; break;
                case 'b': c = '\b'; break;
                case 'f': c = '\f'; break;
                case 'n': c = '\n'; break;
                case 'r': c = '\r'; break;
                case 't': c = '\t'; break;
                case 'u': {
                    if (!Hex4(c) || (c >= 0xDC00 && c <= 0xDFFF))
                        return false;
                    if (c >= 0xD800 && c <= 0xDBFF) {
                        uint32_t low = 0;
                        if (!Word("\\u") || !Hex4(low) || low < 0xDC00 || low > 0xDFFF)
                            return false;
                        c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
                    }
                    break;
                }
                default:
                    return false;
                }
            } else if (byte >= 0x80 && !Utf8(byte, c)) {
                return false;
            }
            text.Put(c);
        }
        text.End();
        return true;
    }
    bool Digits()
    {
        const size_t from = at;
        while (at < end && data[at] >= '0' && data[at] <= '9')
            ++at;
        return at != from;
    }
    // Any value, checked and dropped.
    bool Skip(int depth)
    {
        Space();
        if (at == end)
            return false;
        const uint8_t c = data[at];
        if (c == '"') {
            Text none{nullptr, 0};
            return String(none);
        }
        if (c == '{' || c == '[') {
            if (depth == MaxDepth)
                return false;
            ++at;
            const char close = c == '{' ? '}' : ']';
            if (Eat(close))
                return true;
            do {
                if (c == '{') {
                    Text none{nullptr, 0};
                    if (!String(none) || !Eat(':'))
                        return false;
                }
                if (!Skip(depth + 1))
                    return false;
            } while (Eat(','));
            return Eat(close);
        }
        if (Word("true") || Word("false") || Word("null"))
            return true;
        if (data[at] == '-')
            ++at;
        if (!Digits())
            return false;
        if (at < end && data[at] == '.') {
            ++at;
            if (!Digits())
                return false;
        }
        if (at < end && (data[at] == 'e' || data[at] == 'E')) {
            ++at;
            if (at < end && (data[at] == '+' || data[at] == '-'))
                ++at;
            if (!Digits())
                return false;
        }
        return true;
    }
};

// The metadata of an EBP: `data` from its "{" to the patch's end. Anything
// but one whole object, or one past EbpMetadataLimit, leaves `meta` empty:
// the records apply all the same.
void ReadEbpMeta(const uint8_t* data, size_t size, PatchMeta& meta)
{
    meta = PatchMeta{};
    if (size > EbpMetadataLimit)
        return;
    PatchMeta read;
    Json json{data, 0, size};
    if (!json.Eat('{'))
        return;
    if (!json.Eat('}')) {
        do {
            char name[16];
            Text key{name, sizeof name};
            if (!json.String(key) || !json.Eat(':'))
                return;
            char* field = strcmp(name, "title") == 0 ? read.title : strcmp(name, "author") == 0 ? read.author
                        : strcmp(name, "description") == 0 ? read.description : nullptr;
            const size_t fieldSize = field == read.title ? sizeof read.title : field == read.author ? sizeof read.author : sizeof read.description;
            json.Space();
            // Another key's value, or one of these that is no string, is passed over.
            if (field != nullptr && json.at < json.end && json.data[json.at] == '"') {
                Text text{field, fieldSize};
                if (!json.String(text))
                    return;
            } else if (!json.Skip(1)) {
                return;
            }
        } while (json.Eat(','));
        if (!json.Eat('}'))
            return;
    }
    json.Space();
    if (json.at != json.end)
        return;
    read.present = true;
    meta = read;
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
// three bytes after it, if there, are the size to cut the result to. An EBP
// has a JSON object after "EOF" (or after the cut's three bytes).
struct IpsLayout {
    size_t recordsEnd = 0;
    uint64_t reach = 0;   // where the last byte any record writes ends
    uint64_t written = 0; // the bytes the records write, in all
    bool hasCut = false;
    uint32_t cut = 0;
};

// The first pass: every record checked against the patch, and what ends it.
PatchError ScanIps(const uint8_t* patch, size_t patchSize, IpsLayout& layout, PatchInfo& info)
{
    for (size_t at = 5;;) {
        if (patchSize - at < 3)
            return PatchError::Truncated;
        if (memcmp(patch + at, "EOF", 3) == 0) {
            layout.recordsEnd = at;
            at += 3;
            const size_t tail = patchSize - at;
            // A lone three bytes are the cut, whatever they are.
            if (tail == 3 || (tail > 3 && patch[at] != '{' && patch[at + 3] == '{')) {
                layout.hasCut = true;
                layout.cut = Be24(patch + at);
                at += 3;
            }
            if (at != patchSize) {
                if (patch[at] != '{')
                    return PatchError::Truncated;
                info.format = PatchFormat::Ebp;
                ReadEbpMeta(patch + at, patchSize - at, info.meta);
            }
            return PatchError::None;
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
        if (recordEnd > layout.reach)
            layout.reach = recordEnd;
        layout.written += length;
    }
}

// The second pass writes.
PatchError ApplyIps(const uint8_t* source, size_t sourceSize, const uint8_t* patch, size_t patchSize, PatchResult& result)
{
    // Read first, so that an EBP is one whatever it is applied to.
    IpsLayout layout;
    const PatchError error = ScanIps(patch, patchSize, layout, result.info);
    if (error != PatchError::None)
        return error;
    if (sourceSize > IpsSizeLimit)
        return PatchError::TooLarge;
    const uint64_t size = layout.reach > sourceSize ? layout.reach : sourceSize;
    // A cut only shortens; a longer size points past the result.
    if (layout.hasCut && layout.cut > size)
        return PatchError::OutOfBounds;
    result.targetSize = layout.hasCut ? layout.cut : static_cast<size_t>(size);
    // Measured against the size before any cut: what the records write into.
    if (layout.written > IpsRewriteLimit * size)
        return PatchError::Rewrites;
    const size_t recordsEnd = layout.recordsEnd;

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

// The source's CRC32 and the target's, worked out as a BPS is applied: the
// target's over each action's bytes as they are written, the source's in
// order of its bytes. A long SourceRead's bytes are the same in both, so
// their sum is worked out once, on the bytes written, and put on each: the
// source and the result are then read once each, not twice, and a copy that
// went wrong would still fail the source's sum.
struct BpsSums {
    // Runs shorter than this are summed twice: moving a sum on costs about
    // as much as summing a few KiB.
    static constexpr size_t Shared = 4096;
    const uint8_t* source;
    size_t sourceSize;
    size_t sourceDone = 0;
    uint32_t sourceCrc = 0;
    uint32_t targetCrc = 0;

    void SourceUpTo(size_t at)
    {
        sourceCrc = Crc32(source + sourceDone, at - sourceDone, sourceCrc);
        sourceDone = at;
    }
    // The target's bytes from `out`, written by the action.
    void Target(const uint8_t* written, size_t n) { targetCrc = Crc32(written, n, targetCrc); }
    // A SourceRead's: source[at, at + n) copied to `written`.
    void Same(const uint8_t* written, size_t at, size_t n)
    {
        if (n < Shared) {
            Target(written, n);
            return;
        }
        SourceUpTo(at);
        const uint32_t both = Crc32(written, n);
        const uint32_t shift = BytesShift(n);
        sourceCrc = MultiplyModP(shift, sourceCrc) ^ both;
        targetCrc = MultiplyModP(shift, targetCrc) ^ both;
        sourceDone = at + n;
    }
};

// BPS: actions that each write length bytes at the output's position, from
// the source at the same position (SourceRead), from the patch (TargetRead),
// from the source at an offset moved by each copy (SourceCopy), or from the
// target already written (TargetCopy, which may overlap what it writes, so
// it goes byte by byte). Every target byte must be written. The target's
// sum is left in sums whole where this gives None; the source's is summed
// to its end by the caller, whatever this gives.
PatchError DecodeBps(const uint8_t* source, size_t sourceSize, Reader reader, size_t targetSize, uint8_t* target,
                     BpsSums& sums)
{
    size_t out = 0;
    uint64_t sourceAt = 0;
    uint64_t targetAt = 0;
    while (reader.Left() != 0) {
        uint64_t action = 0;
        PatchError error = reader.Number(action);
        if (error != PatchError::None)
            return error;
        const uint64_t length = (action >> 2) + 1;
        if (length > targetSize - out)
            return PatchError::OutOfBounds;
        const size_t n = static_cast<size_t>(length);
        switch (action & 3) {
        case 0: // SourceRead
            if (out + length > sourceSize)
                return PatchError::OutOfBounds;
            Copy(target + out, source + out, n);
            sums.Same(target + out, out, n);
            break;
        case 1: // TargetRead
            if (length > reader.Left())
                return PatchError::Truncated;
            Copy(target + out, reader.data + reader.at, n);
            reader.at += n;
            sums.Target(target + out, n);
            break;
        default: { // SourceCopy, TargetCopy: a signed step, its sign in the low bit
            const bool fromSource = (action & 3) == 2;
            uint64_t step = 0;
            error = reader.Number(step);
            if (error != PatchError::None)
                return error;
            // Bounded before it is taken, as UPS's skips are, so that no
            // offset wraps round: each stays within the source, or what is
            // written of the target.
            uint64_t& at = fromSource ? sourceAt : targetAt;
            const uint64_t distance = step >> 1;
            const bool back = (step & 1) != 0;
            if (back ? distance > at : distance > (fromSource ? sourceSize : out) - at)
                return PatchError::OutOfBounds;
            at = back ? at - distance : at + distance;
            if (fromSource) {
                if (length > sourceSize - at)
                    return PatchError::OutOfBounds;
                Copy(target + out, source + at, n);
            } else {
                // Only bytes already written; the copy keeps one step behind.
                if (at >= out)
                    return PatchError::OutOfBounds;
                for (size_t i = 0; i < n; ++i)
                    target[out + i] = target[static_cast<size_t>(at) + i];
            }
            sums.Target(target + out, n);
            at += length;
            break;
        }
        }
        out += n;
    }
    return out != targetSize ? PatchError::Truncated : PatchError::None;
}

// The source's size is checked already, its sum here: a wrong source is
// said to be one whatever else is wrong after the patch's header, as when
// it was summed first.
PatchError ApplyBps(const uint8_t* source, size_t sourceSize, Reader reader, const PatchInfo& info, PatchResult& result)
{
    const size_t targetSize = static_cast<size_t>(info.targetSize);
    BpsSums sums{source, sourceSize};
    uint8_t* target = Allocate(targetSize);
    PatchError error = target == nullptr ? PatchError::NoMemory : DecodeBps(source, sourceSize, reader, targetSize, target, sums);
    sums.SourceUpTo(sourceSize);
    if (sums.sourceCrc != info.sourceCrc)
        error = PatchError::WrongSource;
    else if (error == PatchError::None && sums.targetCrc != info.targetCrc)
        error = PatchError::TargetSum;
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
    if (!Applied(info.format))
        return PatchError::OtherFormat;
    if (info.format == PatchFormat::Ips) {
        IpsLayout layout;
        return ScanIps(patch, patchSize, layout, info);
    }
    Reader reader{};
    return ReadHeader(patch, patchSize, info, reader);
}

PatchResult ApplyPatch(const uint8_t* source, size_t sourceSize, const uint8_t* patch, size_t patchSize)
{
    PatchResult result;
    PatchInfo& info = result.info;
    info.format = FormatOf(patch, patchSize);
    PatchError error = info.format == PatchFormat::Unknown ? PatchError::NotAPatch : PatchError::OtherFormat;
    if (info.format == PatchFormat::Ips) {
        error = ApplyIps(source, sourceSize, patch, patchSize, result);
    } else if (Applied(info.format)) {
        Reader reader{};
        error = ReadHeader(patch, patchSize, info, reader);
        if (error == PatchError::None && info.sourceSize != sourceSize)
            error = PatchError::WrongSource;
        // A BPS sums its source as it is applied (ApplyBps).
        const bool bps = info.format == PatchFormat::Bps && info.targetSize <= PatchTargetLimit;
        if (error == PatchError::None && !bps && Crc32(source, sourceSize) != info.sourceCrc)
            error = PatchError::WrongSource;
        if (error == PatchError::None && info.targetSize > PatchTargetLimit)
            error = PatchError::TooLarge;
        if (error == PatchError::None && bps)
            error = ApplyBps(source, sourceSize, reader, info, result);
        if (error == PatchError::None && !bps) {
            error = ApplyUps(source, sourceSize, reader, info, result);
            if (error == PatchError::None && Crc32(result.target, result.targetSize) != info.targetCrc) {
                FreePatchResult(result);
                error = PatchError::TargetSum;
            }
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
        w.Text("not an IPS, UPS, BPS or EBP patch");
        break;
    case PatchError::OtherFormat: {
        static const char* const names[] = {"an xdelta", "a PPF", "an APS", "a RUP", "a BDF"};
        const int n = static_cast<int>(info.format) - static_cast<int>(PatchFormat::Xdelta);
        w.Text(n >= 0 && n < 5 ? names[n] : "another");
        w.Text(" patch, which this patcher does not apply: it applies IPS, UPS, BPS and EBP");
        break;
    }
    case PatchError::PatchSum:
        w.Text("the patch file is damaged (its own checksum does not match)");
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
        w.Text(info.format == PatchFormat::Ips || info.format == PatchFormat::Ebp ? "the result would be over 16 MiB, more than an IPS patch can make"
                                                : "the result would be over 64 MiB, more than any image of these games");
        break;
    case PatchError::NoMemory:
        w.Text("there is not enough memory for the result");
        break;
    case PatchError::TargetSum:
        w.Text("the result is not what the patch's author made (its checksum does not match)");
        break;
    }
}
