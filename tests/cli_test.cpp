// The tool driven from its command line: output, exit status and the file's bytes.

#include "images.h"
#include "run_tool.h"
#include "labels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <csignal>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const std::string UsageLines = "Usage: tovrast <romname>\n"
                               "If you're using Windows, drag the ROM onto this program's icon.\n";

const std::string Missing = "No such file or directory";
const std::string NoFile = "is a FIFO, a device or a socket";

// The report's one line, and the reason on standard error.
testing::AssertionResult Refused(const RunResult& run, const std::string& path, const std::string& reason)
{
    return EndedWith(run, "Unable to open " + path + "!\n", 255, "tovrast: " + path + ": " + reason + "\n");
}

struct ImageCase {
    const char* name;
    std::string title;
    std::uint64_t titleOffset;
    std::uint64_t size;
    std::string lines; // what comes before the size line
    std::uint64_t finalSize;
};

void PrintTo(const ImageCase& c, std::ostream* os) { *os << c.name; }

std::string CaseName(const testing::TestParamInfo<ImageCase>& info) { return info.param.name; }

class ImageTest : public testing::TestWithParam<ImageCase> {};

TEST_P(ImageTest, PrintsKindAndSizeAndLeavesTheRightBytes)
{
    const ImageCase& c = GetParam();
    const ImageFile rom(c.size, c.title, c.titleOffset);

    EXPECT_TRUE(EndedWith(RunTool({rom.path}), c.lines + SizeLine(c.finalSize), 0));
    const std::vector<unsigned char> after = ReadFile(rom.path);
    EXPECT_EQ(after.size(), c.finalSize);
    EXPECT_EQ(FirstWrongByte(rom.bytes, after), -1);
}

// Sizes around the limit, 0x4001FF; blocks are laid from the old end of the file.
INSTANTIATE_TEST_SUITE_P(Sizes, ImageTest,
                         testing::Values(
                             // The usual headered 3 MiB image grows by 4,096 blocks to 0x400200.
                             ImageCase{"Mother2From3MiB", Mother2Title, TitleOffset, 0x300200, Mother2Lines, 0x400200},
                             ImageCase{"EarthBoundFrom3MiB", EarthBoundTitle, TitleOffset, 0x300200, EarthBoundLines, 0x400200},
                             ImageCase{"BadDumpFrom3MiB", BadDumpTitle, TitleOffset, 0x300200, BadDumpLines, 0x400200},
                             // Ends exactly on the limit: no further block.
                             ImageCase{"EndsOnTheLimit", Mother2Title, TitleOffset, 0x3001FF, Mother2Lines, 0x4001FF},
                             ImageCase{"OneBlockShort", Mother2Title, TitleOffset, 0x400100, Mother2Lines, 0x400200},
                             ImageCase{"OneByteShort", Mother2Title, TitleOffset, 0x4001FE, Mother2Lines, 0x4002FE},
                             ImageCase{"AtTheLimit", Mother2Title, TitleOffset, 0x4001FF, Mother2Lines, 0x4001FF},
                             ImageCase{"AlreadyExpanded", EarthBoundTitle, TitleOffset, 0x400200, EarthBoundLines, 0x400200},
                             ImageCase{"AlreadyExpandedBadDump", BadDumpTitle, TitleOffset, 0x400200, BadDumpLines, 0x400200},
                             ImageCase{"LargerThanTheLimit", Mother2Title, TitleOffset, 0x600200, Mother2Lines, 0x600200},
                             // The smallest file whose title can be read: 16,129 blocks.
                             ImageCase{"SmallestRecognised", EarthBoundTitle, TitleOffset, 0x101CF, EarthBoundLines, 65999 + 16129 * 256}),
                         CaseName);

// Only the 15 bytes at 0x101C0 count, exactly and case-sensitively.
INSTANTIATE_TEST_SUITE_P(Titles, ImageTest,
                         testing::Values(
                             ImageCase{"BadDumpWithMoreTitleBytes", BadDumpTitle + "XYZ!\x01", TitleOffset, 0x300200, BadDumpLines, 0x400200},
                             ImageCase{"EmptyFile", "", TitleOffset, 0, UnknownLine, 0},
                             ImageCase{"HundredBytes", "", TitleOffset, 100, UnknownLine, 100},
                             // The file ends inside the title; the missing byte reads as 0xFF.
                             ImageCase{"CutInsideTheTitle", EarthBoundTitle, TitleOffset, 0x101CE, UnknownLine, 0x101CE},
                             // Missing bytes are not spaces either.
                             ImageCase{"CutInsideTheTrailingSpaces", Mother2Title, TitleOffset, 0x101CA, UnknownLine, 0x101CA},
                             ImageCase{"LowerCase", "earth bound (j)", TitleOffset, 0x300200, UnknownLine, 0x300200},
                             ImageCase{"ZeroAfterTheLastLetter", std::string("EARTH BOUND\0ABC", 15), TitleOffset, 0x300200, UnknownLine, 0x300200},
                             ImageCase{"LastByteDiffers", "MOTHER-2      X", TitleOffset, 0x300200, UnknownLine, 0x300200},
                             // No 512-byte header in front: the title sits at 0xFFC0.
                             ImageCase{"Headerless", EarthBoundTitle, 0xFFC0, 0x300000, UnknownLine, 0x300000},
                             ImageCase{"OneByteLate", Mother2Title, TitleOffset + 1, 0x300200, UnknownLine, 0x300200}),
                         CaseName);

TEST(CommandLine, NoArgumentPrintsUsage)
{
    EXPECT_TRUE(EndedWith(RunTool({}), UsageLines, 255));
}

TEST(CommandLine, OnlyTheFirstArgumentIsUsed)
{
    const ImageFile first(0x300200, Mother2Title);
    const std::string second = first.dir.Write("second.smc", first.bytes);

    EXPECT_TRUE(EndedWith(RunTool({first.path, second, "--help"}), Mother2Lines + SizeLine(0x400200), 0));
    EXPECT_EQ(SizeOf(first.path), 0x400200u);
    EXPECT_EQ(ReadFile(second), first.bytes);
}

// Names in any script, and paths past Windows's old limit of 260 characters,
// as dropped on the icon or typed: the file opens, and the path prints as given.
TEST(CommandLine, NamesInOtherScriptsAndLongPaths)
{
    TempDir dir;
    const std::string deep = dir.Path(std::string(120, 'a') + "/" + std::string(120, 'b'));
    std::filesystem::create_directories(deep);
    struct Case {
        std::string rom;
        std::string missing;
        std::string given = rom; // the name on the command line
        std::string form = "";   // the start of the name Windows is asked to open, where that is shown
    };
    std::vector<Case> cases = {
        {dir.Path("マザー2 (日本).smc"), dir.Path("ない.smc")},
        {deep + "/" + std::string(40, 'c') + ".smc", deep + "/" + std::string(40, 'd') + ".smc"},
    };
    // Windows opens such a path only in its \\?\ form, and one on a network
    // share in its \\?\UNC\ form; Wine, whose trace shows the form, opens
    // both, and tests/wine shares its / as \\tovrast\z.
    if (ToolIsWindowsBuild() && ToolIsEmulated()) {
        cases[1].form = "\\\\?\\Z:\\";
        std::string shared = "\\\\tovrast\\z" + deep + "/" + std::string(40, 'e') + ".smc";
        std::replace(shared.begin(), shared.end(), '/', '\\');
        cases.push_back({deep + "/" + std::string(40, 'e') + ".smc", deep + "/" + std::string(40, 'f') + ".smc", shared, "\\\\?\\UNC\\tovrast\\z\\"});
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.given);
        const std::vector<unsigned char> before = MakeImage(0x300200, Mother2Title);
        WriteFile(c.rom, before);

        RunOptions options;
        if (!c.form.empty())
            options.environment = {"TOVRAST_WINEDEBUG=+file"};
        const RunResult run = RunTool({c.given}, options);
        // Wine's trace, where asked for, is all of standard error.
        EXPECT_TRUE(EndedWith(run, Mother2Lines + SizeLine(0x400200), 0, c.form.empty() ? "" : run.err));
        EXPECT_EQ(FirstWrongByte(before, ReadFile(c.rom)), -1);
        EXPECT_EQ(SizeOf(c.rom), 0x400200u);
        if (!c.form.empty()) {
            // Wine writes each backslash twice.
            std::string traced;
            for (const char x : c.form)
                traced += x == '\\' ? "\\\\" : std::string(1, x);
            EXPECT_NE(run.err.find("CreateFileW L\"" + traced), std::string::npos) << run.err.substr(0, 4000);
        }

        EXPECT_TRUE(Refused(RunTool({c.missing}), c.missing, Missing));
    }
}

TEST(CommandLine, ExpandsThroughASymbolicLink)
{
    const ImageFile rom(0x300200, EarthBoundTitle);
    const std::string link = rom.dir.Path("link.smc");
    std::filesystem::create_symlink(rom.path, link);

    EXPECT_TRUE(EndedWith(RunTool({link}), EarthBoundLines + SizeLine(0x400200), 0));
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(FirstWrongByte(rom.bytes, ReadFile(rom.path)), -1);
    EXPECT_EQ(SizeOf(rom.path), 0x400200u);
}

TEST(CommandLine, RefusesWhatIsNotARegularFile)
{
    TempDir dir;
    const std::string directory = dir.Path("dir.smc");
    std::filesystem::create_directory(directory);
    const std::string linkToDirectory = dir.Path("dirlink.smc");
    std::filesystem::create_directory_symlink(directory, linkToDirectory);
    const std::string dangling = dir.Path("dangling.smc");
    std::filesystem::create_symlink(dir.Path("gone.smc"), dangling);

    const struct {
        std::string path, reason;
    } cases[] = {
        {dir.Path("missing.smc"), Missing},
        {directory, "Is a directory"},
        {linkToDirectory, "Is a directory"},
        {dangling, Missing},
        {dir.Path("missing/rom.smc"), Missing},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_TRUE(Refused(RunTool({c.path}), c.path, c.reason));
    }
}

// Opening a FIFO releases whoever waits at its other end, and opening a
// device can act on it: neither is opened at all.
TEST(CommandLine, RefusesFifosWithoutOpeningThem)
{
    TempDir dir;
    const std::string fifo = dir.Path("fifo.smc");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    RunOptions options;
    options.timeoutSeconds = 10;

    // Someone waiting to write, then someone waiting to read: each is still
    // waiting after the run, and then gets exactly what the other side sends.
    for (const bool writer : {true, false}) {
        SCOPED_TRACE(writer ? "a writer waits" : "a reader waits");
        FifoWaiter waiting(fifo, writer);

        // Wine shows no FIFO to a Windows program at all.
        EXPECT_TRUE(Refused(RunTool({fifo}, options), fifo, ToolIsWindowsBuild() ? Missing : NoFile));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_FALSE(waiting.Released()) << "the run opened the FIFO";
        EXPECT_EQ(waiting.Meet(), "data");
    }
}

LABEL_CASE(CommandLine, RefusesDevicesWithoutOpeningThem, "not-windows");
TEST(CommandLine, RefusesDevicesWithoutOpeningThem)
{
    if (ToolIsWindowsBuild())
        GTEST_SKIP() << "Wine opens files in its server, a process strace does not follow";
    if (!HaveStrace())
        GTEST_SKIP() << "strace is not installed";
    TempDir dir;
    const std::string trace = dir.Path("trace");
    for (const std::string device : {"/dev/zero", "/dev/tty"}) {
        SCOPED_TRACE(device);
        RunOptions options;
        // -y: an open through a descriptor shows the device it reached.
        options.wrapper = {"strace", "-qq", "-y", "-o", trace, "-e", "trace=open,openat,openat2,creat", "--"};
        options.environment = {NoLeakCheck};
        EXPECT_TRUE(Refused(RunTool({device}, options), device, NoFile));
        // Taken by an open that only names it, and never opened.
        std::istringstream opens(ReadText(trace));
        for (std::string line; std::getline(opens, line);) {
            if (line.find(device) != std::string::npos) {
                EXPECT_NE(line.find("O_PATH"), std::string::npos) << line;
            }
        }
    }
}

// Windows opens a device for these names in any folder, whatever their
// extension, case and trailing dots, spaces or colon, and for \\.\ paths;
// opening a serial line or a printer port acts on it. Elsewhere they are
// files like any other.
TEST(CommandLine, RefusesWindowsDeviceNamesWithoutOpeningThem)
{
    TempDir dir;
    // A file on a drive by a device path, \\.\Z:\..., as any \\.\ path is refused.
    std::string dotted = "\\\\.\\Z:" + dir.Path("dotted.smc");
    std::replace(dotted.begin(), dotted.end(), '/', '\\');
    WriteFile(dir.Path("dotted.smc"), {'h', 'e', 'l', 'l', 'o'});
    const struct {
        std::string path;
        bool file;          // made, as a file of that name, where it is one
        std::string device; // as Wine's trace would name it
    } cases[] = {
        {"COM1", false, "com1"},
        {"\\\\.\\COM1", false, "com1"},
        {"\\\\?\\GLOBALROOT\\Device\\Null", false, "null"},
        {dir.Path("nul.txt"), true, "nul"},
        {dir.Path("Con .smc"), true, "con"},
        {dir.Path("lpt\u00b2.smc."), true, "lpt"},
        {dir.Path("COM\u00b9.smc"), true, "com"},
        {dir.Path("Lpt\u00b3"), true, "lpt"},
        {dotted, false, "dotted.smc"},
        {dir.Path("aux:"), true, "aux"},
        {"CONIN$", false, "conin$"},
        {dir.Path("conout$.smc"), true, "conout$"},
        {"Z:nul", false, "nul"},
        // Only those names: these are files everywhere.
        {dir.Path("COM0.smc"), true, ""},
        {dir.Path("CONX.smc"), true, ""},
        {dir.Path("nul2.txt"), true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        if (c.file)
            WriteFile(c.path, {'h', 'e', 'l', 'l', 'o'});
        RunOptions options;
        // Wine's own trace of the files the program opens or looks at, on standard error.
        options.environment = {"TOVRAST_WINEDEBUG=+file"};
        const RunResult run = RunTool({c.path}, options);
        // Wine's trace is on standard error too.
        const std::string traced = ToolIsWindowsBuild() ? run.err : "";
        if (c.file && c.device.empty()) {
            EXPECT_TRUE(EndedWith(run, UnknownLine + SizeLine(5), 0, traced));
            continue;
        }
        if (!ToolIsWindowsBuild()) {
            EXPECT_TRUE(c.file ? EndedWith(run, UnknownLine + SizeLine(5), 0) : Refused(run, c.path, Missing));
            continue;
        }
        EXPECT_TRUE(EndedWith(run, "Unable to open " + c.path + "!\n", 255, traced));
        EXPECT_NE(run.err.find("tovrast: " + c.path + ": is a Windows device name\n"), std::string::npos) << run.err.substr(0, 2000);
        std::istringstream trace(run.err);
        for (std::string line; std::getline(trace, line);) {
            std::transform(line.begin(), line.end(), line.begin(), [](unsigned char x) { return static_cast<char>(std::tolower(x)); });
            if (line.find("createfile") == std::string::npos && line.find("ntopenfile") == std::string::npos &&
                line.find("getfileattributes") == std::string::npos && line.find("get_dos_device") == std::string::npos)
                continue;
            // The name as a whole word of a path.
            for (std::size_t at = 0; (at = line.find(c.device, at)) != std::string::npos; ++at) {
                const std::size_t after = at + c.device.size();
                const bool word = at > 0 && std::string("\\/\"").find(line[at - 1]) != std::string::npos &&
                                  (after == line.size() || !std::isalnum(static_cast<unsigned char>(line[after])));
                EXPECT_FALSE(word) << line;
            }
        }
    }
}

LABEL_CASE(CommandLine, RefusesAReadOnlyFile, "not-windows");
TEST(CommandLine, RefusesAReadOnlyFile)
{
    if (ToolIsWindowsBuild())
        GTEST_SKIP() << "Wine cannot run as another user, and root may write a read-only file";
    if (geteuid() == 0 && !CanRunUnprivileged())
        GTEST_SKIP() << "root may write a read-only file and cannot switch users here";
    TempDir dir;
    if (const std::string closed = ClosedToOthers(dir.Path("")); CanRunUnprivileged() && !closed.empty())
        GTEST_SKIP() << "the unprivileged user cannot reach the test files: " << closed << " is closed to others";
    const std::vector<unsigned char> before = MakeImage(0x300200, Mother2Title);
    const std::string rom = dir.Write("rom.smc", before);
    chmod(rom.c_str(), 0444);
    const std::string writable = dir.Write("writable.smc", MakeImage(100, ""));
    chmod(writable.c_str(), 0666);

    RunOptions options;
    options.unprivileged = CanRunUnprivileged();
    // The same user opens a writable file, so the refusal is the file's mode.
    ASSERT_TRUE(EndedWith(RunTool({writable}, options), UnknownLine + SizeLine(100), 0));
    EXPECT_TRUE(Refused(RunTool({rom}, options), rom, "Permission denied"));
    EXPECT_EQ(ReadFile(rom), before);
}

// A file whose size says 0 and that cannot seek to its end, as many under
// /proc: every C library the tool is built with must say the same of it.
TEST(CommandLine, AFileThatCannotSeekToItsEndIsMeasuredAlike)
{
    EXPECT_TRUE(EndedWith(RunTool({"/proc/self/comm"}), UnknownLine + SizeLine(0), 0));
}

// Files of 4 GiB or more: a 32-bit size would wrap and the image would be grown again.
TEST(CommandLine, SizesOver4GiBAreNeitherExpandedNorMisreported)
{
    struct Case {
        std::string title;
        std::uint64_t size;
        std::string out;
    };
    const Case cases[] = {
        {Mother2Title, 0x100000100, Mother2Lines + "4294967552 bytes\n"},
        {Mother2Title, 0x100000064, Mother2Lines + "4294967396 bytes\n"},
        {"", 0x100000100, UnknownLine + "4294967552 bytes\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.out);
        const ImageFile rom(0x20000, c.title);
        std::filesystem::resize_file(rom.path, c.size); // sparse

        EXPECT_TRUE(EndedWith(RunTool({rom.path}), c.out, 0));
        EXPECT_EQ(SizeOf(rom.path), c.size);
    }
}

// Appending stops part way (a file size limit); the image must come back as it was.
TEST(CommandLine, FailedAppendPutsTheImageBack)
{
    // The usual size, one that is no whole number of blocks, and one that an
    // earlier run left with a block cut short, which is put back as found.
    std::vector<unsigned char> cutShort = MakeImage(0x300200, BadDumpTitle);
    cutShort.resize(cutShort.size() + 256 + 100, 0);
    cutShort[0x300200 + 255] = 0x02;
    for (const std::vector<unsigned char>& before : {MakeImage(0x300200, BadDumpTitle), MakeImage(0x300231, BadDumpTitle), cutShort})
    // Nothing can be written; the first write is cut short; whole chunks, then a failure; one byte short.
    for (const std::uint64_t room : {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{0x10000}, std::uint64_t{0x30000 + 77},
                                     (before.size() == cutShort.size() ? std::uint64_t{0x400200} : ExpandedSizeOf(before.size())) - before.size() - 1}) {
        const std::uint64_t size = before.size();
        SCOPED_TRACE(std::to_string(size) + " bytes, room for " + std::to_string(room));
        const ImageFile rom(before);

        RunOptions options;
        options.fileSizeLimit = size + room;
        EXPECT_TRUE(EndedWith(RunTool({rom.path}, options), BadDumpLines + "Unable to expand " + rom.path + "!\n", 255));
        EXPECT_EQ(ReadFile(rom.path), before);
    }
}

// Started with standard descriptors closed (by some launchers and services):
// the image's open would get one of their numbers, and the report would be
// written into the image. Each run must leave the file as a normal run does,
// and a report that had nowhere to go is a write error, as with any program.
TEST(StandardStreams, ClosedOnesNeverBecomeTheImage)
{
    const struct {
        const char* name;
        std::vector<unsigned char> image;
    } images[] = {
        {"EarthBound", MakeImage(0x300200, EarthBoundTitle)},
        {"Mother 2", MakeImage(0x300200, Mother2Title)},
        {"bad dump", MakeImage(0x300200, BadDumpTitle)},
        {"full", MakeImage(0x400200, Mother2Title)},
        {"text", {'h', 'e', 'l', 'l', 'o', '\n'}},
    };
    TempDir dir;
    for (const auto& image : images) {
        const std::string reference = dir.Write("reference.smc", image.image);
        const RunResult normal = RunTool({reference});
        ASSERT_EQ(normal.status, 0) << normal.out;
        for (const std::vector<int>& closed : {std::vector<int>{1}, std::vector<int>{0, 1, 2}}) {
            SCOPED_TRACE(std::string(image.name) + (closed.size() == 1 ? ", output closed" : ", all three closed"));
            const std::string rom = dir.Write("rom.smc", image.image);
            RunOptions options;
            options.closed = closed;

            const RunResult run = RunTool({rom}, options);

            // The emulator gives a Windows program started with all three
            // closed descriptors it opened for itself, which take the report
            // (and its own messages with them, so that it may end the program
            // part way): the image is still as it was or as a normal run
            // leaves it. A start with no handles at all is a case of the
            // platform layer's.
            if (ToolIsWindowsBuild() && closed.size() == 3) {
                const std::vector<unsigned char> after = ReadFile(rom);
                EXPECT_TRUE(after == image.image || after == ReadFile(reference));
                continue;
            }
            EXPECT_EQ(ReadFile(rom), ReadFile(reference));
            // Standard error, where it is open, says why.
            EXPECT_TRUE(EndedWith(run, "", 255, closed.size() == 1 ? "tovrast: write error: Bad file descriptor\n" : ""));
        }
    }
}

// The report is the run's result for whoever reads it: when it cannot be
// written, the status says so, whatever became of the image.
TEST(StandardStreams, AReportThatCannotBeWrittenFailsTheRun)
{
    RunOptions fullDevice;
    fullDevice.outputFile = "/dev/full";
    RunOptions closedPipe;
    closedPipe.ignoreBrokenPipe = true;
    closedPipe.outputToClosedPipe = true;
    const struct {
        const char* name;
        RunOptions options;
        const char* reason;
    } cases[] = {
        {"a full device", fullDevice, "No space left on device"},
        {"a pipe nobody reads", closedPipe, "Broken pipe"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ImageFile rom(0x300200, Mother2Title);

        const RunResult run = RunTool({rom.path}, c.options);

        // Wine words the reasons in its own way.
        EXPECT_TRUE(EndedWith(run, "", 255, ToolIsWindowsBuild() ? run.err : std::string("tovrast: write error: ") + c.reason + "\n"));
        EXPECT_EQ(run.err.rfind("tovrast: write error: ", 0), 0u) << run.err;
        EXPECT_EQ(SizeOf(rom.path), 0x400200u);
        EXPECT_EQ(FirstWrongByte(rom.bytes, ReadFile(rom.path)), -1);
    }
}

// `tovrast a.smc >> a.smc` and the like: the report would be written into
// the image itself, after its fill or over its first bytes.
TEST(StandardStreams, NeverWrittenIntoTheImage)
{
    const struct {
        const char* name;
        std::vector<unsigned char> image;
    } images[] = {
        {"Mother 2", MakeImage(0x300200, Mother2Title)},
        {"unknown", MakeImage(0x300000, "")},
        {"full", MakeImage(0x400200, EarthBoundTitle)},
    };
    const struct {
        const char* name;
        int fd;
        int flags;
    } redirections[] = {
        {">>", 1, O_WRONLY | O_APPEND},
        {"1<>", 1, O_RDWR},
        {"2>>", 2, O_WRONLY | O_APPEND},
    };
    TempDir dir;
    const std::string rom = dir.Path("rom.smc");
    for (const auto& image : images)
        for (const auto& redirection : redirections) {
            SCOPED_TRACE(std::string(image.name) + ", " + redirection.name);
            WriteFile(rom, image.image);
            RunOptions options;
            options.redirections = {{redirection.fd, rom, redirection.flags}};

            const RunResult run = RunTool({rom}, options);

            EXPECT_EQ(ReadFile(rom), image.image);
            // Said on standard error, unless that is the image too.
            EXPECT_TRUE(EndedWith(run, "", 255, redirection.fd == 1 ? "tovrast: standard output is " + rom + " itself; it was left unchanged\n" : ""));
        }
}

// A descriptor limit below 3: the run says what stopped it, opens nothing,
// and never ends 255 without a word.
// Windows has no such limit, and under it neither the shell that starts Wine,
// nor qemu-user, nor the sanitizers' shared runtime can even start.
LABEL_CASE(StandardStreams, ADescriptorLimitBelowThreeIsNoSilentFailure, "not-emulated not-sanitize");
TEST(StandardStreams, ADescriptorLimitBelowThreeIsNoSilentFailure)
{
    const ImageFile rom(0x300200, Mother2Title);
    RunOptions options;
    options.openFileLimit = 2;
    // All three open: the image is what cannot be opened.
    const RunResult open = RunTool({rom.path}, options);
    // In the C library's words: glibc's, or musl's.
    EXPECT_TRUE(Refused(open, rom.path,
                        open.err.find("No file descriptors available") != std::string::npos ? "No file descriptors available" : "Too many open files"));
    // Standard error closed, and no room to put /dev/null in its place: said
    // where it can be.
    options.closed = {2};
    const RunResult closed = RunTool({rom.path}, options);
    // The reason in the C library's words ("Too many open files").
    EXPECT_EQ(closed.out.rfind("tovrast: cannot make the standard streams safe: ", 0), 0u) << closed.out;
    EXPECT_EQ(std::count(closed.out.begin(), closed.out.end(), '\n'), 1) << closed.out;
    EXPECT_EQ(closed.status, 255);
    EXPECT_EQ(ReadFile(rom.path), rom.bytes);
}

// Hints are for a person at a terminal, on standard error after the report:
// the report and the status stay as they are anywhere else.
TEST(StandardStreams, HintsOnlyOnATerminalAfterTheReport)
{
    TempDir dir;
    const std::string guide = ToolIsWindowsBuild() ? "README.txt" : "README.md or man tovrast";
    const auto headerHint = [&](const std::string& game) {
        return "tovrast: this looks like " + game + " without its 512-byte header; see \"An image without the header\" in " + guide + "\n";
    };
    const std::string optionHint = "tovrast: there are no options; give the path of one image file: tovrast <romname>\n";
    const std::string missing = dir.Path("missing.smc");
    const struct {
        const char* name;
        std::string title;
        std::uint64_t titleOffset;
        std::string arg; // the image's path when empty
        std::string out;
        std::string hint;
        std::string reason = ""; // on standard error, terminal or not, before any hint
    } cases[] = {
        {"EarthBound without the header", EarthBoundTitle, TitleOffset - 0x200, "", UnknownLine + SizeLine(0x300000), headerHint("EarthBound")},
        {"Mother 2 without the header", Mother2Title, TitleOffset - 0x200, "", UnknownLine + SizeLine(0x300000), headerHint("Mother 2")},
        {"the bad dump without the header", BadDumpTitle, TitleOffset - 0x200, "", UnknownLine + SizeLine(0x300000), headerHint("EarthBound")},
        {"another file", "SUPER MARIOWORLD", TitleOffset - 0x200, "", UnknownLine + SizeLine(0x300000), ""},
        {"a headered image", Mother2Title, TitleOffset, "", Mother2Lines + SizeLine(0x400200), ""},
        {"an option", "", 0, "--help", "Unable to open --help!\n", optionHint, "tovrast: --help: " + Missing + "\n"},
        {"a short option", "", 0, "-x", "Unable to open -x!\n", optionHint, "tovrast: -x: " + Missing + "\n"},
        {"a missing file", "", 0, missing, "Unable to open " + missing + "!\n", "", "tovrast: " + missing + ": " + Missing + "\n"},
    };
    for (const auto& c : cases)
        for (const bool terminal : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (terminal ? ", on a terminal" : ", standard error a file"));
            const std::string rom = dir.Write("rom.smc", MakeImage(0x300000, c.title, c.titleOffset));
            RunOptions options;
            if (terminal)
                options.onTerminal = {2};

            const RunResult run = RunTool({c.arg.empty() ? rom : c.arg}, options);

            EXPECT_TRUE(EndedWith(run, c.out, c.out.rfind("Unable", 0) == 0 ? 255 : 0, terminal ? "" : c.reason));
            if (terminal) {
                EXPECT_EQ(run.terminal, c.reason + c.hint);
            }
        }
}

// A hint is no part of the report: a terminal that cannot take it (closed,
// or gone) leaves the run's result as it is.
LABEL_CASE(StandardStreams, AHintThatCannotBeWrittenLeavesTheRunAsItIs, "not-windows");
TEST(StandardStreams, AHintThatCannotBeWrittenLeavesTheRunAsItIs)
{
    if (ToolIsWindowsBuild())
        GTEST_SKIP() << "strace would fail Wine's writes, not the tool's";
    if (!HaveStrace())
        GTEST_SKIP() << "needs strace, to fail the hint's write";
    const ImageFile rom(0x300000, Mother2Title, TitleOffset - 0x200);
    RunOptions options;
    options.onTerminal = {2};
    // The report's two lines, then the hint: its write fails. musl writes with writev.
    options.wrapper = {"strace", "-qq", "-o", "/dev/null", "-e", "trace=write,writev", "-e", "inject=write,writev:error=EIO:when=3", "--"};
    options.environment = {NoLeakCheck};

    const RunResult run = RunTool({rom.path}, options);

    EXPECT_TRUE(EndedWith(run, UnknownLine + SizeLine(0x300000), 0));
    EXPECT_EQ(run.terminal, "");
    EXPECT_EQ(ReadFile(rom.path), rom.bytes);
}

const std::string Prompt = "Press Enter to close this window.\n";
const std::string HeaderHint = "EarthBound/Mother 2 needs its 512-byte header to be recognised: see README.txt.\n";

std::vector<std::string> WithArguments(std::vector<std::string> command, const std::vector<std::string>& args)
{
    command.insert(command.end(), args.begin(), args.end());
    return command;
}

// The path as a Windows program in the emulator names it.
std::string EmulatedPath(std::string path)
{
    std::replace(path.begin(), path.end(), '/', '\\');
    return "Z:" + path;
}

// Dropped on the icon, the tool gets a console window of its own that closes
// when it ends, so it keeps the window open until Enter. A terminal of its own
// under the emulator is such a console; natively it is just a terminal. On
// any terminal, an image of one of the games without its header gets a hint;
// in a window of its own, any other unknown file gets a line on the header.
TEST(ConsoleWindow, OneOfItsOwnStaysOpenUntilEnter)
{
    TempDir dir;
    const std::string headered = dir.Write("headered.smc", MakeImage(0x300200, EarthBoundTitle));
    const std::string headerless = dir.Write("headerless.smc", MakeImage(0x300000, Mother2Title, TitleOffset - 0x200));
    const std::string text = dir.Write("notes.txt", MakeImage(0x300000, ""));
    // Short enough not to wrap in an 80-column window.
    const std::string missing = "no-such-image.smc";
    const std::string guide = ToolIsWindowsBuild() ? "README.txt" : "README.md or man tovrast";
    const struct {
        std::vector<std::string> args;
        std::string lines; // on any terminal
        std::string added; // in a window of its own, before the prompt
        int status;
    } cases[] = {
        {{headered}, EarthBoundLines + SizeLine(0x400200), "", 0},
        {{headerless},
         UnknownLine + SizeLine(0x300000) + "tovrast: this looks like Mother 2 without its 512-byte header; see \"An image without the header\" in " +
             guide + "\n",
         "", 0},
        {{text}, UnknownLine + SizeLine(0x300000), HeaderHint, 0},
        {{}, UsageLines, "", 255},
        {{missing}, "Unable to open " + missing + "!\ntovrast: " + missing + ": " + Missing + "\n", "", 255},
        {{"--help"},
         "Unable to open --help!\ntovrast: --help: " + Missing + "\ntovrast: there are no options; give the path of one image file: tovrast <romname>\n", "",
         255},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lines);
        TerminalRun run(WithArguments(ToolCommand(), c.args));
        if (!ToolIsWindowsBuild()) {
            EXPECT_EQ(run.Wait(), c.status);
            EXPECT_EQ(run.Shown(), c.lines);
            continue;
        }
        ASSERT_TRUE(run.WaitFor(Prompt)) << run.Shown();
        EXPECT_EQ(run.Shown(), c.lines + c.added + Prompt);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_TRUE(run.Running()) << "the window closed before Enter";
        run.Type("\r");
        EXPECT_EQ(run.Wait(), c.status);
    }
    EXPECT_EQ(SizeOf(headered), 0x400200u);
    EXPECT_EQ(SizeOf(headerless), 0x300000u);
}

// A command prompt shares its console with the tool: no prompt, no wait, and
// no line of the window's own on the header, only the hint any terminal gets.
LABEL_CASE(ConsoleWindow, NeverWaitsInACommandPrompt, "windows-only");
TEST(ConsoleWindow, NeverWaitsInACommandPrompt)
{
    if (!ToolIsWindowsBuild() || !ToolIsEmulated())
        GTEST_SKIP() << "needs the Windows build under Wine, whose command prompt it starts the tool from";
    const ImageFile headerless(0x300000, EarthBoundTitle, TitleOffset - 0x200);
    const std::string exe = EmulatedPath(ToolCommand().back());

    TerminalRun usage({ToolCommand().front(), "cmd", "/c", exe});
    EXPECT_EQ(usage.Wait(), 255);
    EXPECT_EQ(usage.Shown(), UsageLines);
    TerminalRun unknown({ToolCommand().front(), "cmd", "/c", exe, EmulatedPath(headerless.path)});
    EXPECT_EQ(unknown.Wait(), 0);
    EXPECT_EQ(unknown.Shown(), UnknownLine + SizeLine(0x300000) +
                                   "tovrast: this looks like EarthBound without its 512-byte header; see \"An image without the header\" in README.txt\n");
}

// The first ```sh block under the line `heading` in a Markdown file, without
// its fences, as tests/doc-block.sh reads it for scripts/check-fresh-machine too.
std::string ShellBlockUnder(const std::string& path, const std::string& heading)
{
    const std::string command = "sh '" TOVRAST_SOURCE_DIR "/tests/doc-block.sh' '" + path + "' '" + heading + "' sh 1";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return "";
    std::string block;
    char part[256];
    while (std::fgets(part, sizeof part, pipe) != nullptr)
        block += part;
    pclose(pipe);
    if (!block.empty() && block.back() == '\n')
        block.pop_back();
    return block;
}

// The README's line for an image kept without its header, read from
// README.md itself and run as written, with `tovrast` the tool under test: the
// copy must hold 512 zero bytes, the image and the fill, and the image must be
// as it was. The man page and the Japanese guide give the same line.
TEST(HeaderlessImage, TheDocumentedLineAddsTheHeaderThenExpands)
{
    const std::string line = ShellBlockUnder(TOVRAST_SOURCE_DIR "/README.md", "## An image without the header");
    ASSERT_NE(line, "") << "README.md has no sh block under \"## An image without the header\"";
    EXPECT_NE(ReadText(TOVRAST_SOURCE_DIR "/doc/tovrast.1").find("\n" + line + "\n"), std::string::npos)
        << "doc/tovrast.1 does not give the README's line: " << line;
    EXPECT_EQ(ShellBlockUnder(TOVRAST_SOURCE_DIR "/README.ja.md", "## ヘッダーのないROM"), line)
        << "README.ja.md does not give the README's line";

    TempDir dir;
    // `tovrast` on PATH runs the tool under test, whatever its command line;
    // the line runs in another folder, so files are named from the root.
    std::filesystem::create_directory(dir.Path("bin"));
    std::string script = "#!/bin/sh\nexec";
    for (std::string word : ToolCommand()) {
        if (word.find('/') != std::string::npos && std::filesystem::exists(word))
            word = std::filesystem::absolute(word).string();
        for (std::size_t quote = 0; (quote = word.find('\'', quote)) != std::string::npos; quote += 4)
            word.replace(quote, 1, "'\\''");
        script += " '" + word + "'";
    }
    script += " \"$@\"\n";
    chmod(dir.Write("bin/tovrast", std::vector<unsigned char>(script.begin(), script.end())).c_str(), 0755);
    const std::vector<unsigned char> image = MakeImage(0x300000, Mother2Title, TitleOffset - 0x200);
    const std::string sfc = dir.Write("image.sfc", image);

    RunOptions options;
    const char* path = std::getenv("PATH");
    options.environment = {"PATH=" + dir.Path("bin") + ":" + (path != nullptr ? path : "/usr/bin:/bin")};
    // The tool's own command line comes after the script, unused there.
    options.wrapper = {"sh", "-c", "cd \"$0\" && " + line, dir.Path("")};
    EXPECT_TRUE(EndedWith(RunTool({}, options), Mother2Lines + SizeLine(0x400200), 0));
    EXPECT_EQ(ReadFile(sfc), image);
    std::vector<unsigned char> headered(0x200 + image.size(), 0);
    std::copy(image.begin(), image.end(), headered.begin() + 0x200);
    const std::vector<unsigned char> after = ReadFile(dir.Path("image.smc"));
    EXPECT_EQ(after.size(), 0x400200u);
    EXPECT_EQ(FirstWrongByte(headered, after), -1);
}

// The page's script that reads the tool's lines.
const std::string PageScript = TOVRAST_SOURCE_DIR "/web/tool.js";

// Each line of the report, then each of standard error: the order of the
// page's list in the cases below, where the reasons come after the report.
std::vector<std::string> LinesOf(const RunResult& run)
{
    std::vector<std::string> lines;
    for (const std::string* text : {&run.out, &run.err}) {
        std::istringstream in(*text);
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
    }
    return lines;
}

// The web page tells what happened from the tool's own lines, word for word:
// its table of the first lines of the images it knows, and the starts of the
// first or last lines it takes for a failure. Each must be what the tool says.
TEST(ThePage, ReadsTheLinesTheToolWrites)
{
    const std::string page = ReadText(PageScript);
    // The keys of `Kinds = new Map([['line', {...}], ...])`.
    const std::size_t table = page.find("Kinds = new Map([");
    ASSERT_NE(table, std::string::npos) << PageScript << " has no table Kinds of the tool's first lines";
    const std::size_t tableEnd = page.find("]);", table);
    ASSERT_NE(tableEnd, std::string::npos);
    std::set<std::string> pageKinds;
    const std::regex key(R"(\[\s*'([^']*)'\s*,)");
    for (std::sregex_iterator m(page.begin() + static_cast<std::ptrdiff_t>(table), page.begin() + static_cast<std::ptrdiff_t>(tableEnd), key), end; m != end; ++m)
        pageKinds.insert((*m)[1]);

    std::set<std::string> toolKinds;
    for (const KnownImage& known : KnownImages) {
        SCOPED_TRACE(known.name);
        const ImageFile rom(0x300200, known.title);
        const RunResult run = RunTool({rom.path});
        ASSERT_EQ(run.status, 0) << run.out << run.err;
        toolKinds.insert(LinesOf(run).at(0));
    }
    EXPECT_EQ(pageKinds, toolKinds) << "the page's table of first lines (" << PageScript << ") is not what the tool writes";
    // Anything else is an image the page does not know.
    const ImageFile unknown(0x300200, "");
    EXPECT_EQ(pageKinds.count(LinesOf(RunTool({unknown.path})).at(0)), 0u);

    // A file that cannot be opened, and an image that cannot be grown.
    const ImageFile rom(0x300200, Mother2Title);
    RunOptions noRoom;
    noRoom.fileSizeLimit = rom.bytes.size();
    const std::vector<std::vector<std::string>> failures = {LinesOf(RunTool({rom.dir.Path("missing.smc")})), LinesOf(RunTool({rom.path}, noRoom))};
    for (const auto& lines : failures)
        ASSERT_FALSE(lines.empty());
    std::vector<bool> told(failures.size(), false);
    const std::regex start(R"(\b(first|last)\.startsWith\('([^']*)'\))");
    int starts = 0;
    for (std::sregex_iterator m(page.begin(), page.end(), start), end; m != end; ++m, ++starts) {
        const bool first = (*m)[1] == "first";
        const std::string words = (*m)[2];
        bool written = false;
        for (std::size_t i = 0; i < failures.size(); ++i) {
            const std::string& line = first ? failures[i].front() : failures[i].back();
            if (line.rfind(words, 0) == 0)
                written = told[i] = true;
        }
        EXPECT_TRUE(written) << PageScript << " takes a " << (first ? "first" : "last") << " line that starts \"" << words
                             << "\" for a failure, but the tool writes no such line";
    }
    EXPECT_GT(starts, 0) << PageScript << " reads no failure from the tool's lines";
    for (std::size_t i = 0; i < failures.size(); ++i)
        EXPECT_TRUE(told[i]) << "the page reads none of its lines as this failure: " << testing::PrintToString(failures[i]);
}

} // namespace
