#include "patch_cases.h"

#include <cstdlib>
#include <tuple>
#include <utility>

namespace {

Bytes operator+(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }

// n bytes that differ from their neighbours, so a byte from the wrong place shows.
Bytes Pattern(std::size_t n, std::uint8_t start = 0x10)
{
    Bytes bytes(n);
    // Steps of 7 give 0x10, 0x17, 0x1E, 0x25, and no value comes back within 256 bytes. With the
    // same start, a shorter pattern is the beginning of a longer one.
    for (std::size_t i = 0; i < n; ++i)
        bytes[i] = static_cast<std::uint8_t>(start + i * 7);
    return bytes;
}

Bytes Slice(const Bytes& bytes, std::size_t from, std::size_t to) { return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(from), bytes.begin() + static_cast<std::ptrdiff_t>(to)); }

void PutLe32(Bytes& out, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// UPS's and BPS's numbers: each byte holds seven bits, the last one is
// flagged by its top bit, and one is taken off after each byte so that no
// number has two forms.
void PutNumber(Bytes& out, std::uint64_t value)
{
    for (;;) {
        const std::uint8_t low = value & 0x7F;
        value >>= 7;
        if (value == 0) {
            out.push_back(0x80 | low);
            return;
        }
        out.push_back(low);
        // 128 goes out as 0x00 0x80: its low seven bits are 0, and the 1 left over becomes 0.
        // Without this step it would be 0x00 0x81.
        --value;
    }
}

// The source's, the target's and then the patch's own CRC32, each of them
// wrong on request.
struct Sums {
    bool badSource = false;
    bool badTarget = false;
    bool badPatch = false;
};

Bytes WithFooter(Bytes patch, const Bytes& source, const Bytes& target, Sums sums)
{
    PutLe32(patch, ReferenceCrc32(source) ^ (sums.badSource ? 1u : 0u));
    PutLe32(patch, ReferenceCrc32(target) ^ (sums.badTarget ? 1u : 0u));
    // Taken last, since it covers the two sums just added: a patch with a bad source or target sum
    // still has a right sum of its own, and only the fault asked for shows.
    PutLe32(patch, ReferenceCrc32(patch) ^ (sums.badPatch ? 1u : 0u));
    return patch;
}

struct Ips {
    Bytes bytes = Text("PATCH");

    // Three bytes of offset, two of size, then the data. Empty data would write a size of 0, which
    // marks a run, and more than 0xFFFF bytes would lose the top of their size.
    Ips& Record(std::uint32_t offset, const Bytes& data)
    {
        Offset(offset);
        Size(data.size());
        bytes = bytes + data;
        return *this;
    }
    Ips& Run(std::uint32_t offset, std::size_t count, std::uint8_t value)
    {
        Offset(offset);
        // The size of 0 tells a run from a record; the count and the one byte to repeat follow.
        Size(0);
        Size(count);
        bytes.push_back(value);
        return *this;
    }
    Ips& Raw(const Bytes& data)
    {
        bytes = bytes + data;
        return *this;
    }
    Bytes End() { return bytes + Text("EOF"); }
    // EOF, then the size to cut the result to.
    Bytes EndCutTo(std::uint32_t size) { return End() + Bytes{static_cast<std::uint8_t>(size >> 16), static_cast<std::uint8_t>(size >> 8), static_cast<std::uint8_t>(size)}; }

    // Highest byte first, unlike the sums of the other formats, and only the low 24 bits are kept.
    void Offset(std::uint32_t offset)
    {
        bytes.push_back(static_cast<std::uint8_t>(offset >> 16));
        bytes.push_back(static_cast<std::uint8_t>(offset >> 8));
        bytes.push_back(static_cast<std::uint8_t>(offset));
    }
    void Size(std::size_t size)
    {
        bytes.push_back(static_cast<std::uint8_t>(size >> 8));
        bytes.push_back(static_cast<std::uint8_t>(size));
    }
};

struct Ups {
    Bytes body;

    // Leaves `skip` bytes as they are, then XORs `data` onto the next ones.
    Ups& Hunk(std::uint64_t skip, const Bytes& data)
    {
        PutNumber(body, skip);
        // In place: a patch of thousands of hunks is made in one pass.
        body.insert(body.end(), data.begin(), data.end());
        body.push_back(0);
        return *this;
    }
    Ups& Raw(const Bytes& data)
    {
        body = body + data;
        return *this;
    }
    Bytes Make(const Bytes& source, const Bytes& target, Sums sums = {}) const
    {
        return Make(source.size(), target.size(), source, target, sums);
    }
    Bytes Make(std::uint64_t sourceSize, std::uint64_t targetSize, const Bytes& source, const Bytes& target, Sums sums = {}) const
    {
        Bytes patch = Text("UPS1");
        PutNumber(patch, sourceSize);
        PutNumber(patch, targetSize);
        return WithFooter(patch + body, source, target, sums);
    }
};

struct Bps {
    Bytes actions;

    // The low two bits hold the kind, the rest the length less one: a TargetRead of 5 bytes is 4
    // << 2 | 1, or 17. A length of 0 has no form, as it would wrap round.
    void Action(int kind, std::uint64_t length) { PutNumber(actions, (length - 1) << 2 | static_cast<std::uint64_t>(kind)); }
    void Step(std::int64_t step)
    {
        // The sign sits in the lowest bit, under the distance: -15 becomes 15 << 1 | 1, or 31.
        const std::uint64_t distance = static_cast<std::uint64_t>(std::llabs(step));
        PutNumber(actions, distance << 1 | (step < 0 ? 1 : 0));
    }
    Bps& SourceRead(std::uint64_t length)
    {
        Action(0, length);
        return *this;
    }
    Bps& TargetRead(const Bytes& data)
    {
        Action(1, data.size());
        actions = actions + data;
        return *this;
    }
    // The step moves the copy's own offset, which goes on from where its last copy ended.
    Bps& SourceCopy(std::uint64_t length, std::int64_t step)
    {
        Action(2, length);
        Step(step);
        return *this;
    }
    // Copies from the target written so far, with an offset of its own that starts at 0 and is not
    // shared with SourceCopy.
    Bps& TargetCopy(std::uint64_t length, std::int64_t step)
    {
        Action(3, length);
        Step(step);
        return *this;
    }
    Bps& Raw(const Bytes& data)
    {
        actions = actions + data;
        return *this;
    }
    Bytes Make(const Bytes& source, const Bytes& target, Sums sums = {}, const std::string& metadata = "") const
    {
        return Make(source.size(), target.size(), source, target, sums, metadata);
    }
    Bytes Make(std::uint64_t sourceSize, std::uint64_t targetSize, const Bytes& source, const Bytes& target,
               Sums sums = {}, const std::string& metadata = "", std::uint64_t metadataSize = 0) const
    {
        Bytes patch = Text("BPS1");
        PutNumber(patch, sourceSize);
        PutNumber(patch, targetSize);
        // A metadataSize of 0 means the real length; another value lets the header claim metadata
        // that is not there.
        PutNumber(patch, metadataSize != 0 ? metadataSize : metadata.size());
        return WithFooter(patch + Text(metadata) + actions, source, target, sums);
    }
};

} // namespace

std::uint32_t ReferenceCrc32(const Bytes& bytes)
{
    std::uint32_t crc = 0xFFFFFFFF;
    for (const std::uint8_t byte : bytes) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    return ~crc;
}

// The source's length is stored, the patch's is not: it is whatever remains. With a source of 8
// bytes the patch starts at byte 1 + 4 + 8 = 13.
Bytes FuzzInput(std::uint8_t flags, const Bytes& source, const Bytes& patch)
{
    Bytes input{flags};
    PutLe32(input, static_cast<std::uint32_t>(source.size()));
    return input + source + patch;
}

std::vector<PatchCase> PatchCases()
{
    using E = PatchError;
    const Bytes s8 = Pattern(8);
    const Bytes s16 = Pattern(16);
    const Bytes s4 = Pattern(4);
    std::vector<PatchCase> cases;
    auto add = [&](std::string name, Bytes source, Bytes patch, E error, Bytes target = {}) {
        PatchCase c;
        c.name = std::move(name);
        c.source = std::move(source);
        c.patch = std::move(patch);
        c.error = error;
        c.target = std::move(target);
        cases.push_back(std::move(c));
    };
    // A case whose format, and for an EBP its metadata, are checked too.
    auto typed = [&](std::string name, Bytes source, Bytes patch, E error, Bytes target, PatchFormat format, PatchCaseMeta meta = {}) {
        add(std::move(name), std::move(source), std::move(patch), error, std::move(target));
        cases.back().format = format;
        cases.back().meta = std::move(meta);
    };

    // Not a patch at all.
    add("EmptyPatch", s8, {}, E::NotAPatch);
    add("IpsMagicCut", s8, Text("PATC"), E::NotAPatch);
    add("WrongMagic", s8, Text("BPS2") + Bytes(16), E::NotAPatch);
    add("MagicInLowerCase", s8, Text("ups1") + Bytes(16), E::NotAPatch);

    // IPS: a record, a run, growth, the cut after EOF, and each way it can end too soon.
    add("IpsRecord", s8, Ips().Record(2, {0xAA, 0xBB}).End(), E::None, Slice(s8, 0, 2) + Bytes{0xAA, 0xBB} + Slice(s8, 4, 8));
    add("IpsRun", s8, Ips().Run(1, 4, 0x77).End(), E::None, Slice(s8, 0, 1) + Bytes(4, 0x77) + Slice(s8, 5, 8));
    add("IpsRecordsInOrderOverlap", s8, Ips().Record(1, {1, 2, 3}).Record(2, {9}).End(), E::None,
        Slice(s8, 0, 1) + Bytes{1, 9, 3} + Slice(s8, 4, 8));
    add("IpsRecordAcrossTheEndGrows", s4, Ips().Record(2, {1, 2, 3, 4}).End(), E::None, Slice(s4, 0, 2) + Bytes{1, 2, 3, 4});
    add("IpsGrowthFillsTheGapWithZeros", s4, Ips().Record(6, {9}).End(), E::None, s4 + Bytes{0, 0, 9});
    add("IpsRunGrows", s4, Ips().Run(4, 3, 0x55).End(), E::None, s4 + Bytes(3, 0x55));
    add("IpsOntoAnEmptyFile", {}, Ips().Record(1, {7}).End(), E::None, Bytes{0, 7});
    add("IpsCutAfterEof", s8, Ips().Record(0, {1}).EndCutTo(5), E::None, Bytes{1} + Slice(s8, 1, 5));
    add("IpsCutToItsOwnSize", s8, Ips().EndCutTo(8), E::None, s8);
    add("IpsCutLongerThanTheResult", s8, Ips().EndCutTo(9), E::OutOfBounds);
    add("IpsEndsInARecordsHeader", s8, Ips().Raw({0, 0, 1, 0}).bytes, E::Truncated);
    add("IpsEndsInARecordsBytes", s8, Ips().Raw({0, 0, 1, 0, 4, 0xAA, 0xBB}).bytes, E::Truncated);
    add("IpsEndsInARun", s8, Ips().Raw({0, 0, 1, 0, 0, 0, 4}).bytes, E::Truncated);
    add("IpsEndsInARunsCount", s8, Ips().Raw({0, 0, 1, 0, 0, 0}).bytes, E::Truncated);
    add("IpsWithoutEof", s8, Ips().Record(0, {1}).bytes, E::Truncated);
    add("IpsOneByteAfterEof", s8, Ips().End() + Bytes{0}, E::Truncated);
    add("IpsFourBytesAfterEof", s8, Ips().End() + Bytes{0, 0, 4, 0}, E::Truncated);
    // Offsets have three bytes: the last one they reach is 16 MiB - 1.
    {
        Bytes full = s4 + Bytes(IpsSizeLimit - 5, 0);
        full.push_back(0x42);
        add("IpsGrowsTo16MiB", s4, Ips().Record(0xFFFFFF, {0x42}).End(), E::None, full);
    }
    {
        // A source of exactly 16 MiB is one an IPS patch can still reach the end of.
        const Bytes source = Pattern(IpsSizeLimit);
        Bytes target = source;
        target.back() = 0x42;
        add("IpsSourceOf16MiB", source, Ips().Record(0xFFFFFF, {0x42}).End(), E::None, target);
    }
    add("IpsSourceOver16MiB", Bytes(IpsSizeLimit + 1), Ips().End(), E::TooLarge);
    add("IpsRecordPast16MiB", s4, Ips().Record(0xFFFFFF, {1, 2}).End(), E::TooLarge);
    add("IpsRunPast16MiB", s4, Ips().Run(0xFFFF00, 0x101, 1).End(), E::TooLarge);
    // Runs of 8 bytes each filling the same 64 KiB: four times over is allowed, a thousand times is damage.
    {
        const Bytes image = Pattern(0x10000);
        Ips four;
        for (int i = 0; i < 4; ++i)
            four.Run(0, 0xFFFF, static_cast<std::uint8_t>(i));
        add("IpsRunsOverTheSameBytesFourTimes", image, four.End(), E::None, Bytes(0xFFFF, 3) + Slice(image, 0xFFFF, 0x10000));
        Ips many;
        for (int i = 0; i < 1000; ++i)
            many.Run(0, 0xFFFF, static_cast<std::uint8_t>(i));
        add("IpsRunsOverTheSameBytesAgainAndAgain", image, many.End(), E::Rewrites);
    }

    // EBP: an IPS with a JSON object after EOF, or after the cut's three bytes.
    {
        const Bytes target = Slice(s8, 0, 2) + Bytes{0xAA, 0xBB} + Slice(s8, 4, 8);
        const Bytes records = Ips().Record(2, {0xAA, 0xBB}).End();
        auto ebp = [&](std::string name, const std::string& json, PatchCaseMeta meta) {
            typed(std::move(name), s8, records + Text(json), E::None, target, PatchFormat::Ebp, std::move(meta));
        };
        ebp("EbpMetadata", R"({"patcher":"EBPatcher","title":"A Hack","author":"Someone","description":"Line one\nLine two"})",
            {true, "A Hack", "Someone", "Line one\nLine two"});
        ebp("EbpEmptyObject", "{}", {true, "", "", ""});
        // Escapes, a surrogate pair, UTF-8 as it is, controls but line breaks
        // dropped; other values, nested ones too, passed over; a key's last value kept.
        ebp("EbpEscapesAndOtherValues",
            "{ \"version\": -1.5e+3, \"tags\": [\"a\", {\"b\": [true, false, null]}], \"title\": 7,\n"
            "  \"title\": \"Caf\\u00e9 \\ud83c\\udf4e \\u30de\", \"author\": \"\xc3\xb6\\\"\\\\\\/\",\n"
            "  \"description\": \"a\\u0007b\\tc\\r\\nd\\u0000e\" }",
            {true, "Caf\xc3\xa9 \xf0\x9f\x8d\x8e \xe3\x83\x9e", "\xc3\xb6\"\\/", "ab\tc\nde"});
        ebp("EbpNonStringTitle", R"({"title":{"en":"x"},"author":"B"})", {true, "", "B", ""});
        // Cut at a character's edge, with an ellipsis, to fit the applier's fields.
        {
            std::string title;
            std::string cut;
            for (int i = 0; i < 200; ++i)
                title += "\xc3\xa9";
            for (int i = 0; i < 126; ++i)
                cut += "\xc3\xa9";
            ebp("EbpLongTextCut", "{\"title\":\"" + title + "\",\"description\":\"" + std::string(5000, 'd') + "\"}",
                {true, cut + "\xe2\x80\xa6", "", std::string(2044, 'd') + "\xe2\x80\xa6"});
        }
        // JSON that is not one whole object of this shape: no metadata, and the records apply.
        for (const auto& [name, json] : std::vector<std::pair<std::string, std::string>>{
                 {"EbpUnclosed", R"({"title":"A")"},
                 {"EbpTextAfterTheObject", R"({"title":"A"} x)"},
                 {"EbpTwoObjects", R"({"title":"A"}{})"},
                 {"EbpSingleQuotes", R"({'title':'A'})"},
                 {"EbpTrailingComma", R"({"title":"A",})"},
                 {"EbpNoColon", R"({"title" "A"})"},
                 {"EbpBadEscape", R"({"title":"\x41"})"},
                 {"EbpShortUnicodeEscape", R"({"title":"\u00e"})"},
                 {"EbpLoneHighSurrogate", R"({"title":"\ud83c"})"},
                 {"EbpLoneLowSurrogate", R"({"title":"\udf4e"})"},
                 {"EbpHighSurrogateThenAnother", R"({"title":"\ud83c\u0041"})"},
                 {"EbpOverlongUtf8", "{\"title\":\"\xc0\xaf\"}"},
                 {"EbpOverlongUtf8InThreeBytes", "{\"title\":\"\xe0\x80\xaf\"}"},
                 {"EbpEncodedSurrogate", "{\"title\":\"\xed\xa0\x80\"}"},
                 {"EbpUtf8CutShort", "{\"title\":\"\xe3\x83\"}"},
                 {"EbpPastU10FFFF", "{\"title\":\"\xf4\x90\x80\x80\"}"},
                 {"EbpRawLineBreak", "{\"title\":\"a\nb\"}"},
                 {"EbpBadNumber", R"({"v":01x})"},
                 {"EbpBadWord", R"({"v":nul})"},
                 {"EbpNestedTooDeep", "{\"v\":" + std::string(40, '[') + std::string(40, ']') + "}"},
                 {"EbpOverItsLimit", "{\"title\":\"A\"" + std::string(EbpMetadataLimit, ' ') + "}"},
             }) {
            ebp(name, json, {});
        }
        typed("EbpWithCut", s8, records + Bytes{0, 0, 5} + Text(R"({"title":"Cut"})"), E::None, Slice(target, 0, 5),
              PatchFormat::Ebp, {true, "Cut", "", ""});
        // Damage in the records is damage whatever follows.
        typed("EbpRecordsCutShort", s8, Ips().Raw({0, 0, 1, 0, 4, 0xAA}).bytes + Text("EOF{}"), E::Truncated, {}, PatchFormat::Ips);
        typed("IpsTextAfterEof", s8, records + Text("title"), E::Truncated, {}, PatchFormat::Ips);
    }
    // Three bytes after EOF are a cut, even where they begin as JSON would.
    {
        const std::uint32_t cut = 0x7B2020;
        Bytes target = s4 + Bytes(cut - 4, 0);
        typed("IpsCutThatLooksLikeJson", s4, Ips().Record(cut, {1}).End() + Text("{  "), E::None, target, PatchFormat::Ips);
    }

    // Formats known by their magic, not applied; one like them is no patch.
    for (const auto& [name, magic, format] : std::vector<std::tuple<std::string, Bytes, PatchFormat>>{
             {"Xdelta", Bytes{0xD6, 0xC3, 0xC4, 0x00, 0x00}, PatchFormat::Xdelta},
             {"Ppf1", Text("PPF10"), PatchFormat::Ppf},
             {"Ppf3", Text("PPF30"), PatchFormat::Ppf},
             {"Aps", Text("APS1"), PatchFormat::Aps},
             {"Rup", Text("NINJA2"), PatchFormat::Rup},
             {"Bdf", Text("BSDIFF40"), PatchFormat::Bdf},
         }) {
        typed("OtherFormat" + name, s8, magic + Bytes(32, 0x11), E::OtherFormat, {}, format);
    }
    for (const auto& [name, magic] : std::vector<std::pair<std::string, Bytes>>{
             {"XdeltaVersion1", Bytes{0xD6, 0xC3, 0xC4, 0x01}},
             {"Ppf4", Text("PPF40")},
             {"NinjaOne", Text("NINJA1")},
             {"BsdiffCut", Text("BSDIFF4")},
         }) {
        add("NotA" + name, s8, magic, E::NotAPatch);
    }

    // UPS: XOR hunks at offsets relative to the last one's end.
    {
        Bytes target = s8;
        target[1] ^= 0x0F;
        target[2] ^= 0xF0;
        target[6] ^= 0x01;
        add("UpsHunks", s8, Ups().Hunk(1, {0x0F, 0xF0}).Hunk(2, {0x01}).Make(s8, target), E::None, target);
    }
    {
        // Past the source's end the source reads as zeros.
        const Bytes target = s4 + Bytes{'A', 'B', 0};
        add("UpsGrows", s4, Ups().Hunk(4, {'A', 'B'}).Make(s4, target), E::None, target);
    }
    {
        // A patch that shrinks the file may still XOR the bytes it drops.
        Bytes target = Slice(s8, 0, 5);
        target[1] ^= 0xFF;
        add("UpsShrinks", s8, Ups().Hunk(1, {0xFF}).Hunk(3, {s8[6], s8[7]}).Make(s8, target), E::None, target);
        add("UpsHunkPastBothEnds", s8, Ups().Hunk(8, {1}).Make(s8, target), E::OutOfBounds);
    }
    add("UpsOntoAnEmptyFile", {}, Ups().Hunk(1, {3}).Make({}, {0, 3}), E::None, Bytes{0, 3});
    add("UpsHunkWithoutItsZero", s8, Ups().Raw({0x80, 1, 2}).Make(s8, s8), E::Truncated);
    add("UpsNumberRunsIntoTheSums", s8, Ups().Raw({0x00}).Make(s8, s8), E::Truncated);
    add("UpsShorterThanItsSums", s8, Text("UPS1") + Bytes(11), E::Truncated);
    {
        const Bytes target = Bytes{1} + Slice(s8, 1, 8);
        const Ups ups = Ups().Hunk(0, {static_cast<std::uint8_t>(s8[0] ^ 1)});
        add("UpsPatchSum", s8, ups.Make(s8, target, {.badPatch = true}), E::PatchSum);
        add("UpsSourceSum", s8, ups.Make(s8, target, {.badSource = true}), E::WrongSource);
        add("UpsSourceSize", s8, ups.Make(9, 8, s8, target), E::WrongSource);
        add("UpsTargetSum", s8, ups.Make(s8, target, {.badTarget = true}), E::TargetSum);
        const Bytes whole = ups.Make(s8, target);
        add("UpsCutShort", s8, Slice(whole, 0, whole.size() - 1), E::PatchSum);
    }
    {
        // 2^15 skips of 2^49 - 1 bytes, each with its one byte left as it is,
        // add up to 2^64 exactly: the hunk after them would land on byte 0.
        Ups ups;
        for (int i = 0; i < 1 << 15; ++i)
            ups.Hunk((std::uint64_t{1} << 49) - 1, {});
        ups.Hunk(0, {0x5A});
        Bytes target = s8;
        target[0] ^= 0x5A;
        add("UpsSkipsAddingUpPast2To64", s8, ups.Make(s8, target), E::OutOfBounds);
    }
    add("UpsOver64MiB", s8, Ups().Make(8, PatchTargetLimit + 1, s8, s8), E::TooLarge);

    // BPS: every action, metadata skipped. The copies end exactly at the source's end.
    {
        const Bytes target = Slice(s16, 0, 4) + Bytes{0xA1, 0xA2, 0xA3} + Slice(s16, 10, 16) + Slice(s16, 1, 3) +
                             Bytes{0xA1, 0xA2, 0xA3} + Slice(s16, 2, 4);
        const Bps bps = Bps()
                            .SourceRead(4)
                            .TargetRead({0xA1, 0xA2, 0xA3})
                            .SourceCopy(6, 10)
                            .SourceCopy(2, -15)
                            .TargetCopy(3, 4)
                            .TargetCopy(2, -5);
        add("BpsEveryAction", s16, bps.Make(s16, target, {}, "<patch author=\"test\"/>"), E::None, target);
    }
    {
        // A copy from one step behind what it writes repeats it.
        const Bytes target = {0x11, 0x22, 0x11, 0x22, 0x11, 0x22, 0x11, 0x22};
        add("BpsOverlappingTargetCopy", s8, Bps().TargetRead({0x11, 0x22}).TargetCopy(6, 0).Make(s8, target), E::None, target);
    }
    {
        const Bytes target = s4 + Bytes{1, 2, 3, 4, 5, 6};
        add("BpsGrows", s4, Bps().SourceRead(4).TargetRead({1, 2, 3, 4, 5, 6}).Make(s4, target), E::None, target);
    }
    add("BpsOntoAnEmptyFile", {}, Bps().TargetRead({5, 6}).Make({}, {5, 6}), E::None, Bytes{5, 6});
    add("BpsSourceReadPastTheSource", s8, Bps().SourceRead(9).Make(s8, Pattern(9)), E::OutOfBounds);
    add("BpsSourceCopyBeforeTheStart", s8, Bps().SourceCopy(1, -1).Make(s8, Pattern(1)), E::OutOfBounds);
    add("BpsSourceCopyPastTheEnd", s8, Bps().SourceCopy(3, 6).Make(s8, Pattern(3)), E::OutOfBounds);
    add("BpsSourceCopyStepsPastTheEnd", s8, Bps().SourceCopy(1, 9).Make(s8, Pattern(1)), E::OutOfBounds);
    add("BpsTargetCopyOfAnUnwrittenByte", s8, Bps().TargetRead({1, 2}).TargetCopy(1, 2).Make(s8, Pattern(3)), E::OutOfBounds);
    add("BpsTargetCopyBeforeTheStart", s8, Bps().TargetRead({1, 2}).TargetCopy(1, -1).Make(s8, Pattern(3)), E::OutOfBounds);
    add("BpsWritesPastTheTarget", s8, Bps().TargetRead({1, 2, 3, 4, 5}).Make(s8, Pattern(4)), E::OutOfBounds);
    add("BpsTargetReadIntoTheSums", s8, Bps().Raw({0x80 | 4 << 2 | 1, 1, 2}).Make(s8, Pattern(5)), E::Truncated);
    add("BpsLeavesTheTargetUnfilled", s8, Bps().SourceRead(4).Make(s8, s8), E::Truncated);
    // Metadata that runs exactly to the sums leaves no actions: an empty target.
    add("BpsMetadataToTheEnd", s8, Bps().Make(s8, {}, {}, "<patch/>"), E::None, {});
    add("BpsMetadataPastTheEnd", s8, Bps().SourceRead(8).Make(8, 8, s8, s8, {}, "", 100), E::Truncated);
    add("BpsNumberOverlong", s8, Bps().Raw(Bytes(10, 0)).Make(s8, s8), E::OutOfBounds);
    {
        const Bps bps = Bps().SourceRead(8);
        add("BpsPatchSum", s8, bps.Make(s8, s8, {.badPatch = true}), E::PatchSum);
        add("BpsSourceSum", s8, bps.Make(s8, s8, {.badSource = true}), E::WrongSource);
        add("BpsSourceSize", s8, bps.Make(7, 8, s8, s8), E::WrongSource);
        add("BpsTargetSum", s8, bps.Make(s8, s8, {.badTarget = true}), E::TargetSum);
    }
    // 64 MiB is allowed, and then the actions must fill it; one byte more is refused unallocated.
    add("Bps64MiBUnfilled", s8, Bps().SourceRead(8).Make(8, PatchTargetLimit, s8, s8), E::Truncated);
    add("BpsOver64MiB", s8, Bps().SourceRead(8).Make(8, PatchTargetLimit + 1, s8, s8), E::TooLarge);
    return cases;
}
