// The same image reached by two routes that the tool cannot tell are one
// file: a FUSE view of a folder (bindfs here, as sshfs and cloud drives are
// mounted) beside the folder itself, and an overlay's merged path beside its
// upper one, as in every container. Locks taken through one are not seen
// through the other, and neither is the report.

#include "images.h"
#include "run_tool.h"
#include "labels.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Starts a command, its output thrown away: its process.
pid_t Start(const std::vector<std::string>& command)
{
    const pid_t child = fork();
    if (child == 0) {
        const int null = open("/dev/null", O_RDWR);
        dup2(null, 1);
        dup2(null, 2);
        std::vector<char*> argv;
        for (const std::string& word : command)
            argv.push_back(const_cast<char*>(word.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    return child;
}

// Runs a command to its end, its output thrown away: its exit status.
int Run(const std::vector<std::string>& command)
{
    const pid_t child = Start(command);
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

dev_t DeviceOf(const std::string& path)
{
    struct stat info {};
    return stat(path.c_str(), &info) == 0 ? info.st_dev : 0;
}

// ReadOnly is a bind mount that cannot write, which numbers the file as the
// folder does; FuseReadOnly a FUSE view that cannot write, which does not.
enum class Kind { Fuse, FuseDirect, Overlay, ReadOnly, FuseReadOnly };

// A folder, `real`, and another route to the same files, `view`.
class Route {
public:
    Route(const TempDir& dir, Kind kind, const std::vector<std::string>& wrapper = {})
        : real_(dir.Path(kind == Kind::Overlay ? "upper" : "real")), view_(dir.Path("view")), work_(dir.Path("work")), lower_(dir.Path("lower"))
    {
        for (const std::string& folder : {real_, view_, work_, lower_})
            std::filesystem::create_directory(folder);
        if (kind == Kind::Overlay) {
            const std::string options = "lowerdir=" + lower_ + ",upperdir=" + real_ + ",workdir=" + work_;
            if (mount("overlay", view_.c_str(), "overlay", 0, options.c_str()) != 0) {
                unavailable_ = std::string("an overlay cannot be mounted here: ") + strerror(errno);
                return;
            }
            mounted_ = true;
            return;
        }
        if (kind == Kind::ReadOnly) {
            if (mount(real_.c_str(), view_.c_str(), nullptr, MS_BIND, nullptr) != 0) {
                unavailable_ = std::string("a folder cannot be bound here: ") + strerror(errno);
                return;
            }
            mounted_ = true;
            if (mount(nullptr, view_.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
                unavailable_ = std::string("a bound folder cannot be made read-only here: ") + strerror(errno);
            return;
        }
        if (access("/dev/fuse", R_OK | W_OK) != 0 || Run({"sh", "-c", "command -v bindfs"}) != 0) {
            unavailable_ = "needs FUSE and bindfs (Debian: bindfs)";
            return;
        }
        // In the foreground, so that a wrapper (a tracer) holds the file system itself.
        std::vector<std::string> command = wrapper;
        command.insert(command.end(), {"bindfs", "-f", "-o", kind == Kind::FuseDirect ? "direct_io" : "attr_timeout=1", real_, view_});
        if (kind == Kind::FuseReadOnly)
            command.insert(command.end() - 2, "-r");
        // One write at a time, so that a tracer that stops it at one holds every later one.
        if (kind == Kind::FuseDirect)
            command.insert(command.end() - 2, "-s");
        fuse_ = Start(command);
        mounted_ = WaitUntil([&] { return DeviceOf(view_) != DeviceOf(real_) || waitpid(fuse_, nullptr, WNOHANG) != 0; }, 10) &&
                   DeviceOf(view_) != DeviceOf(real_);
        if (!mounted_)
            unavailable_ = "bindfs could not mount a view here (FUSE is not allowed?)";
    }
    ~Route()
    {
        if (mounted_)
            umount2(view_.c_str(), MNT_DETACH);
        if (fuse_ > 0) {
            kill(fuse_, SIGTERM);
            waitpid(fuse_, nullptr, 0);
        }
    }
    Route(const Route&) = delete;
    Route& operator=(const Route&) = delete;

    // Why the route cannot be made here; empty once it is.
    const std::string& Unavailable() const { return unavailable_; }
    std::string Real(const std::string& name) const { return real_ + "/" + name; }
    std::string View(const std::string& name) const { return view_ + "/" + name; }

private:
    std::string real_, view_, work_, lower_;
    std::string unavailable_;
    bool mounted_ = false;
    pid_t fuse_ = -1;
};

#define SKIP_UNLESS_ROOT()                                                                          \
    if (geteuid() != 0)                                                                             \
        GTEST_SKIP() << "mounting a FUSE view or an overlay needs root here";

const struct {
    const char* name;
    Kind kind;
} Routes[] = {{"a FUSE view", Kind::Fuse}, {"an overlay", Kind::Overlay}};

// `tovrast view/a.smc >> real/a.smc`: standard output is not the image by
// its device and number, but a file of its size, time and first bytes is
// taken for it, and nothing is written there: not the report, nor a line
// about a report that could not go elsewhere.
TEST(OtherRoutes, TheReportNeverGoesIntoTheImage)
{
    SKIP_UNLESS_ROOT();
    const struct {
        const char* name;
        std::vector<unsigned char> image;
    } images[] = {
        {"Mother 2", MakeImage(0x300200, Mother2Title)},
        {"unknown", MakeImage(0x300000, "")},
        {"full", MakeImage(0x400200, Mother2Title)},
    };
    for (const auto& route : Routes) {
        TempDir dir;
        Route way(dir, route.kind);
        if (!way.Unavailable().empty())
            GTEST_SKIP() << way.Unavailable();
        const std::string refused = "tovrast: standard output is " + way.View("rom.smc") + " itself; it was left unchanged\n";
        const struct {
            const char* name;
            std::vector<RunOptions::Redirection> redirections;
            std::string outputFile;
            std::string err;
        } redirections[] = {
            {">>", {{1, way.Real("rom.smc"), O_WRONLY | O_APPEND}}, "", refused},
            // Written over the image's first bytes, where it not refused.
            {"1<>", {{1, way.Real("rom.smc"), O_RDWR}}, "", refused},
            // Nowhere to say why: nothing is said.
            {">> 2>>", {{1, way.Real("rom.smc"), O_WRONLY | O_APPEND}, {2, way.Real("rom.smc"), O_WRONLY | O_APPEND}}, "", ""},
            {"2>> >/dev/full", {{2, way.Real("rom.smc"), O_WRONLY | O_APPEND}}, "/dev/full", ""},
        };
        for (const auto& image : images) {
            for (const auto& redirection : redirections) {
                SCOPED_TRACE(std::string(route.name) + ", " + image.name + ", " + redirection.name);
                WriteFile(way.Real("rom.smc"), image.image);
                RunOptions options;
                options.redirections = redirection.redirections;
                options.outputFile = redirection.outputFile;

                const RunResult run = RunTool({way.View("rom.smc")}, options);

                EXPECT_EQ(ReadFile(way.Real("rom.smc")), image.image);
                EXPECT_TRUE(EndedWith(run, "", 255, redirection.err));
            }
        }
    }
}

// `tovrast ro/a.smc >> rw/a.smc`: the image cannot be opened to be written by
// the route given, and the reason is not written into it by the other.
TEST(OtherRoutes, AnImageThisRouteCannotWriteTakesNoLineByAnother)
{
    SKIP_UNLESS_ROOT();
    const struct {
        const char* name;
        Kind kind;
    } readOnly[] = {{"a read-only bind mount", Kind::ReadOnly}, {"a read-only FUSE view", Kind::FuseReadOnly}};
    const std::vector<unsigned char> image = MakeImage(0x300200, Mother2Title);
    for (const auto& route : readOnly) {
        TempDir dir;
        Route way(dir, route.kind);
        if (!way.Unavailable().empty())
            GTEST_SKIP() << way.Unavailable();
        const std::string unable = "Unable to open " + way.View("rom.smc") + "!\n";
        // In the system's words, which differ (Windows says "Permission denied").
        WriteFile(way.Real("rom.smc"), image);
        const std::string why = RunTool({way.View("rom.smc")}).err;
        ASSERT_EQ(why.rfind("tovrast: " + way.View("rom.smc") + ": ", 0), 0u) << why;
        const struct {
            const char* name;
            std::vector<RunOptions::Redirection> redirections;
            std::string out, err;
        } redirections[] = {
            {">>", {{1, way.Real("rom.smc"), O_WRONLY | O_APPEND}}, "", why},
            {"2>>", {{2, way.Real("rom.smc"), O_WRONLY | O_APPEND}}, unable, ""},
            {">> 2>>", {{1, way.Real("rom.smc"), O_WRONLY | O_APPEND}, {2, way.Real("rom.smc"), O_WRONLY | O_APPEND}}, "", ""},
            // Elsewhere, both lines as ever.
            {"nothing redirected", {}, unable, why},
        };
        for (const auto& redirection : redirections) {
            SCOPED_TRACE(std::string(route.name) + ", " + redirection.name);
            WriteFile(way.Real("rom.smc"), image);
            RunOptions options;
            options.redirections = redirection.redirections;

            const RunResult run = RunTool({way.View("rom.smc")}, options);

            EXPECT_EQ(ReadFile(way.Real("rom.smc")), image);
            EXPECT_TRUE(EndedWith(run, redirection.out, 255, redirection.err));
        }
    }
}

// Where runs on one image cannot see each other's lock.
const struct UnseenLock {
    const char* name;
    Kind kind;
    bool locks; // false: one path, on which every lock fails with ENOLCK
} UnseenLocks[] = {{"a file system that cannot lock", Kind::Fuse, false}, {"a FUSE view", Kind::Fuse, true}, {"an overlay", Kind::Overlay, true}};

// The image's two paths for `route`, in `dir`: the route's own folder and
// its view, or one path twice; the route, null for one path.
std::unique_ptr<Route> PathsFor(const TempDir& dir, const UnseenLock& route, std::string& first, std::string& second)
{
    first = second = dir.Path("rom.smc");
    if (!route.locks)
        return nullptr;
    auto way = std::make_unique<Route>(dir, route.kind);
    first = way->Real("rom.smc");
    second = way->View("rom.smc");
    return way;
}

// A run on a path whose every lock fails with ENOLCK.
RunOptions WithoutLocks()
{
    RunOptions options;
    options.wrapper = {"strace", "-qq", "-o", "/dev/null", "-e", "inject=flock:error=ENOLCK", "--"};
    options.environment = {NoLeakCheck};
    return options;
}

// Two runs on one image by two routes, or on a file system that cannot lock,
// never wait for each other: the one started while the other writes its fill
// writes the same bytes to the same places, and the image ends as one run
// leaves it, byte for byte.
TEST(OtherRoutes, RunsThatCannotSeeEachOthersLockGrowTheImageOnce)
{
    if (!HaveStrace())
        GTEST_SKIP() << "needs strace, to hold the first run in its fill";
    const std::vector<unsigned char> before = MakeImage(0x300231, Mother2Title);
    const std::string fullLines = Mother2Lines + SizeLine(ExpandedSizeOf(before.size()));
    // Each write held a second, before it is made.
    const auto holding = [](const std::vector<std::string>& images, bool noLock) {
        RunOptions options;
        options.wrapper = {"strace", "-f", "-qq", "-o", "/dev/null"};
        for (const std::string& image : images)
            options.wrapper.insert(options.wrapper.end(), {"-P", image});
        options.wrapper.insert(options.wrapper.end(), {"-e", "inject=pwrite64,pwritev,write,writev:delay_enter=1000000"});
        if (noLock)
            options.wrapper.insert(options.wrapper.end(), {"-e", "inject=flock:error=ENOLCK"});
        options.wrapper.push_back("--");
        options.environment = {NoLeakCheck};
        return options;
    };
    for (const UnseenLock& route : UnseenLocks) {
        SCOPED_TRACE(route.name);
        const bool locks = route.locks;
        if (locks && geteuid() != 0)
            GTEST_SKIP() << "mounting a FUSE view or an overlay needs root here";
        TempDir dir;
        std::string first, second;
        const std::unique_ptr<Route> way = PathsFor(dir, route, first, second);
        if (way && !way->Unavailable().empty())
            GTEST_SKIP() << way->Unavailable();
        WriteFile(first, before);

        ToolRun held({first}, holding({first}, !locks));
        // Inside its fill once the first block is in.
        ASSERT_TRUE(WaitUntil([&] { return SizeOf(first) > before.size(); }));
        const RunResult other = RunTool({second}, locks ? RunOptions{} : WithoutLocks());
        const RunResult result = held.Wait();

        EXPECT_TRUE(EndedWith(other, fullLines, 0));
        EXPECT_TRUE(EndedWith(result, fullLines, 0));
        const std::vector<unsigned char> after = ReadFile(first);
        EXPECT_EQ(after.size(), ExpandedSizeOf(before.size()));
        EXPECT_EQ(FirstWrongByte(before, after), -1);
    }
}

// The tool under a tracer that stops it, SIGSTOP, on the way out of its
// second write to `image`, and says so in `trace`; with `fails`, that write
// fails as a full disk's would, having written nothing.
RunOptions StoppedAtSecondWrite(const std::string& image, const std::string& trace, bool fails, bool noLock)
{
    const std::string writes = "pwrite64,pwritev,write,writev";
    RunOptions options;
    options.wrapper = {"strace", "-f", "-qq", "-o", trace, "-e", "trace=" + writes, "-e", "signal=SIGSTOP", "-P", image, "-e",
                       "inject=" + writes + ":" + (fails ? "error=EFBIG:" : "") + "signal=SIGSTOP:when=2"};
    if (noLock)
        options.wrapper.insert(options.wrapper.end(), {"-e", "inject=flock:error=ENOLCK"});
    options.wrapper.push_back("--");
    options.environment = {NoLeakCheck};
    return options;
}

// A run whose fill fails puts the image back only where it alone wrote to
// it: another run that could not see its lock may have expanded it in the
// meantime, and is not undone. Held between its failed write and its look,
// while the other runs from start to end.
TEST(OtherRoutes, AFailedRunNeverUndoesAnotherRunsFill)
{
    if (!HaveStrace())
        GTEST_SKIP() << "needs strace, to hold a run between its failed write and its cut-back";
    const std::vector<unsigned char> before = MakeImage(0x300231, Mother2Title);
    const std::string fullLines = Mother2Lines + SizeLine(ExpandedSizeOf(before.size()));
    for (const UnseenLock& route : UnseenLocks) {
        SCOPED_TRACE(route.name);
        // Wine's locks are its server's, which no error put into flock reaches.
        if (!route.locks && ToolIsWindowsBuild())
            continue;
        if (route.locks && geteuid() != 0)
            GTEST_SKIP() << "mounting a FUSE view or an overlay needs root here";
        TempDir dir;
        std::string first, second;
        const std::unique_ptr<Route> way = PathsFor(dir, route, first, second);
        if (way && !way->Unavailable().empty())
            GTEST_SKIP() << way->Unavailable();
        WriteFile(first, before);

        const std::string trace = dir.Path("trace");
        ToolRun failing({first}, StoppedAtSecondWrite(first, trace, true, !route.locks));
        const int held = failing.ToolProcess();
        ASSERT_GT(held, 0);
        ASSERT_TRUE(WaitUntil([&] { return Stopped(trace); }));
        const RunResult other = RunTool({second}, route.locks ? RunOptions{} : WithoutLocks());
        kill(held, SIGCONT);
        const RunResult failed = failing.Wait();

        EXPECT_TRUE(EndedWith(other, fullLines, 0));
        EXPECT_TRUE(EndedWith(failed, Mother2Lines + "Unable to expand " + first + "!\n", 255,
                              "tovrast: " + first + " was written to by another program at the same time: it is now " +
                                  std::to_string(ExpandedSizeOf(before.size())) + " bytes long\n"));
        const std::vector<unsigned char> after = ReadFile(first);
        EXPECT_EQ(after.size(), ExpandedSizeOf(before.size()));
        EXPECT_EQ(FirstWrongByte(before, after), -1);
    }
}

// A file system that takes the fill and says only at the close that it
// could not keep all of it (a full network drive) has lost this run's writes,
// not another program's: the file is cut back as after any failed write.
// Held at that close while the file loses all but the fill's first block.
// Windows reports a write's failure in the write itself, not at a close.
LABEL_CASE(OtherRoutes, AFillTheFileSystemLostIsCutBack, "not-windows");
TEST(OtherRoutes, AFillTheFileSystemLostIsCutBack)
{
    if (!HaveStrace())
        GTEST_SKIP() << "needs strace, to fail the close that settles the fill";
    if (ToolIsWindowsBuild())
        GTEST_SKIP() << "Windows reports a write's failure in the write itself, not at a close";
    TempDir dir;
    const std::vector<unsigned char> before = MakeImage(0x300200, Mother2Title);
    const std::string rom = dir.Write("rom.smc", before);
    const std::string trace = dir.Path("trace");
    RunOptions options;
    // The closes on the image: the path's look at it, then the copy's that settles the fill.
    options.wrapper = {"strace", "-qq", "-o", trace, "-e", "trace=close", "-e", "signal=SIGSTOP", "-P", rom,
                       "-e", "inject=close:error=EIO:signal=SIGSTOP:when=2", "--"};
    options.environment = {NoLeakCheck};

    ToolRun run({rom}, options);
    const int held = run.ToolProcess();
    ASSERT_GT(held, 0);
    ASSERT_TRUE(WaitUntil([&] { return Stopped(trace); }));
    ASSERT_EQ(SizeOf(rom), ExpandedSizeOf(before.size())) << "not held at the close after the fill";
    ASSERT_EQ(truncate(rom.c_str(), static_cast<off_t>(before.size() + 256)), 0);
    kill(held, SIGCONT);
    const RunResult result = run.Wait();

    EXPECT_TRUE(EndedWith(result, Mother2Lines + "Unable to expand " + rom + "!\n", 255));
    EXPECT_EQ(ReadFile(rom), before);
}

// A fill that something cuts back while it is being written (a run by
// another route, undoing its own) would end at the right size with a hole
// of zeros where blocks end in 0x02: it is read back, and written again.
// Cut back into the image's own bytes, the image is lost to whatever did
// it: nothing is written again, which would leave zeros there, and the run
// says so.
TEST(OtherRoutes, AFillCutBackMeanwhileIsWrittenAgain)
{
    if (!HaveStrace())
        GTEST_SKIP() << "needs strace, to hold the run in its fill";
    const struct {
        const char* name;
        std::uint64_t size;
        std::uint64_t cutTo; // 0: to the size it had
    } cases[] = {
        {"to its size, part way through the fill", 0x100200, 0},
        // A fill of 64 KiB, the second write its last on every platform.
        {"into the image, after the fill's last write", 0x3F0200, 0x100000},
    };
    for (const auto& cut : cases) {
        SCOPED_TRACE(cut.name);
        TempDir dir;
        const std::vector<unsigned char> before = MakeImage(cut.size, Mother2Title);
        const std::string rom = dir.Write("rom.smc", before);
        const std::uint64_t cutTo = cut.cutTo != 0 ? cut.cutTo : before.size();

        const std::string trace = dir.Path("trace");
        ToolRun run({rom}, StoppedAtSecondWrite(rom, trace, false, false));
        const int held = run.ToolProcess();
        ASSERT_GT(held, 0);
        ASSERT_TRUE(WaitUntil([&] { return Stopped(trace); }));
        ASSERT_GT(SizeOf(rom), before.size());
        ASSERT_EQ(truncate(rom.c_str(), static_cast<off_t>(cutTo)), 0);
        kill(held, SIGCONT);
        const RunResult result = run.Wait();

        const std::vector<unsigned char> after = ReadFile(rom);
        if (cutTo == before.size()) {
            EXPECT_TRUE(EndedWith(result, Mother2Lines + SizeLine(ExpandedSizeOf(before.size())), 0));
            EXPECT_EQ(after.size(), ExpandedSizeOf(before.size()));
            EXPECT_EQ(FirstWrongByte(before, after), -1);
        } else {
            EXPECT_TRUE(EndedWith(result, Mother2Lines + "Unable to expand " + rom + "!\n", 255,
                                  "tovrast: " + rom + " was written to by another program at the same time: it is now " +
                                      std::to_string(cutTo) + " bytes long\n"));
            const std::vector<unsigned char> left(before.begin(), before.begin() + static_cast<std::ptrdiff_t>(cutTo));
            EXPECT_EQ(after.size(), left.size());
            EXPECT_EQ(FirstWrongByte(left, after), -1);
        }
    }
}

// Killed part way through the fill on a FUSE file system that writes
// straight through (direct_io, which splits a write where the buffer's pages
// meet): one more run always finishes the image exactly. The file system is
// stopped after a write of its own, before it answers the tool (strace sends
// it SIGSTOP as it makes the write; it runs single-threaded, so that no
// other thread of it writes meanwhile), and the tool is killed then: the
// fill has begun and cannot have ended, whatever the machine's load.
TEST(OtherRoutes, ARunKilledOnAFuseFileSystemIsFinishedByTheNext)
{
    SKIP_UNLESS_ROOT();
    if (!HaveStrace())
        GTEST_SKIP() << "needs strace, to hold the file system part way";
    std::mt19937 random(12345);
    for (const std::uint64_t size : {std::uint64_t{0x300200}, std::uint64_t{0x300231}, std::uint64_t{0x300F80}}) {
        const std::vector<unsigned char> before = MakeImage(size, Mother2Title);
        const std::string fullLines = Mother2Lines + SizeLine(ExpandedSizeOf(size));
        for (int trial = 0; trial < 12; ++trial) {
            // The fill's first byte, then about 1 MiB in pieces of at most
            // 128 KiB: the file system's ninth write is never reached.
            const int held = std::uniform_int_distribution<int>(1, 8)(random);
            SCOPED_TRACE(std::to_string(size) + " bytes, killed after the file system's write " + std::to_string(held));
            TempDir dir;
            const std::string trace = dir.Path("trace");
            Route way(dir, Kind::FuseDirect,
                      {"strace", "-f", "-o", trace, "-e", "trace=pwrite64", "-e", "inject=pwrite64:signal=SIGSTOP:when=" + std::to_string(held), "--"});
            if (!way.Unavailable().empty())
                GTEST_SKIP() << way.Unavailable();
            WriteFile(way.Real("rom.smc"), before);
            {
                ToolRun run({way.View("rom.smc")});
                const int tool = run.ToolProcess();
                ASSERT_GT(tool, 0);
                // "PID  --- stopped by SIGSTOP ---", once the file system has stopped.
                std::size_t stopped = std::string::npos;
                ASSERT_TRUE(WaitUntil([&] { return (stopped = ReadText(trace).find("--- stopped by SIGSTOP ---")) != std::string::npos; }, 60));
                const std::string text = ReadText(trace);
                const int daemon = std::stoi(text.substr(text.rfind('\n', stopped) + 1));
                kill(tool, SIGKILL);
                kill(daemon, SIGCONT);
                run.Wait();
            }
            const std::uint64_t left = SizeOf(way.Real("rom.smc"));
            EXPECT_GT(left, size);
            EXPECT_LT(left, ExpandedSizeOf(size));
            // Whole blocks, where the file system splits the writes.
            EXPECT_EQ((left - size) % 256, 0u) << "left at " << left << " bytes by the kill";

            const RunResult rerun = RunTool({way.View("rom.smc")});

            EXPECT_TRUE(EndedWith(rerun, fullLines, 0));
            const std::vector<unsigned char> expanded = ReadFile(way.Real("rom.smc"));
            EXPECT_EQ(expanded.size(), ExpandedSizeOf(size)) << "left at " << left << " bytes by the kill";
            EXPECT_EQ(FirstWrongByte(before, expanded), -1) << "left at " << left << " bytes by the kill";
        }
    }
}

// The image is opened through /proc/self/fd once it is seen to be a regular
// file: at a descriptor of two digits too (descriptors 3 to 11 inherited from
// whoever started the tool), and by its path where there is no /proc.
// (The sanitizers' runtime cannot start without /proc: that build leaves the
// second case out.)
// The emulators open files of their own, and need /proc themselves.
LABEL_SUITE(TheOpen, "not-emulated");
TEST(TheOpen, ThroughProcAtATwoDigitDescriptor)
{
    if (ToolIsEmulated())
        GTEST_SKIP() << "the emulator opens files of its own, and itself needs /proc";
    if (!HaveStrace())
        GTEST_SKIP() << "needs strace, to see the opens";
    const ImageFile rom(0x300200, Mother2Title);
    const std::string trace = rom.dir.Path("trace");

    RunOptions inherited;
    inherited.wrapper = {"strace", "-qq", "-o", trace, "-e", "trace=open,openat", "--"};
    inherited.environment = {NoLeakCheck};
    for (int fd = 3; fd <= 11; ++fd)
        inherited.redirections.push_back({fd, "/dev/null", O_RDONLY});
    EXPECT_TRUE(EndedWith(RunTool({rom.path}, inherited), Mother2Lines + "4194816 bytes\n", 0));
    EXPECT_EQ(FirstWrongByte(rom.bytes, ReadFile(rom.path)), -1);
    // Taken at 12, opened through it, and the path not opened again.
    const std::string opens = ReadText(trace);
    EXPECT_NE(opens.find("\"/proc/self/fd/12\", O_RDWR"), std::string::npos) << opens;
    EXPECT_EQ(opens.find(rom.path + "\", O_RDWR"), std::string::npos) << opens;

}

// Why a mount namespace of the run's own with an empty /proc cannot be made
// here (in a chroot whose root is no mount point, say), in unshare's words;
// empty where it can.
std::string NoProcUnavailable()
{
    FILE* probe = popen("unshare -m --propagation private sh -c 'mount -t tmpfs none /proc' 2>&1 </dev/null", "r");
    if (probe == nullptr)
        return std::string("unshare cannot be started: ") + std::strerror(errno);
    std::string said;
    char buffer[256];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, probe)) > 0;)
        said.append(buffer, n);
    const int status = pclose(probe);
    if (status == 0)
        return "";
    said = said.substr(0, said.find('\n'));
    return said.empty() ? "unshare failed with status " + std::to_string(status) : said;
}

// The sanitizers' runtime cannot start without /proc.
LABEL_CASE(TheOpen, WithoutProcByItsPath, "not-sanitize");
TEST(TheOpen, WithoutProcByItsPath)
{
    if (ToolIsEmulated())
        GTEST_SKIP() << "the emulator itself needs /proc";
    if (geteuid() != 0)
        GTEST_SKIP() << "hiding /proc in a mount namespace of its own needs root here";
    if (const std::string why = NoProcUnavailable(); !why.empty())
        GTEST_SKIP() << "hiding /proc needs a mount namespace of its own, which cannot be made here: " << why;
    TempDir dir;
    const std::string rom = dir.Path("rom.smc");
    const std::vector<unsigned char> before = MakeImage(0x300200, Mother2Title);
    const std::string fullLines = Mother2Lines + "4194816 bytes\n";
    // An empty /proc in a mount namespace of the run's own.
    RunOptions noProc;
    noProc.wrapper = {"unshare", "-m", "--propagation", "private", "sh", "-c", "mount -t tmpfs none /proc && exec \"$0\" \"$@\""};
    WriteFile(rom, before);
    EXPECT_TRUE(EndedWith(RunTool({rom}, noProc), fullLines, 0));
    EXPECT_EQ(FirstWrongByte(before, ReadFile(rom)), -1);
    // Still looked at first: a FIFO is refused, and whoever waits at it goes on waiting.
    const std::string fifo = dir.Path("fifo.smc");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    FifoWaiter waiting(fifo, true);
    EXPECT_TRUE(EndedWith(RunTool({fifo}, noProc), "Unable to open " + fifo + "!\n", 255, "tovrast: " + fifo + ": is a FIFO, a device or a socket\n"));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(waiting.Released()) << "the run opened the FIFO";
    EXPECT_EQ(waiting.Meet(), "data");

    // Between the look and the open, where /proc cannot tie them together,
    // the path comes to name something else: what was opened is not what was
    // looked at, and is refused. (A FIFO is opened then, without waiting.)
    if (!HaveStrace())
        GTEST_SKIP() << "needs strace, to hold the tool between its look and its open";
    const std::string kept = dir.Path("kept.smc");
    const std::string other = dir.Path("other.smc");
    RunOptions held = noProc;
    held.wrapper.back() = "mount -t tmpfs none /proc && exec strace -qq -o /dev/null -e trace=open,openat "
                          "-e inject=open,openat:delay_enter=1500000:when=3 \"$0\" \"$@\"";
    for (const bool toFifo : {false, true}) {
        SCOPED_TRACE(toFifo ? "a FIFO swapped in" : "another file swapped in");
        std::filesystem::remove(rom);
        WriteFile(rom, before);
        std::filesystem::remove(kept);
        std::filesystem::create_hard_link(rom, kept);
        WriteFile(other, MakeImage(before.size(), ""));
        ToolRun run({rom}, held);
        ASSERT_TRUE(WaitUntil([&] { return run.ToolProcess() != 0; }));
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        std::filesystem::remove(rom);
        if (toFifo)
            ASSERT_EQ(mkfifo(rom.c_str(), 0600), 0);
        else
            std::filesystem::rename(other, rom);
        const RunResult swapped = run.Wait();

        EXPECT_TRUE(EndedWith(swapped, "Unable to open " + rom + "!\n", 255,
                              "tovrast: " + rom + ": was replaced by something else while it was being opened\n"));
        EXPECT_EQ(ReadFile(kept), before);
        if (!toFifo) {
            EXPECT_EQ(ReadFile(rom), MakeImage(before.size(), ""));
        }
    }
}

} // namespace
