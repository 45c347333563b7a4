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

// The pattern goes to the offset asked for, from the byte of the chunk asked
// for, across the copies of the chunk and the calls that each take 16 of them.
LABEL_SUITE(WriteRepeated, "unit");
TEST(WriteRepeated, WritesThePatternAtItsPlace)
{
    std::vector<unsigned char> chunk(1000);
    for (std::size_t i = 0; i < chunk.size(); ++i)
        chunk[i] = static_cast<unsigned char>(i * 7 % 251);
    const struct {
        std::int64_t offset;
        std::size_t from;
        std::uint64_t length;
    } cases[] = {{0, 0, 1}, {100, 999, 2}, {5000, 0, 16 * 1000}, {5000, 0, 16 * 1000 + 1}, {70, 333, 3 * 1024 * 1024 + 333}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.offset) + " " + std::to_string(c.from) + " " + std::to_string(c.length));
        const ImageFile file(200, "");
        const std::vector<unsigned char>& before = file.bytes;
        FILE* stream = platform::OpenStream(file.path.c_str());
        ASSERT_NE(stream, nullptr);

        EXPECT_TRUE(platform::WriteRepeated(stream, c.offset, chunk.data(), chunk.size(), c.from, c.length));
        std::fclose(stream);

        const std::vector<unsigned char> after = ReadFile(file.path);
        const std::uint64_t end = static_cast<std::uint64_t>(c.offset) + c.length;
        ASSERT_EQ(after.size(), std::max<std::uint64_t>(end, before.size()));
        for (std::uint64_t i = 0; i < after.size(); ++i) {
            const bool written = i >= static_cast<std::uint64_t>(c.offset) && i < end;
            const unsigned char expected = written ? chunk[(c.from + i - static_cast<std::uint64_t>(c.offset)) % chunk.size()]
                                           : i < before.size() ? before[i] : 0;
            if (after[i] != expected) {
                ADD_FAILURE() << "wrong byte at " << i;
                break;
            }
        }
    }
}

} // namespace
