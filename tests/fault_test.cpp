// Every system call the tool makes on the image, failed in turn with strace's
// fault injection. Whatever fails, the image is as it was or completely
// expanded, and only a run that left the right result ends with status 0.

#include "images.h"
#include "run_tool.h"
#include "labels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

struct Call {
    std::string name;
    int occurrence; // strace counts each system call's invocations from 1
    bool settles = false;     // the close of a copy of the descriptor, which has the fill flushed
    bool beforeTitle = false; // made before the title is read
    bool readsTitle = false;  // the read of the title itself
};

// The calls in a trace that name the image by path or by descriptor. The
// tool's own start (execve) is left out.
std::vector<Call> CallsOnImage(const std::string& tracePath, const std::string& image)
{
    std::vector<Call> calls;
    std::map<std::string, int> seen;
    std::string copy;
    bool titleRead = false;
    std::ifstream trace(tracePath);
    for (std::string line; std::getline(trace, line);) {
        const std::size_t paren = line.find('(');
        if (paren == std::string::npos || line.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_") != paren)
            continue;
        const std::string name = line.substr(0, paren);
        const int occurrence = ++seen[name];
        if (name == "execve" || line.find(image) == std::string::npos)
            continue;
        // "dup(4</path>) = 5</path>": the copy, as close(5</path>) names it.
        if (name == "dup" && line.find(" = ") != std::string::npos)
            copy = line.substr(line.rfind(" = ") + 3);
        const bool settles = name == "close" && !copy.empty() && line.find("(" + copy + ")") != std::string::npos;
        const bool reads = name == "read" || name == "readv";
        calls.push_back({name, occurrence, settles, !titleRead && !reads, !titleRead && reads});
        titleRead = titleRead || reads;
    }
    return calls;
}

std::vector<std::string> ErrorsFor(const std::string& call)
{
    if (call == "write" || call == "pwrite64" || call == "writev" || call == "pwritev")
        return {"ENOSPC", "EIO"};
    // ENOENT as well: where an open through /proc/self/fd finds no /proc,
    // the path is opened as it is.
    if (call == "openat" || call == "open")
        return {"EACCES", "ENOENT"};
    // A file system that cannot lock at all, and a lock that fails.
    if (call == "flock")
        return {"ENOLCK", "EIO"};
    return {"EIO"};
}

struct Scenario {
    const char* name;
    std::uint64_t size;
};

// Its own stage natively; strace would trace Wine, not the tool.
LABEL_SUITE(FaultInjection, "fault not-windows");
TEST(FaultInjection, EveryCallOnTheImageFailedInTurn)
{
    if (ToolIsWindowsBuild())
        GTEST_SKIP() << "strace would trace Wine, not the tool";
    if (!HaveStrace())
        GTEST_SKIP() << "strace is not installed";

    const Scenario scenarios[] = {
        {"expand", 0x300200},
        // No whole number of blocks: a cut-back to a block boundary would show.
        {"expand an odd size", 0x300231},
        {"already full", 0x400200},
    };
    int injected = 0;
    for (const Scenario& scenario : scenarios) {
        TempDir dir;
        const std::string rom = dir.Path("rom.smc");
        const std::string trace = dir.Path("trace");
        const std::vector<unsigned char> before = MakeImage(scenario.size, Mother2Title);
        const std::string normalOutput = Mother2Lines + SizeLine(ExpandedSizeOf(scenario.size));

        WriteFile(rom, before);
        RunOptions tracing;
        tracing.wrapper = {"strace", "-qq", "-y", "-o", trace, "--"};
        tracing.environment = {NoLeakCheck};
        const RunResult normal = RunTool({rom}, tracing);
        ASSERT_EQ(normal.out, normalOutput);
        const std::vector<Call> calls = CallsOnImage(trace, rom);
        ASSERT_FALSE(calls.empty());
        // A network file system may say only at a close that a write failed:
        // the fill is settled through a copy of the descriptor, whose close
        // says so while the file can still be cut back.
        if (scenario.size < 0x4001FF) {
            EXPECT_TRUE(std::any_of(calls.begin(), calls.end(), [](const Call& call) { return call.settles; })) << "the fill is never settled";
        }

        for (const Call& call : calls) {
            for (const std::string& error : ErrorsFor(call.name)) {
                const std::string inject = "inject=" + call.name + ":error=" + error + ":when=" + std::to_string(call.occurrence);
                SCOPED_TRACE(std::string(scenario.name) + ": " + inject);
                WriteFile(rom, before);

                RunOptions options;
                options.wrapper = {"strace", "-qq", "-o", "/dev/null", "-e", inject, "--"};
                options.environment = {NoLeakCheck};
                options.timeoutSeconds = 20;
                const RunResult run = RunTool({rom}, options);
                ++injected;

                EXPECT_FALSE(run.timedOut);
                EXPECT_EQ(run.signal, 0);
                const std::vector<unsigned char> after = ReadFile(rom);
                const bool untouched = after == before;
                const bool expanded = after.size() == ExpandedSizeOf(before.size()) && FirstWrongByte(before, after) == -1;
                // Each look at the file before its title is read is checked,
                // the one that tells whether the report would go into it among them.
                if (call.beforeTitle && (call.name == "fstat" || call.name == "newfstatat" || call.name == "statx")) {
                    EXPECT_TRUE(run.out == "Unable to open " + rom + "!\n" || run.out == "Unable to read " + rom + "!\n") << run.out;
                }
                // A lock that fails is no lock: nothing may be appended unlocked.
                if (call.name == "flock" && error == "EIO" && call.occurrence == 1) {
                    EXPECT_EQ(run.out, Mother2Lines + "Unable to expand " + rom + "!\n");
                }
                if (error == "ENOLCK") {
                    // Without a lock the tool goes on as if it had one.
                    EXPECT_TRUE(EndedWith(run, normalOutput, 0));
                }
                // Each outcome says exactly what became of the file.
                // A refused open gives the system's reason on standard error, and only that.
                if (run.out == "Unable to open " + rom + "!\n") {
                    EXPECT_EQ(run.err.rfind("tovrast: " + rom + ": ", 0), 0u) << run.err;
                    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
                } else {
                    EXPECT_EQ(run.err, "");
                }
                if (run.out == normalOutput) {
                    EXPECT_EQ(run.status, 0);
                    EXPECT_TRUE(expanded) << "left at " << after.size() << " bytes";
                } else if (run.out == "Unable to open " + rom + "!\n" || run.out == "Unable to read " + rom + "!\n" ||
                           run.out == Mother2Lines + "Unable to expand " + rom + "!\n") {
                    EXPECT_EQ(run.status, 255);
                    EXPECT_TRUE(untouched) << "left at " << after.size() << " bytes";
                } else {
                    // The size, read last, is all that is unknown.
                    EXPECT_EQ(run.out, Mother2Lines + "Unable to read the size of " + rom + "!\n");
                    EXPECT_EQ(run.status, 255);
                    EXPECT_TRUE(untouched || expanded) << "left at " << after.size() << " bytes";
                }
                // A close that fails may have lost what was written (on a
                // network file system, say): the fill must not count as done.
                if (call.settles) {
                    EXPECT_EQ(run.out, Mother2Lines + "Unable to expand " + rom + "!\n");
                }
                // The title is the one thing read, after the first seek; failing
                // to reach or read it is no unknown image.
                if (call.readsTitle || (call.name == "lseek" && call.occurrence == 1)) {
                    EXPECT_EQ(run.out, "Unable to read " + rom + "!\n");
                }
            }
        }
    }
    RecordProperty("injected", injected);
    std::printf("failed %d calls in turn\n", injected);
}

// Two faults at once: a write fails, and so does the cut-back that would undo
// it. The run must not pass the file off as the one the user had.
TEST(FaultInjection, AFailedCutBackIsNeverHidden)
{
    if (ToolIsWindowsBuild())
        GTEST_SKIP() << "strace would trace Wine, not the tool";
    if (!HaveStrace())
        GTEST_SKIP() << "strace is not installed";
    // Its fill takes several writes, so that one fails with the first block
    // and a MiB of fill in.
    const ImageFile rom(0x101CF, Mother2Title);

    RunOptions options;
    options.wrapper = {"strace", "-qq", "-o", "/dev/null", "-P", rom.path, "-e", "inject=pwritev,pwrite64:error=ENOSPC:when=3",
                       "-e", "inject=ftruncate:error=EIO", "--"};
    options.environment = {NoLeakCheck};
    const RunResult run = RunTool({rom.path}, options);

    const std::uint64_t left = SizeOf(rom.path);
    EXPECT_GT(left, rom.bytes.size());
    EXPECT_TRUE(EndedWith(run, Mother2Lines + "Unable to expand " + rom.path + "!\n", 255,
                          "tovrast: " + rom.path + " could not be put back as it was: it is now " + std::to_string(left) + " bytes long\n"));
    // What is there is the image and whole blocks of fill, so a run finishes it.
    EXPECT_EQ(FirstWrongByte(rom.bytes, ReadFile(rom.path)), -1);
    EXPECT_TRUE(EndedWith(RunTool({rom.path}), Mother2Lines + SizeLine(ExpandedSizeOf(rom.bytes.size())), 0));
}

// A disk that gives none of the fill back once it is written: the run cannot
// tell it whole, and cuts it back as after a failed write, not blaming
// another program for what it cannot read.
TEST(FaultInjection, AFillThatCannotBeReadBackIsCutBack)
{
    if (ToolIsWindowsBuild())
        GTEST_SKIP() << "strace would trace Wine, not the tool";
    if (!HaveStrace())
        GTEST_SKIP() << "strace is not installed";
    const ImageFile rom(0x300200, Mother2Title);

    RunOptions options;
    // Past the title's read and the end's, every read fails.
    options.wrapper = {"strace", "-qq", "-o", "/dev/null", "-P", rom.path, "-e", "inject=read,readv,pread64:error=EIO:when=3+", "--"};
    options.environment = {NoLeakCheck};
    const RunResult run = RunTool({rom.path}, options);

    EXPECT_TRUE(EndedWith(run, Mother2Lines + "Unable to expand " + rom.path + "!\n", 255));
    EXPECT_EQ(ReadFile(rom.path), rom.bytes);
}

} // namespace
