// Every system call the tool makes on the image, failed in turn with strace's
// fault injection. Whatever fails, the image is as it was or completely
// expanded, and only a run that left the right result ends with status 0.

#include "images.h"
#include "run_tool.h"

#include <gtest/gtest.h>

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
};

// The calls in a trace that name the image by path or by descriptor. The
// tool's own start (execve) is left out.
std::vector<Call> CallsOnImage(const std::string& tracePath, const std::string& image)
{
    std::vector<Call> calls;
    std::map<std::string, int> seen;
    std::ifstream trace(tracePath);
    for (std::string line; std::getline(trace, line);) {
        const std::size_t paren = line.find('(');
        if (paren == std::string::npos || line.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_") != paren)
            continue;
        const std::string name = line.substr(0, paren);
        const int occurrence = ++seen[name];
        if (name != "execve" && line.find(image) != std::string::npos)
            calls.push_back({name, occurrence});
    }
    return calls;
}

std::vector<std::string> ErrorsFor(const std::string& call)
{
    if (call == "write" || call == "pwrite64" || call == "writev")
        return {"ENOSPC", "EIO"};
    if (call == "openat" || call == "open")
        return {"EACCES"};
    // A file system that cannot lock at all, and a lock that fails.
    if (call == "flock")
        return {"ENOLCK", "EIO"};
    return {"EIO"};
}

struct Scenario {
    const char* name;
    std::uint64_t size;
    std::string normalOutput; // with the size line
};

TEST(FaultInjection, EveryCallOnTheImageFailedInTurn)
{
    if (ToolIsEmulated())
        GTEST_SKIP() << "strace would trace the emulator, not the tool";
    if (!HaveStrace())
        GTEST_SKIP() << "strace is not installed";

    const Scenario scenarios[] = {
        {"expand", 0x300200, "Mother 2 ROM loaded. Expanding.\n4194816 bytes\n"},
        {"already full", 0x400200, "Mother 2 ROM loaded. Expanding.\n4194816 bytes\n"},
    };
    int injected = 0;
    for (const Scenario& scenario : scenarios) {
        TempDir dir;
        const std::string rom = dir.Path("rom.smc");
        const std::string trace = dir.Path("trace");
        const std::vector<unsigned char> before = MakeImage(scenario.size, "MOTHER-2       ");

        WriteFile(rom, before);
        RunOptions tracing;
        tracing.wrapper = {"strace", "-qq", "-y", "-o", trace, "--"};
        tracing.environment = {NoLeakCheck};
        const RunResult normal = RunTool({rom}, tracing);
        ASSERT_EQ(normal.out, scenario.normalOutput);
        const std::vector<Call> calls = CallsOnImage(trace, rom);
        ASSERT_FALSE(calls.empty());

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
                const bool expanded = after.size() == 0x400200 && FirstWrongByte(before, after) == -1;
                EXPECT_TRUE(untouched || expanded) << "left at " << after.size() << " bytes";
                if (error == "ENOLCK") {
                    // Without a lock the tool goes on as if it had one.
                    EXPECT_EQ(run.out, scenario.normalOutput);
                    EXPECT_EQ(run.status, 0);
                }
                if (run.status == 0) {
                    const std::string unreadable = "Unknown/invalid ROM.\n" + std::to_string(before.size()) + " bytes\n";
                    EXPECT_TRUE((expanded && run.out == scenario.normalOutput) || (untouched && run.out == unreadable))
                        << run.out;
                } else {
                    EXPECT_EQ(run.status, 255);
                    EXPECT_NE(run.out.find(rom), std::string::npos) << run.out;
                }
            }
        }
    }
    RecordProperty("injected", injected);
    std::printf("failed %d calls in turn\n", injected);
}

} // namespace
