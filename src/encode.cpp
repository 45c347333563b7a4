// BPS, IPS and EBP patches made, as their public descriptions lay them out.
// BPS: each target position takes the cheapest of the source at the same
// place (SourceRead), the source where the last copy from it ended, and the
// longest matches hash chains find in the source (SourceCopy) and in the
// target already written (TargetCopy), one position of lookahead deciding
// between a match now and a better one a byte later; what nothing matches
// goes in as it is (TargetRead). Costs are counted in the patch's bytes.

#include "encode.h"

#include "patch.h"

#include <stdlib.h>
#include <string.h>

namespace {

// A patch growing in memory; once an allocation fails it only says so.
struct Out {
    uint8_t* data = nullptr;
    size_t size = 0;
    size_t room = 0;
    bool failed = false;

    bool Reserve(size_t more)
    {
        if (failed)
            return false;
        if (room - size >= more)
            return true;
        size_t want = room < 4096 ? 4096 : room;
        while (want - size < more)
            want *= 2;
        auto* grown = static_cast<uint8_t*>(realloc(data, want));
        if (grown == nullptr) {
            failed = true;
            return false;
        }
        data = grown;
        room = want;
        return true;
    }
    void Put(uint8_t byte)
    {
        if (Reserve(1))
            data[size++] = byte;
    }
    void Put(const void* bytes, size_t n)
    {
        if (n != 0 && Reserve(n)) {
            memcpy(data + size, bytes, n);
            size += n;
        }
    }
    void Text(const char* text) { Put(text, strlen(text)); }
    void Be(uint32_t value, int bytes)
    {
        for (int shift = 8 * (bytes - 1); shift >= 0; shift -= 8)
            Put(static_cast<uint8_t>(value >> shift));
    }
    void Le32(uint32_t value)
    {
        for (int shift = 0; shift < 32; shift += 8)
            Put(static_cast<uint8_t>(value >> shift));
    }
    // BPS's numbers: seven bits a byte, low first, the last flagged by its
    // top bit, each longer form starting where the shorter ones end.
    void Number(uint64_t value)
    {
        for (;;) {
            const auto low = static_cast<uint8_t>(value & 0x7F);
            value >>= 7;
            if (value == 0) {
                Put(static_cast<uint8_t>(0x80 | low));
                return;
            }
            Put(low);
            --value;
        }
    }
};

unsigned NumberSize(uint64_t value)
{
    unsigned n = 1;
    for (value >>= 7; value != 0; value >>= 7) {
        --value;
        ++n;
    }
    return n;
}

// How many bytes from a and b are the same, up to most.
size_t Common(const uint8_t* a, const uint8_t* b, size_t most)
{
    size_t n = 0;
    while (n + 8 <= most) {
        uint64_t x = 0;
        uint64_t y = 0;
        memcpy(&x, a + n, 8);
        memcpy(&y, b + n, 8);
        if (x != y) {
            // The first differing byte, in memory order on either endianness.
            while (a[n] == b[n])
                ++n;
            return n;
        }
        n += 8;
    }
    while (n < most && a[n] == b[n])
        ++n;
    return n;
}

// Hashes of the first 4 bytes at a position, to find short matches, and of
// the first 8, whose chains hold fewer positions that merely start the same
// way, to find longer ones (a block moved, a phrase) past thousands of short
// ones; the short chains are searched only where those find nothing.
constexpr int HashBits = 19;
constexpr uint32_t NoPosition = 0xFFFFFFFFu;
constexpr size_t ShortKey = 4;
constexpr size_t LongKey = 8;
uint32_t Hash(const uint8_t* p, size_t key)
{
    uint64_t v = 0;
    if (key == ShortKey) {
        uint32_t x = 0;
        memcpy(&x, p, 4);
        v = x * 0x9E3779B97F4A7C15ull;
    } else {
        for (size_t i = 0; i < key; i += 8) {
            uint64_t x = 0;
            memcpy(&x, p + i, 8);
            v = (v ^ x) * 0x9E3779B97F4A7C15ull;
        }
    }
    return static_cast<uint32_t>(v >> (64 - HashBits));
}
// How far down each chain a search goes, and a match long enough to stop at:
// bench/encode measures both against a search that finds every longest match.
constexpr int ShortDepth = 256;
constexpr int LongDepth = 64;
constexpr int TargetDepth = 32;
constexpr size_t LongEnough = 2048;
// Some 64 steps over a 4 MiB target.
constexpr size_t ProgressStep = 64 * 1024;

// The positions of the same hash, latest first.
struct Chains {
    size_t key = ShortKey;
    uint32_t* head = nullptr;
    uint32_t* next = nullptr;

    bool Make(size_t positions)
    {
        head = static_cast<uint32_t*>(malloc(sizeof(uint32_t) << HashBits));
        next = static_cast<uint32_t*>(malloc(sizeof(uint32_t) * (positions != 0 ? positions : 1)));
        if (head == nullptr || next == nullptr)
            return false;
        memset(head, 0xFF, sizeof(uint32_t) << HashBits);
        return true;
    }
    void Add(const uint8_t* data, size_t at)
    {
        const uint32_t h = Hash(data + at, key);
        next[at] = head[h];
        head[h] = static_cast<uint32_t>(at);
    }
    ~Chains()
    {
        free(head);
        free(next);
    }
};

enum Action : uint8_t { SourceRead = 0, TargetRead = 1, SourceCopy = 2, TargetCopy = 3 };

struct Match {
    size_t length = 0;
    Action action = TargetRead;
    size_t from = 0;
    long long gain = 0; // bytes it covers less the bytes it costs
};

struct BpsEncoder {
    const uint8_t* source;
    size_t sourceSize;
    const uint8_t* target;
    size_t targetSize;
    Chains sourceChains;
    Chains longChains;
    Chains targetChains;
    MakeProgress progress;
    size_t targetHashed = 0; // target positions before this are in targetChains
    size_t sourceAt = 0;     // where SourceCopy's and TargetCopy's offsets stand
    size_t targetAt = 0;

    static uint64_t Step(size_t from, size_t at)
    {
        return from >= at ? uint64_t{from - at} << 1 : (uint64_t{at - from} << 1) | 1;
    }

    void Consider(Match& best, Action action, size_t from, size_t length) const
    {
        if (length == 0)
            return;
        long long cost = NumberSize((uint64_t{length - 1} << 2) | action);
        if (action == SourceCopy)
            cost += NumberSize(Step(from, sourceAt));
        else if (action == TargetCopy)
            cost += NumberSize(Step(from, targetAt));
        const long long gain = static_cast<long long>(length) - cost;
        if (gain > best.gain) {
            best.length = length;
            best.action = action;
            best.from = from;
            best.gain = gain;
        }
    }

    Match Best(size_t at)
    {
        Match best;
        const size_t left = targetSize - at;
        if (at < sourceSize)
            Consider(best, SourceRead, at, Common(source + at, target + at, left < sourceSize - at ? left : sourceSize - at));
        if (sourceAt < sourceSize && sourceAt != at) {
            const size_t most = left < sourceSize - sourceAt ? left : sourceSize - sourceAt;
            Consider(best, SourceCopy, sourceAt, Common(source + sourceAt, target + at, most));
        }
        if (left < ShortKey || best.length >= LongEnough)
            return best;
        // Only one that could be longer is worth measuring.
        auto search = [&](const Chains& chains, int depth) {
            for (uint32_t p = chains.head[Hash(target + at, chains.key)]; p != NoPosition && depth-- > 0; p = chains.next[p]) {
                const size_t most = left < sourceSize - p ? left : sourceSize - p;
                if (most <= best.length || source[p + best.length] != target[at + best.length])
                    continue;
                Consider(best, SourceCopy, p, Common(source + p, target + at, most));
                if (best.length >= LongEnough)
                    return;
            }
        };
        if (left >= LongKey)
            search(longChains, LongDepth);
        if (best.length < LongKey)
            search(sourceChains, ShortDepth);
        if (best.length >= LongEnough || best.length == left)
            return best;
        // The target written so far by its 8-byte chains alone: its repeats
        // worth a copy are phrases, which 4-byte chains as deep missed among
        // the words they start with (bench/encode: 1.7% over the reference
        // on rewritten text, where these are 1.2% under it).
        if (left < LongKey)
            return best;
        while (targetHashed + LongKey <= targetSize && targetHashed < at)
            targetChains.Add(target, targetHashed++);
        int depth = TargetDepth;
        for (uint32_t q = targetChains.head[Hash(target + at, LongKey)]; q != NoPosition && depth-- > 0; q = targetChains.next[q]) {
            // A copy may overlap what it writes: it reads the target as written.
            if (target[q + best.length] != target[at + best.length])
                continue;
            Consider(best, TargetCopy, q, Common(target + q, target + at, left));
            if (best.length >= LongEnough || best.length == left)
                break;
        }
        return best;
    }

    void Literal(Out& out, size_t from, size_t to) const
    {
        if (to == from)
            return;
        out.Number((uint64_t{to - from - 1} << 2) | TargetRead);
        out.Put(target + from, to - from);
    }

    bool Encode(Out& out)
    {
        longChains.key = LongKey;
        targetChains.key = LongKey;
        if (!sourceChains.Make(sourceSize) || !longChains.Make(sourceSize) || !targetChains.Make(targetSize))
            return false;
        for (size_t p = 0; p + ShortKey <= sourceSize; ++p)
            sourceChains.Add(source, p);
        for (size_t p = 0; p + LongKey <= sourceSize; ++p)
            longChains.Add(source, p);
        size_t at = 0;
        size_t literal = 0; // where the bytes waiting for a TargetRead begin
        Match next = targetSize != 0 ? Best(0) : Match{};
        size_t told = 0;
        while (at < targetSize && !out.failed) {
            if (progress != nullptr && at - told >= ProgressStep) {
                told = at;
                progress(at, targetSize);
            }
            Match here = next;
            // A match a byte later that gains more than the byte lost waits for it.
            if (here.gain > 0 && here.length < LongEnough && at + 1 < targetSize) {
                next = Best(at + 1);
                if (next.gain > here.gain + 1)
                    here.gain = 0;
            } else {
                next.gain = -1;
            }
            if (here.gain <= 0) {
                ++at;
                if (at < targetSize && next.gain < 0)
                    next = Best(at);
                continue;
            }
            Literal(out, literal, at);
            out.Number((uint64_t{here.length - 1} << 2) | here.action);
            if (here.action == SourceCopy) {
                out.Number(Step(here.from, sourceAt));
                sourceAt = here.from + here.length;
            } else if (here.action == TargetCopy) {
                out.Number(Step(here.from, targetAt));
                targetAt = here.from + here.length;
            }
            at += here.length;
            literal = at;
            if (at < targetSize)
                next = Best(at);
        }
        Literal(out, literal, targetSize);
        if (progress != nullptr)
            progress(targetSize, targetSize);
        return !out.failed;
    }
};

bool MakeBps(const uint8_t* source, size_t sourceSize, const uint8_t* target, size_t targetSize, Out& out,
             MakeProgress progress)
{
    out.Text("BPS1");
    out.Number(sourceSize);
    out.Number(targetSize);
    out.Number(0); // no metadata
    BpsEncoder encoder{source, sourceSize, target, targetSize, {}, {}, {}, progress};
    if (!encoder.Encode(out))
        return false;
    out.Le32(Crc32(source, sourceSize));
    out.Le32(Crc32(target, targetSize));
    if (out.failed)
        return false;
    out.Le32(Crc32(out.data, out.size));
    return !out.failed;
}

// IPS: records of a three-byte offset, a two-byte length and the bytes, or a
// length of 0 and a run (two-byte count, one byte), then "EOF".
constexpr uint32_t EofOffset = 0x454F46; // "EOF", which a record's offset must never read as
constexpr size_t RecordMost = 0xFFFF;

struct IpsEncoder {
    const uint8_t* source;
    size_t sourceSize;
    const uint8_t* target;
    size_t targetSize;
    Out& out;

    // Past the source's end every byte is written.
    bool Differs(size_t at) const { return at >= sourceSize || source[at] != target[at]; }

    void Bytes(size_t at, size_t n)
    {
        while (n != 0) {
            // Begun a byte earlier instead, that byte written as the target has it.
            const size_t from = at == EofOffset ? at - 1 : at;
            const size_t part = n < RecordMost - (at - from) ? n : RecordMost - (at - from);
            out.Be(static_cast<uint32_t>(from), 3);
            out.Be(static_cast<uint32_t>(at + part - from), 2);
            out.Put(target + from, at + part - from);
            at += part;
            n -= part;
        }
    }

    void Run(size_t at, size_t n)
    {
        if (at == EofOffset) {
            Bytes(at, 1);
            ++at;
            --n;
        }
        while (n != 0) {
            const size_t part = n < RecordMost ? n : RecordMost;
            if (at == EofOffset) {
                Bytes(at, n);
                return;
            }
            out.Be(static_cast<uint32_t>(at), 3);
            out.Be(0, 2);
            out.Be(static_cast<uint32_t>(part), 2);
            out.Put(target[at]);
            at += part;
            n -= part;
        }
    }

    size_t RunAt(size_t at, size_t end) const
    {
        size_t n = 1;
        while (at + n < end && target[at + n] == target[at])
            ++n;
        return n;
    }

    // The bytes of [from, to), all to be written: runs long enough to pay
    // for a record of their own as runs, the rest as bytes.
    void Span(size_t from, size_t to)
    {
        size_t bytes = from;
        for (size_t at = from; at < to;) {
            const size_t run = RunAt(at, to);
            // A run between bytes costs two record headers, one at an edge one.
            const size_t worth = at == bytes || at + run == to ? 9 : 14;
            if (run >= worth) {
                Bytes(bytes, at - bytes);
                Run(at, run);
                bytes = at + run;
            }
            at += run;
        }
        Bytes(bytes, to - bytes);
    }

    void Encode()
    {
        out.Text("PATCH");
        for (size_t at = 0; at < targetSize;) {
            if (!Differs(at)) {
                ++at;
                continue;
            }
            // A gap of fewer unchanged bytes than a record's header joins the spans.
            size_t end = at + 1;
            for (;;) {
                while (end < targetSize && Differs(end))
                    ++end;
                size_t gap = end;
                while (gap < targetSize && gap - end < 5 && !Differs(gap))
                    ++gap;
                if (gap == targetSize || gap - end >= 5)
                    break;
                end = gap;
            }
            Span(at, end);
            at = end;
        }
        out.Text("EOF");
        if (targetSize < sourceSize)
            out.Be(static_cast<uint32_t>(targetSize), 3);
    }
};

void Json(Out& out, const char* text)
{
    out.Put('"');
    for (const char* p = text != nullptr ? text : ""; *p != '\0'; ++p) {
        const auto c = static_cast<unsigned char>(*p);
        if (c == '"' || c == '\\') {
            out.Put('\\');
            out.Put(c);
        } else if (c == '\n') {
            out.Text("\\n");
        } else if (c == '\r') {
            out.Text("\\r");
        } else if (c == '\t') {
            out.Text("\\t");
        } else if (c < 0x20 || c == 0x7F) {
            out.Text("\\u00");
            out.Put(static_cast<uint8_t>("0123456789abcdef"[c >> 4]));
            out.Put(static_cast<uint8_t>("0123456789abcdef"[c & 0xF]));
        } else {
            out.Put(c);
        }
    }
    out.Put('"');
}

void Say(MakeResult& result, MakeError error)
{
    result.error = error;
    const char* text = "";
    switch (error) {
    case MakeError::None:
        break;
    case MakeError::TooLarge:
        text = "a ROM is over 16 MiB, more than an IPS patch can reach";
        break;
    case MakeError::Shortens:
        text = "the hacked ROM is shorter than the clean one, which an EBP patch cannot say";
        break;
    case MakeError::NoMemory:
        text = "there is not enough memory to make the patch";
        break;
    case MakeError::Unchecked:
        text = "the patch made does not give the hacked ROM back, so it is not saved";
        break;
    }
    strncpy(result.reason, text, sizeof result.reason - 1);
}

} // namespace

MakeResult MakePatch(MakeFormat format, const uint8_t* source, size_t sourceSize, const uint8_t* target,
                     size_t targetSize, const EbpFields* fields, MakeProgress progress)
{
    MakeResult result;
    const bool ips = format != MakeFormat::Bps;
    const uint64_t limit = ips ? IpsSizeLimit : PatchTargetLimit;
    if (sourceSize > limit || targetSize > limit) {
        Say(result, MakeError::TooLarge);
        if (!ips)
            strncpy(result.reason, "a ROM is over 64 MiB, more than any image of these games", sizeof result.reason - 1);
        return result;
    }
    if (format == MakeFormat::Ebp && targetSize < sourceSize) {
        Say(result, MakeError::Shortens);
        return result;
    }
    Out out;
    size_t checked = 0;
    if (ips) {
        IpsEncoder{source, sourceSize, target, targetSize, out}.Encode();
        checked = out.size;
        if (format == MakeFormat::Ebp) {
            const EbpFields none;
            const EbpFields& f = fields != nullptr ? *fields : none;
            out.Text("{\"patcher\":");
            Json(out, f.patcher);
            out.Text(",\"title\":");
            Json(out, f.title);
            out.Text(",\"author\":");
            Json(out, f.author);
            out.Text(",\"description\":");
            Json(out, f.description);
            out.Put('}');
        }
    } else {
        MakeBps(source, sourceSize, target, targetSize, out, progress);
        checked = out.size;
    }
    if (out.failed) {
        free(out.data);
        Say(result, MakeError::NoMemory);
        return result;
    }
    // The applier reads an EBP's patch up to its text, as an IPS.
    PatchResult applied = ApplyPatch(source, sourceSize, out.data, checked);
    const bool same = applied.error == PatchError::None && applied.targetSize == targetSize &&
                      (targetSize == 0 || memcmp(applied.target, target, targetSize) == 0);
    const bool noMemory = applied.error == PatchError::NoMemory;
    FreePatchResult(applied);
    if (!same) {
        free(out.data);
        Say(result, noMemory ? MakeError::NoMemory : MakeError::Unchecked);
        return result;
    }
    result.patch = out.data;
    result.patchSize = out.size;
    return result;
}

void FreeMakeResult(MakeResult& result)
{
    free(result.patch);
    result.patch = nullptr;
    result.patchSize = 0;
}
