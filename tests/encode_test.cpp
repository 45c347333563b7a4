// The patch maker: every patch it makes applied back by the applier and by a
// decoder written here from the formats' public descriptions, which shares
// no code with either, on pairs shaped like the edits of a hack.

#include "encode.h"
#include "patch.h"
#include "patch_cases.h"
#include "same_bytes.h"
#include "labels.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace {

std::uint32_t Be(const Bytes& p, std::size_t at, int n)
{
    std::uint32_t v = 0;
    for (int i = 0; i < n; ++i)
        v = v << 8 | p.at(at + static_cast<std::size_t>(i));
    return v;
}

std::uint32_t Le32(const Bytes& p, std::size_t at)
{
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = v << 8 | p.at(at + static_cast<std::size_t>(i));
    return v;
}

// BPS: "BPS1", numbers (seven bits a byte, the last byte's top bit set, each
// longer form adding what the shorter ones reach), the sizes, the metadata,
// the actions, then the source's, target's and patch's CRC32. Nothing on
// failure; records in `actions` how many of each kind it met.
std::optional<Bytes> DecodeBps(const Bytes& source, const Bytes& patch, int actions[4] = nullptr)
{
    if (patch.size() < 16 || std::memcmp(patch.data(), "BPS1", 4) != 0)
        return std::nullopt;
    const std::size_t end = patch.size() - 12;
    if (ReferenceCrc32(Bytes(patch.begin(), patch.end() - 4)) != Le32(patch, patch.size() - 4))
        return std::nullopt;
    std::size_t at = 4;
    auto number = [&]() {
        std::uint64_t value = 0, shift = 1;
        for (;;) {
            const std::uint8_t x = patch.at(at++);
            value += (x & 0x7F) * shift;
            if (x & 0x80)
                return value;
            shift <<= 7;
            value += shift;
        }
    };
    const std::uint64_t sourceSize = number(), targetSize = number(), metadata = number();
    at += metadata;
    if (sourceSize != source.size() || ReferenceCrc32(source) != Le32(patch, end))
        return std::nullopt;
    Bytes target;
    std::int64_t sourceAt = 0, targetAt = 0;
    while (at < end) {
        const std::uint64_t action = number();
        const std::size_t length = static_cast<std::size_t>(action >> 2) + 1;
        if (actions != nullptr)
            ++actions[action & 3];
        if ((action & 3) == 0) {
            for (std::size_t i = 0; i < length; ++i)
                target.push_back(source.at(target.size()));
        } else if ((action & 3) == 1) {
            for (std::size_t i = 0; i < length; ++i)
                target.push_back(patch.at(at++));
        } else {
            const std::uint64_t step = number();
            const std::int64_t offset = (step & 1 ? -1 : 1) * static_cast<std::int64_t>(step >> 1);
            std::int64_t& from = (action & 3) == 2 ? sourceAt : targetAt;
            from += offset;
            for (std::size_t i = 0; i < length; ++i, ++from)
                target.push_back((action & 3) == 2 ? source.at(static_cast<std::size_t>(from))
                                                   : target.at(static_cast<std::size_t>(from)));
        }
    }
    if (target.size() != targetSize || ReferenceCrc32(target) != Le32(patch, end + 4))
        return std::nullopt;
    return target;
}

// IPS: "PATCH", records (three-byte offset, two-byte length, the bytes; a
// length of 0 for a run: two-byte count, one byte) up to "EOF", then three
// bytes of the size to cut to, or (EBP) the rest: its text, into `text`.
std::optional<Bytes> DecodeIps(const Bytes& source, const Bytes& patch, std::string* text = nullptr)
{
    if (patch.size() < 8 || std::memcmp(patch.data(), "PATCH", 5) != 0)
        return std::nullopt;
    Bytes target = source;
    std::size_t at = 5;
    for (;;) {
        const std::uint32_t offset = Be(patch, at, 3);
        at += 3;
        if (offset == 0x454F46)
            break;
        std::uint32_t length = Be(patch, at, 2);
        at += 2;
        const bool run = length == 0;
        if (run) {
            length = Be(patch, at, 2);
            at += 2;
        }
        if (target.size() < offset + length)
            target.resize(offset + length);
        for (std::uint32_t i = 0; i < length; ++i)
            target[offset + i] = patch.at(run ? at : at + i);
        at += run ? 1 : length;
    }
    if (text != nullptr)
        *text = std::string(patch.begin() + static_cast<long>(at), patch.end());
    else if (patch.size() - at == 3)
        target.resize(Be(patch, at, 3));
    else if (patch.size() != at)
        return std::nullopt;
    return target;
}

// The string values of a flat JSON object, in order, their escapes undone
// (\uXXXX below 0x80 only, all the maker writes).
std::optional<std::vector<std::string>> JsonStrings(const std::string& json)
{
    std::vector<std::string> values;
    std::size_t at = 0;
    auto string = [&]() -> std::optional<std::string> {
        if (json.at(at++) != '"')
            return std::nullopt;
        std::string s;
        for (;;) {
            const char c = json.at(at++);
            if (c == '"')
                return s;
            if (static_cast<unsigned char>(c) < 0x20)
                return std::nullopt;
            if (c != '\\') {
                s += c;
                continue;
            }
            const char e = json.at(at++);
            if (e == 'n')
                s += '\n';
            else if (e == 'r')
                s += '\r';
            else if (e == 't')
                s += '\t';
            else if (e == 'u') {
                s += static_cast<char>(std::stoi(json.substr(at, 4), nullptr, 16));
                at += 4;
            } else if (e == '"' || e == '\\' || e == '/')
                s += e;
            else
                return std::nullopt;
        }
    };
    if (json.at(at++) != '{')
        return std::nullopt;
    for (;;) {
        if (!string() || json.at(at++) != ':')
            return std::nullopt;
        auto value = string();
        if (!value)
            return std::nullopt;
        values.push_back(*value);
        const char c = json.at(at++);
        if (c == '}')
            return at == json.size() ? std::optional(values) : std::nullopt;
        if (c != ',')
            return std::nullopt;
    }
}

// Bytes like a cartridge's: a mix of code-like bytes, repeats and fill.
Bytes Image(std::size_t size, std::uint32_t seed)
{
    Bytes image(size);
    std::uint32_t x = seed;
    for (std::size_t i = 0; i < size; ++i) {
        x = x * 1664525u + 1013904223u;
        image[i] = (i / 4096) % 5 == 4 ? 0xFF : static_cast<std::uint8_t>(x >> 24);
    }
    return image;
}

struct Pair {
    std::string name;
    Bytes source;
    Bytes target;
    // The most a BPS of it may take, where it shows matches were found: 23
    // bytes of header and footer, and its actions.
    std::size_t bpsAtMost = SIZE_MAX;
};

Bytes With(Bytes b, std::size_t at, std::uint8_t value)
{
    b.at(at) = value;
    return b;
}

std::vector<Pair> Pairs()
{
    const Bytes image = Image(64 << 10, 1);
    std::vector<Pair> pairs;
    pairs.push_back({"Identical", image, image, 26});
    pairs.push_back({"OneByteChanged", image, With(image, 30000, static_cast<std::uint8_t>(image[30000] ^ 0x5A)), 31});
    Bytes longer = image;
    longer.resize(image.size() + 5000, 0);
    for (std::size_t i = 0; i < 1000; ++i)
        longer[image.size() + 3000 + i] = image[i];
    pairs.push_back({"TargetLonger", image, longer, 60});
    Bytes shorter(image.begin(), image.begin() + 40000);
    shorter[123] ^= 1;
    pairs.push_back({"TargetShorter", image, shorter, 40});
    // Two 8 KiB blocks swapped, a third moved to the end.
    Bytes moved = image;
    std::copy(image.begin() + 8192, image.begin() + 16384, moved.begin() + 32768);
    std::copy(image.begin() + 32768, image.begin() + 40960, moved.begin() + 8192);
    moved.insert(moved.end(), image.begin() + 50000, image.begin() + 60000);
    pairs.push_back({"MovedBlocks", image, moved, 80});
    pairs.push_back({"EmptySource", {}, image, image.size() + 100});
    pairs.push_back({"EmptyTarget", image, {}, 30});
    // A change at the offset that reads as "EOF" in an IPS record, one as a
    // run starting there, and one ending just before it.
    Bytes big = Image(0x454F46 + 300, 2);
    Bytes eof = With(big, 0x454F46, static_cast<std::uint8_t>(big[0x454F46] ^ 1));
    pairs.push_back({"ChangeAtEofOffset", big, eof});
    Bytes run = big;
    std::fill(run.begin() + 0x454F46, run.begin() + 0x454F46 + 200, 0x33);
    pairs.push_back({"RunAtEofOffset", big, run});
    Bytes before = big;
    std::fill(before.begin() + 0x454F46 - 100, before.begin() + 0x454F46, 0x44);
    pairs.push_back({"RunEndingBeforeEofOffset", big, before});
    pairs.push_back({"GrowsOverEofOffset", image, big});
    return pairs;
}

// Its name, not its bytes.
void PrintTo(const Pair& p, std::ostream* os) { *os << p.name; }

std::string PairName(const testing::TestParamInfo<Pair>& info) { return info.param.name; }

struct Made {
    MakeResult result;
    Made(MakeFormat format, const Bytes& source, const Bytes& target, const EbpFields* fields = nullptr)
        : result(MakePatch(format, source.data(), source.size(), target.data(), target.size(), fields)) {}
    ~Made() { FreeMakeResult(result); }
    Made(const Made&) = delete;
    Made& operator=(const Made&) = delete;
    Bytes Patch() const { return Bytes(result.patch, result.patch + result.patchSize); }
};

void AppliedByOurs(const Bytes& source, const Bytes& patch, const Bytes& target)
{
    PatchResult r = ApplyPatch(source.data(), source.size(), patch.data(), patch.size());
    EXPECT_EQ(r.error, PatchError::None) << r.reason;
    if (r.error == PatchError::None) {
        EXPECT_TRUE(SameBytes(target, r.target, r.targetSize));
    }
    FreePatchResult(r);
}

class MakerPairs : public testing::TestWithParam<Pair> {};
LABEL_SUITE(MakerPairs, "unit");

TEST_P(MakerPairs, BpsGivesTheTargetToAnyDecoder)
{
    const Pair& p = GetParam();
    const Made made(MakeFormat::Bps, p.source, p.target);
    ASSERT_EQ(made.result.error, MakeError::None) << made.result.reason;
    EXPECT_STREQ(made.result.reason, "");
    const Bytes patch = made.Patch();
    AppliedByOurs(p.source, patch, p.target);
    const auto decoded = DecodeBps(p.source, patch);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_TRUE(SameBytes(p.target, decoded->data(), decoded->size()));
    EXPECT_LE(patch.size(), p.bpsAtMost);
}

TEST_P(MakerPairs, IpsGivesTheTargetToAnyDecoder)
{
    const Pair& p = GetParam();
    const Made made(MakeFormat::Ips, p.source, p.target);
    ASSERT_EQ(made.result.error, MakeError::None) << made.result.reason;
    const Bytes patch = made.Patch();
    AppliedByOurs(p.source, patch, p.target);
    // A record at the offset that reads as "EOF" would end the decoder's reading early.
    const auto decoded = DecodeIps(p.source, patch);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_TRUE(SameBytes(p.target, decoded->data(), decoded->size()));
    if (p.source == p.target) {
        EXPECT_EQ(patch, (Bytes{'P', 'A', 'T', 'C', 'H', 'E', 'O', 'F'}));
    }
}

INSTANTIATE_TEST_SUITE_P(Pairs, MakerPairs, testing::ValuesIn(Pairs()), PairName);

LABEL_SUITE(Maker, "unit");

// Records only where bytes differ, and runs as runs.
TEST(Maker, IpsWritesOnlyWhatChangedAndRunsAsRuns)
{
    const Bytes image = Image(64 << 10, 3);
    Bytes target = image;
    target[100] ^= 1;
    target[40000] ^= 1;
    const Made two(MakeFormat::Ips, image, target);
    // PATCH, two records of one byte, EOF.
    EXPECT_EQ(two.result.patchSize, 5u + 2 * 6 + 3);
    std::fill(target.begin() + 1000, target.begin() + 21000, 0x77);
    const Made run(MakeFormat::Ips, image, target);
    EXPECT_LE(run.result.patchSize, 5u + 2 * 6 + 8 + 3);
    const auto decoded = DecodeIps(image, run.Patch());
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(*decoded, target);
}

TEST(Maker, EbpCarriesItsTextAfterTheRecords)
{
    const Bytes image = Image(64 << 10, 4);
    Bytes target = image;
    target.resize(image.size() + 100, 0x11);
    target[5] ^= 0xFF;
    EbpFields fields;
    fields.patcher = "tovrast";
    fields.title = "A \"quoted\" \\ title";
    fields.author = "\xE3\x81\x82\xE3\x81\x84 (author)";
    fields.description = "two\nlines\tand a bell\x07 and \x1F";
    const Made made(MakeFormat::Ebp, image, target, &fields);
    ASSERT_EQ(made.result.error, MakeError::None) << made.result.reason;
    std::string text;
    const auto decoded = DecodeIps(image, made.Patch(), &text);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(*decoded, target);
    const auto values = JsonStrings(text);
    ASSERT_TRUE(values.has_value()) << text;
    EXPECT_EQ(*values, (std::vector<std::string>{fields.patcher, fields.title, fields.author, fields.description}));
    EXPECT_EQ(text.substr(0, 11), "{\"patcher\":");

    // Fields left out are empty strings.
    const Made bare(MakeFormat::Ebp, image, target);
    ASSERT_EQ(bare.result.error, MakeError::None);
    DecodeIps(image, bare.Patch(), &text);
    EXPECT_EQ(text, R"({"patcher":"","title":"","author":"","description":""})");
}

// A BPS of moved data copies it, from the source and from the target made.
TEST(Maker, BpsCopiesFromTheSourceAndTheTarget)
{
    const Bytes image = Image(64 << 10, 5);
    Bytes target(image.begin() + 30000, image.begin() + 40000);
    target.insert(target.end(), image.begin(), image.begin() + 20000);
    // New bytes, then the same again.
    const Bytes fresh = Image(3000, 55);
    target.insert(target.end(), fresh.begin(), fresh.end());
    target.insert(target.end(), fresh.begin(), fresh.end());
    const Made made(MakeFormat::Bps, image, target);
    int actions[4] = {};
    ASSERT_TRUE(DecodeBps(image, made.Patch(), actions).has_value());
    EXPECT_GE(actions[2], 2);
    EXPECT_GE(actions[3], 1);
    EXPECT_LE(made.result.patchSize, fresh.size() + 50);
}

// The page's bar: told as the target is covered, rising, and done at its size.
std::vector<std::pair<std::size_t, std::size_t>> told;
TEST(Maker, BpsTellsItsProgressUpToTheTargetsSize)
{
    const Bytes image = Image(1 << 20, 7);
    Bytes target = image;
    for (std::size_t at = 0; at < target.size(); at += 4099)
        target[at] ^= 0x5A;
    told.clear();
    MakeResult made = MakePatch(MakeFormat::Bps, image.data(), image.size(), target.data(), target.size(), nullptr,
                                [](std::size_t done, std::size_t total) { told.emplace_back(done, total); });
    ASSERT_EQ(made.error, MakeError::None) << made.reason;
    FreeMakeResult(made);
    ASSERT_GE(told.size(), 8u);
    for (std::size_t i = 0; i < told.size(); ++i) {
        EXPECT_EQ(told[i].second, target.size());
        if (i != 0) {
            EXPECT_GT(told[i].first, told[i - 1].first);
        }
    }
    EXPECT_EQ(told.back().first, target.size());
}

TEST(Maker, RefusesWhatItsFormatCannotSay)
{
    const Bytes image = Image(4096, 6);
    Bytes over(IpsSizeLimit + 1, 0);
    over[12345] = 1;
    for (MakeFormat format : {MakeFormat::Ips, MakeFormat::Ebp}) {
        const Made grown(format, image, over);
        EXPECT_EQ(grown.result.error, MakeError::TooLarge);
        EXPECT_EQ(grown.result.patch, nullptr);
        EXPECT_STREQ(grown.result.reason, "a ROM is over 16 MiB, more than an IPS patch can reach");
        const Made shrunk(format, over, image);
        EXPECT_EQ(shrunk.result.error, MakeError::TooLarge);
    }
    // A BPS says it.
    const Made bps(MakeFormat::Bps, image, over);
    ASSERT_EQ(bps.result.error, MakeError::None);
    EXPECT_LE(bps.result.patchSize, 100u);
    AppliedByOurs(image, bps.Patch(), over);

    const Made shorter(MakeFormat::Ebp, image, Bytes(image.begin(), image.begin() + 100));
    EXPECT_EQ(shorter.result.error, MakeError::Shortens);
    EXPECT_EQ(shorter.result.patch, nullptr);
    EXPECT_STREQ(shorter.result.reason, "the hacked ROM is shorter than the clean one, which an EBP patch cannot say");
}

} // namespace
