// What ExpandROM promises its caller about the stream handle, which the
// command line cannot show.

#include "expand.h"
#include "platform.h"
#include "images.h"
#include "run_tool.h"

#include <gtest/gtest.h>

namespace {

TEST(ExpandROM, HandsBackANewStreamAtTheStart)
{
    TempDir dir;
    const std::string rom = dir.Path("rom.smc");
    WriteFile(rom, MakeImage(0x300200, "MOTHER-2       "));
    FILE* stream = platform::OpenStream(rom.c_str(), "rb+");
    ASSERT_NE(stream, nullptr);

    ASSERT_EQ(ExpandROM(stream, rom.c_str(), ExpandedSizeLimit), Expanded);

    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(std::ftell(stream), 0);
    EXPECT_EQ(IsCorrectRom(stream), Mother2);
    EXPECT_EQ(FileSize(stream), 0x400200);
    EXPECT_EQ(std::fclose(stream), 0);
}

TEST(ExpandROM, LeavesAFullSizeStreamAsItWas)
{
    TempDir dir;
    const std::string rom = dir.Path("rom.smc");
    WriteFile(rom, MakeImage(0x4001FF, "MOTHER-2       "));
    FILE* stream = platform::OpenStream(rom.c_str(), "rb+");
    ASSERT_NE(stream, nullptr);
    FILE* const held = stream;

    EXPECT_EQ(ExpandROM(stream, rom.c_str(), ExpandedSizeLimit), NotExpanded);

    EXPECT_EQ(stream, held);
    EXPECT_EQ(std::ftell(stream), 0x4001FF);
    EXPECT_EQ(std::fclose(stream), 0);
}

// If the path no longer names the file that was measured, nothing is appended to it.
TEST(ExpandROM, WritesNothingWhenThePathNowNamesAnotherFile)
{
    TempDir dir;
    const std::string measured = dir.Path("measured.smc");
    const std::string other = dir.Path("other.smc");
    WriteFile(measured, MakeImage(0x300200, "MOTHER-2       "));
    const std::vector<unsigned char> otherBytes = MakeImage(0x1000, "");
    WriteFile(other, otherBytes);
    FILE* stream = platform::OpenStream(measured.c_str(), "rb+");
    ASSERT_NE(stream, nullptr);

    EXPECT_EQ(ExpandROM(stream, other.c_str(), ExpandedSizeLimit), ExpandFailed);

    EXPECT_EQ(stream, nullptr);
    EXPECT_EQ(ReadFile(other), otherBytes);
}

} // namespace
