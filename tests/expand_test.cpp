// What ExpandROM and the writes under it promise, which the command line cannot show.

#include "expand.h"
#include "platform.h"
#include "images.h"
#include "run_tool.h"
#include "labels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// The fill goes through the stream already open and held, never through
// another open of the path, and the stream is left where the caller expects it.
LABEL_SUITE(ExpandROM, "unit");
TEST(ExpandROM, WritesThroughTheStreamItIsGiven)
{
    const ImageFile image(0x300200, Mother2Title);
    const std::string& rom = image.path;
    const std::string moved = image.dir.Path("moved.smc");
    FILE* stream = platform::OpenStream(rom.c_str());
    ASSERT_NE(stream, nullptr);
    // Whatever the path names by now is not the file opened.
    ASSERT_EQ(std::rename(rom.c_str(), moved.c_str()), 0);
    WriteFile(rom, {1, 2, 3});

    ASSERT_EQ(ExpandROM(stream, ExpandedSizeLimit), Expanded);

    EXPECT_EQ(std::ftell(stream), 0);
    EXPECT_EQ(IsCorrectRom(stream), Mother2);
    EXPECT_EQ(FileSize(stream), 0x400200);
    EXPECT_EQ(std::fclose(stream), 0);
    EXPECT_EQ(ReadFile(rom), (std::vector<unsigned char>{1, 2, 3}));
    EXPECT_EQ(FirstWrongByte(image.bytes, ReadFile(moved)), -1);
}

TEST(ExpandROM, LeavesAFullSizeStreamAsItWas)
{
    const ImageFile rom(0x4001FF, Mother2Title);
    FILE* stream = platform::OpenStream(rom.path.c_str());
    ASSERT_NE(stream, nullptr);

    EXPECT_EQ(ExpandROM(stream, ExpandedSizeLimit), NotExpanded);

    EXPECT_EQ(std::ftell(stream), 0x4001FF);
    EXPECT_EQ(std::fclose(stream), 0);
}

} // namespace
