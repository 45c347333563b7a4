// What ExpandROM promises its caller about the stream handle, which the
// command line cannot show.

#include "expand.h"
#include "platform.h"
#include "images.h"
#include "run_tool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <thread>
#include <vector>

#include <pthread.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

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

// Writes to a pipe, a socket or a network file can stop part way. The next
// write must go on from the very byte where the last one stopped: on a local
// file that is always a page boundary, so a socket with a small buffer, a
// slow reader and a timer that breaks into the writes stand in for them.
TEST(WriteRepeated, GoesOnFromTheByteWhereAShortWriteStopped)
{
    int ends[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
    const int small = 4096;
    setsockopt(ends[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    // A chunk whose every byte tells where in it it is, and a length that
    // ends part way through a copy.
    std::vector<unsigned char> chunk(1000);
    for (std::size_t i = 0; i < chunk.size(); ++i)
        chunk[i] = static_cast<unsigned char>(i * 7 % 251);
    const std::uint64_t length = 3 * 1024 * 1024 + 333;

    // The timer's signal goes to the writer only.
    sigset_t alarm;
    sigemptyset(&alarm);
    sigaddset(&alarm, SIGALRM);
    pthread_sigmask(SIG_BLOCK, &alarm, nullptr);
    std::vector<unsigned char> received;
    std::thread reader([&] {
        unsigned char buffer[1500];
        for (ssize_t n; (n = read(ends[1], buffer, sizeof buffer)) > 0;)
            received.insert(received.end(), buffer, buffer + n);
    });
    pthread_sigmask(SIG_UNBLOCK, &alarm, nullptr);
    static std::atomic<int> interruptions = 0;
    struct sigaction onAlarm {};
    onAlarm.sa_handler = [](int) { ++interruptions; };
    // No SA_RESTART: an interrupted write returns what it wrote so far.
    ASSERT_EQ(sigaction(SIGALRM, &onAlarm, nullptr), 0);
    const itimerval every{{0, 200}, {0, 200}};
    setitimer(ITIMER_REAL, &every, nullptr);

    FILE* stream = fdopen(ends[0], "wb");
    ASSERT_NE(stream, nullptr);
    setvbuf(stream, nullptr, _IONBF, 0);
    const bool written = platform::WriteRepeated(stream, chunk.data(), chunk.size(), length);

    const itimerval stop{};
    setitimer(ITIMER_REAL, &stop, nullptr);
    signal(SIGALRM, SIG_DFL);
    fclose(stream);
    reader.join();
    close(ends[1]);

    EXPECT_TRUE(written);
    EXPECT_GT(interruptions, 0);
    ASSERT_EQ(received.size(), length);
    for (std::uint64_t i = 0; i < length; ++i) {
        if (received[i] != chunk[i % chunk.size()]) {
            ADD_FAILURE() << "wrong byte at " << i;
            break;
        }
    }
}

} // namespace
