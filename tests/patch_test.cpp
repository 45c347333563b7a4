// The patch applier, on the table of small patches in patch_cases.cpp.

#include "patch.h"
#include "patch_cases.h"
#include "same_bytes.h"
#include "labels.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include <zlib.h>

// Beside PatchCase, for Google Test to find: the name, not the bytes.
void PrintTo(const PatchCase& c, std::ostream* os) { *os << c.name; }

namespace {

// Builds the whole table anew on each call and hands back a copy of the one row, so a test may
// change it freely. Names are matched exactly.
PatchCase Case(const std::string& name)
{
    for (PatchCase& c : PatchCases()) {
        if (c.name == name)
            return c;
    }
    // A name missing from the table, after a rename say, fails the test that asked for it, as
    // Google Test catches the exception.
    throw std::runtime_error("no case " + name);
}

// Google Test takes only letters, digits and underscores here, and no name twice, so the names in
// the table must keep to that.
std::string CaseName(const testing::TestParamInfo<PatchCase>& info) { return info.param.name; }

// Holds the result of one ApplyPatch call and frees it at the end of the scope, also when an
// ASSERT leaves the test early.
struct Applied {
    PatchResult result;
    explicit Applied(const PatchCase& c)
        : result(ApplyPatch(c.source.data(), c.source.size(), c.patch.data(), c.patch.size())) {}
    ~Applied() { FreePatchResult(result); }
    // A copy would hold the same target pointer, and FreePatchResult would run on it twice.
    Applied(const Applied&) = delete;
    Applied& operator=(const Applied&) = delete;
};

class ApplierTable : public testing::TestWithParam<PatchCase> {};

LABEL_SUITE(ApplierTable, "unit");
TEST_P(ApplierTable, GivesTheTargetOrTheReason)
{
    const PatchCase& c = GetParam();
    const Applied applied(c);
    const PatchResult& r = applied.result;

    EXPECT_EQ(r.error, c.error);
    if (c.error == PatchError::None) {
        // ASSERT rather than EXPECT: the test ends here on a null target, before its bytes are
        // compared.
        ASSERT_NE(r.target, nullptr);
        EXPECT_TRUE(SameBytes(c.target, r.target, r.targetSize));
        EXPECT_STREQ(r.reason, "");
    } else {
        // A refusal hands back nothing to save.
        EXPECT_EQ(r.target, nullptr);
        EXPECT_EQ(r.targetSize, 0u);
        EXPECT_STRNE(r.reason, "");
    }
    // The metadata of an EBP; none for any other patch. Read without a
    // source, the patch gives the same.
    PatchInfo read;
    const PatchError readError = ReadPatchInfo(c.patch.data(), c.patch.size(), read);
    // What the page reads first: whether it is a patch, and of which format.
    if (c.error == PatchError::NotAPatch || c.error == PatchError::OtherFormat) {
        // Only these two errors must agree. Others can differ by design: a patch refused with
        // WrongSource still reads without error when no source is given.
        EXPECT_EQ(readError, c.error);
    }
    // Both readings go through the same checks, and the trace below tells by address which of them
    // failed.
    const PatchInfo* const infos[] = {&r.info, &read};
    for (const PatchInfo* info : infos) {
        SCOPED_TRACE(info == &read ? "read alone" : "applied");
        if (c.format != PatchFormat::Unknown) {
            EXPECT_EQ(info->format, c.format);
        }
        EXPECT_EQ(info->meta.present, c.meta.present);
        // The table's side is a std::string, so these compare the text up to its terminator, not
        // the addresses or what follows in the field.
        EXPECT_EQ(info->meta.title, c.meta.title);
        EXPECT_EQ(info->meta.author, c.meta.author);
        EXPECT_EQ(info->meta.description, c.meta.description);
    }
}

// Each row becomes a test of its own, so a case added to PatchCases runs without a change here.
INSTANTIATE_TEST_SUITE_P(Cases, ApplierTable, testing::ValuesIn(PatchCases()), CaseName);

LABEL_SUITE(Applier, "unit");
TEST(Applier, Crc32IsZlibsAndGoesOnFromAPart)
{
    const auto* text = reinterpret_cast<const std::uint8_t*>("123456789");
    // The well-known check value of CRC-32 for these nine digits.
    EXPECT_EQ(Crc32(text, 9), 0xCBF43926u);
    // The third argument is the sum of the bytes before: four digits are summed first, then the
    // other five go on from there to the same value.
    EXPECT_EQ(Crc32(text + 4, 5, Crc32(text, 4)), 0xCBF43926u);
    EXPECT_EQ(Crc32(nullptr, 0), 0u);
}

// Eight bytes a step: every length about a step's edge, a whole image, and
// each start within a step, against zlib's, whole and gone on from a part.
TEST(Applier, Crc32MatchesZlibAtEveryLengthAndStart)
{
    // The 16 spare bytes leave room for the longest length at the last start: 4 MiB from byte 7
    // ends 9 bytes before the end.
    std::vector<std::uint8_t> data((4u << 20) + 16);
    // A fixed seed gives the same bytes on every run, so a failure can be repeated.
    std::uint32_t x = 0x12345678;
    for (auto& byte : data) {
        x = x * 1103515245u + 12345u;
        // The top byte is taken because the low bits of such a generator repeat after few steps.
        byte = static_cast<std::uint8_t>(x >> 24);
    }
    for (const std::size_t length : {std::size_t{0}, std::size_t{1}, std::size_t{7}, std::size_t{8}, std::size_t{9},
                                     std::size_t{15}, std::size_t{16}, std::size_t{17}, std::size_t{4u << 20}}) {
        for (std::size_t start = 0; start < 8; ++start) {
            SCOPED_TRACE(testing::Message() << length << " bytes from " << start);
            const std::uint8_t* p = data.data() + start;
            const auto zlibs = static_cast<std::uint32_t>(crc32(0, p, static_cast<uInt>(length)));
            EXPECT_EQ(Crc32(p, length), zlibs);
            // The cut falls off the step's edge for most lengths: 17 bytes split into 5 and 12.
            // Lengths 0 and 1 give an empty first part, whose sum must be 0 for the rest to come
            // out right.
            const std::size_t part = length / 3;
            EXPECT_EQ(Crc32(p + part, length - part, Crc32(p, part)), zlibs);
        }
    }
}

// What the page picks an image's form by: the size and sum the patch wants.
TEST(Applier, ReadsWhatAPatchWantsAndMakes)
{
    for (const char* name : {"UpsGrows", "BpsEveryAction"}) {
        SCOPED_TRACE(name);
        const PatchCase c = Case(name);
        PatchInfo info;
        ASSERT_EQ(ReadPatchInfo(c.patch.data(), c.patch.size(), info), PatchError::None);
        // The expected format comes from the name's first letter, so a name added to the list must
        // start with U for UPS, and any other counts as BPS.
        EXPECT_EQ(info.format, name[0] == 'U' ? PatchFormat::Ups : PatchFormat::Bps);
        EXPECT_TRUE(info.hasSums);
        EXPECT_EQ(info.sourceSize, c.source.size());
        EXPECT_EQ(info.sourceCrc, ReferenceCrc32(c.source));
        EXPECT_EQ(info.targetSize, c.target.size());
        EXPECT_EQ(info.targetCrc, ReferenceCrc32(c.target));

        // Refused for another file, it names the same ones.
        PatchCase wrong = c;
        // Only the source changes. The patch is still whole, so the refusal must come from the
        // source not fitting.
        wrong.source = {1, 2, 3};
        const Applied other(wrong);
        EXPECT_EQ(other.result.error, PatchError::WrongSource);
        EXPECT_EQ(other.result.info.sourceSize, info.sourceSize);
        EXPECT_EQ(other.result.info.sourceCrc, info.sourceCrc);
    }

    PatchInfo info;
    const PatchCase ips = Case("IpsRun");
    ASSERT_EQ(ReadPatchInfo(ips.patch.data(), ips.patch.size(), info), PatchError::None);
    EXPECT_EQ(info.format, PatchFormat::Ips);
    EXPECT_FALSE(info.hasSums);

    // A damaged patch names nothing to look for.
    const PatchCase damaged = Case("BpsPatchSum");
    EXPECT_EQ(ReadPatchInfo(damaged.patch.data(), damaged.patch.size(), info), PatchError::PatchSum);
    // No bytes at all, with a null pointer, is an ordinary refusal.
    EXPECT_EQ(ReadPatchInfo(nullptr, 0, info), PatchError::NotAPatch);
}

TEST(Applier, SaysWhyInAUsersWords)
{
    // The format defaults to BPS, so the calls below that name none expect the words for a BPS
    // patch.
    auto words = [](PatchError error, std::uint64_t size = 0, std::uint32_t crc = 0, PatchFormat format = PatchFormat::Bps) {
        PatchInfo info;
        info.format = format;
        info.sourceSize = size;
        info.sourceCrc = crc;
        // Must hold the longest text below with its terminator, as a longer one would arrive cut
        // and fail the comparison.
        char out[128];
        DescribePatchError(error, info, out, sizeof out);
        return std::string(out);
    };
    EXPECT_EQ(words(PatchError::WrongSource, 4194816, 0x1A2B3C4D), "made for a file of 4,194,816 bytes, CRC32 1A2B3C4D");
    // Below a thousand there is no comma, and the sum is padded to eight digits: 0xA gives
    // 0000000A.
    EXPECT_EQ(words(PatchError::WrongSource, 999, 0xA), "made for a file of 999 bytes, CRC32 0000000A");
    EXPECT_EQ(words(PatchError::WrongSource, 100000, 0), "made for a file of 100,000 bytes, CRC32 00000000");
    EXPECT_EQ(words(PatchError::WrongSource, 0, 0), "made for a file of 0 bytes, CRC32 00000000");
    EXPECT_EQ(words(PatchError::PatchSum), "the patch file is damaged (its own checksum does not match)");
    EXPECT_EQ(words(PatchError::TargetSum), "the result is not what the patch's author made (its checksum does not match)");
    EXPECT_EQ(words(PatchError::NotAPatch), "not an IPS, UPS, BPS or EBP patch");
    EXPECT_EQ(words(PatchError::OtherFormat, 0, 0, PatchFormat::Xdelta), "an xdelta patch, which this patcher does not apply: it applies IPS, UPS, BPS and EBP");
    EXPECT_EQ(words(PatchError::OtherFormat, 0, 0, PatchFormat::Ppf), "a PPF patch, which this patcher does not apply: it applies IPS, UPS, BPS and EBP");
    EXPECT_EQ(words(PatchError::OtherFormat, 0, 0, PatchFormat::Bdf), "a BDF patch, which this patcher does not apply: it applies IPS, UPS, BPS and EBP");
    EXPECT_EQ(words(PatchError::None), "");
    // The limit named depends on the format: 16 MiB for IPS, 64 MiB for UPS and BPS.
    EXPECT_EQ(words(PatchError::TooLarge, 0, 0, PatchFormat::Ips), "the result would be over 16 MiB, more than an IPS patch can make");
    EXPECT_EQ(words(PatchError::TooLarge, 0, 0, PatchFormat::Ups), "the result would be over 64 MiB, more than any image of these games");
    EXPECT_EQ(words(PatchError::TooLarge), "the result would be over 64 MiB, more than any image of these games");

    // A short buffer gets as much as fits, ended.
    char small[8];
    // Filled with letters first, so that a terminator left unwritten cannot pass thanks to a stray
    // zero.
    std::memset(small, 'x', sizeof small);
    DescribePatchError(PatchError::NotAPatch, PatchInfo{}, small, sizeof small);
    // Seven characters and the terminator fill the eight bytes.
    EXPECT_STREQ(small, "not an ");
}

} // namespace
