// Other runs on the same image, signals, and a run killed outright, while the
// tool grows it: the image ends exactly as one run leaves it, or as it was.

#include "images.h"
#include "run_tool.h"
#include "labels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const std::string FullLines = Mother2Lines + "4194816 bytes\n";
constexpr std::uint64_t UsualSize = 0x300200;
constexpr std::uint64_t ExpandedSize = 0x400200;

// The tool under strace, each of its writes to `images` held for a while
// (`when`: which of them, in strace's terms; empty for all).
RunOptions HeldWrites(const std::vector<std::string>& images, const std::string& hold, const std::string& when = "")
{
    RunOptions options;
    options.wrapper = {"strace", "-f", "-qq", "-o", "/dev/null"};
    for (const std::string& image : images) {
        options.wrapper.push_back("-P");
        options.wrapper.push_back(image);
    }
    const std::string calls = "write,writev,pwrite64,pwritev";
    options.wrapper.insert(options.wrapper.end(), {"-e", "trace=" + calls, "-e",
                                                   "inject=" + calls + ":" + hold + (when.empty() ? "" : ":when=" + when), "--"});
    options.environment = {NoLeakCheck};
    return options;
}

// False while another open file holds the lock on `path`.
bool LockIsFree(const std::string& path)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    const bool free = fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0;
    if (fd >= 0)
        close(fd);
    return free;
}

bool ExpandedFrom(const std::vector<unsigned char>& before, const std::string& path)
{
    const std::vector<unsigned char> after = ReadFile(path);
    return after.size() == ExpandedSizeOf(before.size()) && FirstWrongByte(before, after) == -1;
}

// Every write to `images` held up, before it (`delay_enter`) or after it
// (`delay_exit`), so that the whole fill takes about `milliseconds`: the
// first block's last byte, then the Windows build writes the fill in 16
// pieces, the others in one.
RunOptions SlowAppends(const std::vector<std::string>& images, int milliseconds, const std::string& where = "delay_enter")
{
    const int each = milliseconds * 1000 / (ToolIsWindowsBuild() ? 17 : 2);
    return HeldWrites(images, where + "=" + std::to_string(each));
}

class OneRunAtATime : public testing::Test {
protected:
    void SetUp() override
    {
        if (!HaveStrace())
            GTEST_SKIP() << "needs strace, to slow the tool's writes down";
        WriteFile(rom, before);
        std::filesystem::create_hard_link(rom, hardLink);
        std::filesystem::create_symlink(rom, symbolicLink);
    }

    TempDir dir;
    const std::string rom = dir.Path("rom.smc");
    const std::string hardLink = dir.Path("hard.smc");
    const std::string symbolicLink = dir.Path("soft.smc");
    const std::vector<unsigned char> before = MakeImage(UsualSize, Mother2Title);
};

// A second drop on the icon, `make -j`, two terminals: every run grows the
// image only if it still needs it, and each says what it finds.
TEST_F(OneRunAtATime, RunsStartedTogetherGrowTheImageOnce)
{
    // Long enough for every run to start while the first is still writing.
    const RunOptions slow = SlowAppends({rom, hardLink}, 300);
    std::vector<std::unique_ptr<ToolRun>> runs;
    for (const std::string& path : {rom, rom, hardLink, symbolicLink})
        runs.push_back(std::make_unique<ToolRun>(std::vector<std::string>{path}, slow));

    for (std::size_t i = 0; i < runs.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(EndedWith(runs[i]->Wait(), FullLines, 0));
    }
    EXPECT_EQ(SizeOf(rom), ExpandedSize);
    EXPECT_TRUE(ExpandedFrom(before, rom));
}

TEST_F(OneRunAtATime, ARunStartedDuringAnAppendWaitsForIt)
{
    ToolRun first({rom}, SlowAppends({rom}, 500));
    // The first run is inside its fill once the image has grown.
    ASSERT_TRUE(WaitUntil([&] { return SizeOf(rom) > UsualSize; }));

    EXPECT_TRUE(EndedWith(RunTool({hardLink}), FullLines, 0));
    EXPECT_TRUE(EndedWith(first.Wait(), FullLines, 0));
    EXPECT_EQ(SizeOf(rom), ExpandedSize);
    EXPECT_TRUE(ExpandedFrom(before, rom));
}

// Any program may hold the file with flock: the run waits for it, and says
// so where a person is watching: on standard error, when that is a terminal,
// never in the report.
LABEL_CASE(OneRunAtATime, AWaitForAnotherProgramIsAnnouncedOnATerminalOnly, "not-windows");
TEST_F(OneRunAtATime, AWaitForAnotherProgramIsAnnouncedOnATerminalOnly)
{
    if (ToolIsWindowsBuild())
        GTEST_SKIP() << "Wine's file locks are its own, not flock's";
    const std::string waitLine = "tovrast: waiting for another program to finish with " + rom + " (Ctrl-C leaves it unchanged)\n";
    const struct {
        const char* name;
        std::vector<int> onTerminal;
        std::string terminal, out;
    } cases[] = {
        {"all three on a terminal", {0, 1, 2}, waitLine + FullLines, ""},
        {"standard error alone on a terminal", {2}, waitLine, FullLines},
        {"standard output alone on a terminal", {1}, FullLines, ""},
        {"no terminal", {}, "", FullLines},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(rom, before);
        const int held = open(rom.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_EQ(flock(held, LOCK_EX), 0);
        RunOptions options;
        options.onTerminal = c.onTerminal;
        ToolRun run({rom}, options);
        // Time to reach the lock and wait there.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_EQ(SizeOf(rom), UsualSize);
        close(held);
        const RunResult result = run.Wait();

        EXPECT_EQ(result.terminal, c.terminal);
        EXPECT_TRUE(EndedWith(result, c.out, 0));
        EXPECT_TRUE(ExpandedFrom(before, rom));
    }
}

// The same with another run of the tool holding the image, as under Wine,
// whose locks are its own: standard error alone on a terminal (a console on
// Windows), then standard output alone.
TEST_F(OneRunAtATime, AWaitForAnotherRunIsAnnouncedOnATerminalOnly)
{
    const std::string waitLine = "tovrast: waiting for another program to finish with " + hardLink + " (Ctrl-C leaves it unchanged)\n";
    const struct {
        int onTerminal;
        std::string terminal, out;
    } cases[] = {
        {2, waitLine, FullLines},
        {1, FullLines, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.onTerminal == 2 ? "standard error on a terminal" : "standard output on a terminal");
        WriteFile(rom, before);
        ToolRun first({rom}, SlowAppends({rom}, 1500));
        ASSERT_TRUE(WaitUntil([&] { return SizeOf(rom) > UsualSize; }));
        RunOptions options;
        options.onTerminal = {c.onTerminal};

        const RunResult second = RunTool({hardLink}, options);

        EXPECT_EQ(second.terminal, c.terminal);
        EXPECT_TRUE(EndedWith(second, c.out, 0));
        EXPECT_TRUE(EndedWith(first.Wait(), FullLines, 0));
        EXPECT_TRUE(ExpandedFrom(before, rom));
    }
}

// The path names something else once the image is open, or another program
// writes to the image between the look before the report and the fill (a
// program that ignores the lock, or a file system without locks): the fill
// goes only to the file opened, and only as that file was looked at.
LABEL_CASE(ThePathChanges, NothingIsWrittenToWhatItNamesNow, "not-windows");
TEST(ThePathChanges, NothingIsWrittenToWhatItNamesNow)
{
    if (ToolIsWindowsBuild())
        GTEST_SKIP() << "strace would hold Wine's calls, not the tool's";
    if (!HaveStrace())
        GTEST_SKIP() << "needs strace, to hold the tool between its calls";
    enum Change { Grown, GrownByALine, Overwritten, Replaced, Fifo, GrownDuring };
    enum Waiting { Nobody, Reader, Writer };
    // Where the tool is stopped (strace sends it SIGSTOP as it makes the call,
    // which takes effect once the call is done) until the change is made:
    // once it holds the lock; once the report's first line is out, before it
    // looks again; once the fill is written, as it settles it, before it
    // measures. Or the change is made before the run starts.
    const std::string beforeTheRun = "";
    const std::string locked = "flock";
    // musl writes lines with writev, glibc with write.
    const std::string reported = "write,writev";
    const std::string settling = "dup";
    const std::string changed =
        "tovrast: %s changed while it was being read (another program wrote to it, or standard output is that file by another route); it was not expanded\n";
    const struct {
        const char* name;
        std::string hold;
        Change change;
        Waiting waiting = Nobody; // at the FIFO's other end, who must go on waiting
    } cases[] = {
        {"grown after the report", reported, Grown},
        // As long as the report, but other bytes: another program's, to keep.
        {"grown by the report's length after the report", reported, GrownByALine},
        {"written over after the report", reported, Overwritten},
        {"replaced once open", locked, Replaced},
        {"grown by another program during the fill", settling, GrownDuring},
        {"a FIFO in its place once open", locked, Fifo, Reader},
        // Merely opening a FIFO releases whoever waits at its other end.
        {"a FIFO with a reader, before the first open", beforeTheRun, Fifo, Reader},
        {"a FIFO with a writer, before the first open", beforeTheRun, Fifo, Writer},
    };
    const std::vector<unsigned char> before = MakeImage(0x300231, Mother2Title);
    // As long, so that only which file it is tells it apart.
    const std::vector<unsigned char> other = MakeImage(before.size(), "");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string rom = dir.Path("rom.smc");
        const std::string kept = dir.Path("kept.smc");
        const std::string trace = dir.Path("trace");
        WriteFile(rom, before);
        // Written long ago, so that any write now gives it another time.
        std::filesystem::last_write_time(rom, std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
        std::filesystem::create_hard_link(rom, kept);

        std::vector<unsigned char> expected = before;
        std::unique_ptr<FifoWaiter> waiter;
        const auto change = [&] {
            if (c.change == Grown) {
                expected.push_back('!');
                WriteFile(kept, expected);
            } else if (c.change == GrownByALine) {
                expected.insert(expected.end(), Mother2Lines.size(), '!');
                WriteFile(kept, expected);
            } else if (c.change == GrownDuring) {
                expected = ReadFile(kept);
                expected.push_back('!');
                WriteFile(kept, expected);
            } else if (c.change == Overwritten) {
                expected[0] ^= 0xFF;
                WriteFile(kept, expected);
            } else {
                std::filesystem::remove(rom);
                if (c.change == Fifo)
                    ASSERT_EQ(mkfifo(rom.c_str(), 0600), 0);
                else
                    WriteFile(rom, other);
            }
            if (c.waiting != Nobody)
                waiter = std::make_unique<FifoWaiter>(rom, c.waiting == Writer);
        };

        RunOptions options;
        if (!c.hold.empty()) {
            // Calls on the image are counted alone, so that a C library's own do not count.
            options.wrapper = {"strace", "-qq", "-o", trace, "-e", "trace=" + c.hold, "-e", "signal=SIGSTOP", "-e", "inject=" + c.hold + ":signal=SIGSTOP:when=1", "--"};
            if (c.hold != reported)
                options.wrapper.insert(options.wrapper.begin() + 1, {"-P", rom});
            options.environment = {NoLeakCheck};
        } else {
            change();
        }
        ToolRun run({rom}, options);
        const std::uint64_t expanded = ExpandedSizeOf(before.size());
        if (!c.hold.empty()) {
            const int tool = run.ToolProcess();
            ASSERT_NE(tool, 0);
            // Stopped by the tracer, where it was held: a second descriptor on
            // the file can be seen before that under qemu-user. It goes on
            // once sent SIGCONT (which drops a stop still to come).
            ASSERT_TRUE(WaitUntil([&] {
                if (!Stopped(trace))
                    return false;
                if (c.hold == reported)
                    return !run.OutputSoFar().empty();
                return c.hold == settling ? DescriptorsOn(tool, rom) == 2 : !LockIsFree(rom);
            }, 60));
            change();
            kill(tool, SIGCONT);
        }
        const RunResult result = run.Wait();

        EXPECT_FALSE(result.timedOut);
        if (c.hold == beforeTheRun) {
            EXPECT_EQ(result.out, "Unable to open " + rom + "!\n");
            EXPECT_EQ(result.status, 255);
        } else if (c.hold == reported) {
            char line[512];
            std::snprintf(line, sizeof line, changed.c_str(), rom.c_str());
            EXPECT_TRUE(EndedWith(result, Mother2Lines, 255, line));
            EXPECT_EQ(ReadFile(kept), expected);
        } else if (c.hold == settling) {
            EXPECT_TRUE(EndedWith(result, Mother2Lines + "Unable to expand " + rom + "!\n", 255,
                                  "tovrast: " + rom + " was written to by another program at the same time: it is now " +
                                      std::to_string(expanded + 1) + " bytes long\n"));
            EXPECT_EQ(ReadFile(kept), expected);
        } else {
            // The file opened is the one expanded, wherever its name went.
            EXPECT_TRUE(EndedWith(result, Mother2Lines + SizeLine(ExpandedSizeOf(before.size())), 0));
            EXPECT_TRUE(ExpandedFrom(before, kept));
        }
        if (c.change == Replaced) {
            EXPECT_EQ(ReadFile(rom), other);
        }
        if (waiter != nullptr) {
            EXPECT_FALSE(waiter->Released()) << "the run opened the FIFO";
            EXPECT_EQ(waiter->Meet(), "data");
        }
    }
}

// Ctrl-C, kill, a closed terminal, Ctrl-\ or any other signal while the fill
// is going out: the run still ends as stopped, but only once the image is whole.
LABEL_CASE(Interrupts, AStoppedRunLeavesAWholeImage, "not-windows");
TEST(Interrupts, AStoppedRunLeavesAWholeImage)
{
    if (ToolIsWindowsBuild())
        GTEST_SKIP() << "Wine ends the process itself on these signals; Ctrl-C in a console is tested apart";
    if (!HaveStrace())
        GTEST_SKIP() << "needs strace, to hold the tool part way through its writes";
    // The smallest image the tool grows takes the most fill, in several writes.
    const std::uint64_t size = 0x101CF;
    const std::vector<unsigned char> before = MakeImage(size, Mother2Title);
    // qemu-user hands a real-time signal on two numbers lower (it keeps the
    // lowest for itself): sent two higher, the tool gets the same one.
    const int shift = ToolIsEmulated() ? 2 : 0;
    const int realTime = SIGRTMIN + 2 + shift;
    // Those a user sends, and those that timers, pipes and programs send.
    // 32 to 34 are those the C libraries keep for themselves (glibc 32 and 33,
    // musl all three), which their own calls would leave unheld.
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGALRM, SIGPIPE, realTime, 32 + shift, 33 + shift, 34 + shift}) {
        // Held after the first write to the image (the first block's last
        // byte), and after a later one (two MiB of fill in).
        const struct {
            int held;
            std::uint64_t grown;
        } points[] = {{1, 0x100}, {3, 0x200000}};
        for (const auto& [held, grown] : points) {
            SCOPED_TRACE(std::string(strsignal(signal)) + ", held after write " + std::to_string(held));
            TempDir dir;
            const std::string rom = dir.Path("rom.smc");
            WriteFile(rom, before);

            ToolRun run({rom}, HeldWrites({rom}, "delay_exit=300000", std::to_string(held)));
            const int tool = run.ToolProcess();
            const std::uint64_t reached = size + grown;
            ASSERT_TRUE(WaitUntil([&] { return SizeOf(rom) >= reached; }));
            ASSERT_NE(tool, 0);
            kill(tool, signal);
            const RunResult result = run.Wait();

            // strace passes on a signal that it cannot end itself with (its C
            // library's own) as the status 128 + N.
            EXPECT_EQ(result.signal != 0 ? result.signal : result.status - 128, signal);
            EXPECT_EQ(result.out, Mother2Lines);
            EXPECT_TRUE(ExpandedFrom(before, rom)) << "left at " << SizeOf(rom) << " bytes";
        }
    }
}

// Ctrl-C typed into the tool's own terminal, or its console window on
// Windows, while the fill goes out slowly.
TEST(Interrupts, CtrlCInItsTerminalWaitsForAWholeImage)
{
    if (!HaveStrace())
        GTEST_SKIP() << "needs strace, to slow the tool's writes down";
    TempDir dir;
    const std::string rom = dir.Path("rom.smc");
    // Natively the smallest image, whose fill takes several writes.
    const std::uint64_t size = ToolIsWindowsBuild() ? UsualSize : 0x101CF;
    const std::vector<unsigned char> before = MakeImage(size, Mother2Title);
    WriteFile(rom, before);

    // With -o and a command, strace itself ignores the Ctrl-C.
    std::vector<std::string> command = SlowAppends({rom}, 800, "delay_exit").wrapper;
    command.insert(command.end(), ToolCommand().begin(), ToolCommand().end());
    command.push_back(rom);
    TerminalRun run(command);
    // Typed once the first write is in and held.
    ASSERT_TRUE(WaitUntil([&] { return SizeOf(rom) > size; })) << run.Shown();
    run.Type("\x03");
    const int status = run.Wait();

    EXPECT_EQ(run.Shown().find("bytes"), std::string::npos) << run.Shown();
    EXPECT_TRUE(ExpandedFrom(before, rom)) << "left at " << SizeOf(rom) << " bytes";
    // Ended as Ctrl-C ends a Windows program, STATUS_CONTROL_C_EXIT, of
    // which Wine keeps the low byte (a run it ends itself gives 0).
    if (ToolIsWindowsBuild())
        EXPECT_EQ(status, 0xC000013A & 0xFF);
    else
        EXPECT_EQ(run.Signal(), SIGINT);
}

// A file size limit reached part way ends the run as it would end any
// program, but the image is put back first.
LABEL_CASE(Interrupts, AFileSizeLimitEndsTheRunWithTheImageAsItWas, "not-windows");
TEST(Interrupts, AFileSizeLimitEndsTheRunWithTheImageAsItWas)
{
    if (ToolIsWindowsBuild())
        GTEST_SKIP() << "Wine ends the process itself on the signal; Windows has no file size limit";
    const ImageFile rom(UsualSize, Mother2Title);

    RunOptions options;
    options.fileSizeLimit = UsualSize + 0x30000 + 77;
    options.ignoreFileSizeSignal = false;
    const RunResult run = RunTool({rom.path}, options);

    EXPECT_EQ(run.signal, SIGXFSZ);
    EXPECT_EQ(run.out, Mother2Lines);
    EXPECT_EQ(ReadFile(rom.path), rom.bytes);
}

// A run killed outright, a power cut or a full disk leaves the old bytes and
// fill behind it, most often whole blocks, and a block cut short where the
// file system split a write inside one: one more run finishes the job exactly.
TEST(Interrupts, ARunAfterAKilledOneFinishesTheImage)
{
    // The usual size, and one whose blocks do not meet the file's pages.
    for (const std::uint64_t size : {UsualSize, std::uint64_t{0x300231}}) {
        const std::vector<unsigned char> before = MakeImage(size, Mother2Title);
        TempDir dir;
        const std::string whole = dir.Write("whole.smc", before);
        const std::string fullLines = Mother2Lines + SizeLine(ExpandedSizeOf(size));
        ASSERT_TRUE(EndedWith(RunTool({whole}), fullLines, 0));
        const std::vector<unsigned char> expanded = ReadFile(whole);

        // Whole blocks, then a block cut short by a byte, by most of it, and the
        // last block cut short past the size limit.
        const std::uint64_t lastBlock = ExpandedSizeOf(size) - size - 256;
        for (const std::uint64_t kept : {std::uint64_t{256}, std::uint64_t{255 * 256}, std::uint64_t{2049 * 256 + 1}, std::uint64_t{4095 * 256 + 255},
                                         lastBlock + 200, lastBlock + 255}) {
            SCOPED_TRACE(std::to_string(size) + " bytes, then " + std::to_string(kept) + " of fill");
            const std::string rom = dir.Write("cut.smc", std::vector<unsigned char>(expanded.begin(), expanded.begin() + static_cast<long>(size + kept)));

            EXPECT_TRUE(EndedWith(RunTool({rom}), fullLines, 0));
            EXPECT_EQ(ReadFile(rom), expanded);
        }
    }
}

// The other side of the above: an image whose own last bytes only look like
// fill cut short is no such thing, and is expanded from its end as it is.
TEST(Interrupts, AnEndThatOnlyLooksLikeFillIsLeftAsItIs)
{
    std::vector<unsigned char> block(256, 0);
    block.back() = 0x02;
    const struct {
        const char* name;
        std::vector<unsigned char> tail;
    } cases[] = {
        {"a block, then a block's worth of zeros", [&] {
             std::vector<unsigned char> tail = block;
             tail.resize(512, 0);
             return tail;
         }()},
        {"zeros, 0x03, then zeros", [&] {
             std::vector<unsigned char> tail = block;
             tail.back() = 0x03;
             tail.resize(356, 0);
             return tail;
         }()},
        {"zeros, without a block before them", std::vector<unsigned char>(100, 0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<unsigned char> before = MakeImage(UsualSize - c.tail.size(), Mother2Title);
        before.insert(before.end(), c.tail.begin(), c.tail.end());
        const ImageFile rom(before);

        EXPECT_TRUE(EndedWith(RunTool({rom.path}), FullLines, 0));
        const std::vector<unsigned char> after = ReadFile(rom.path);
        EXPECT_EQ(after.size(), ExpandedSize);
        EXPECT_EQ(FirstWrongByte(before, after), -1);
    }
}

} // namespace
