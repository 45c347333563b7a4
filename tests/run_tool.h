// Runs the tool as a user would: a command line in; output, status and files out.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <thread>
#include <optional>
#include <string>
#include <vector>

struct RunOptions {
    // Words put in front of the tool's command line, such as a tracer.
    std::vector<std::string> wrapper;
    // Extra environment variables, as NAME=value.
    std::vector<std::string> environment;
    // RLIMIT_FSIZE for the tool; with SIGXFSZ ignored, writes past it fail
    // instead of ending the process.
    std::optional<std::uint64_t> fileSizeLimit;
    bool ignoreFileSizeSignal = true;
    // SIGPIPE ignored, as some shells and services start programs.
    bool ignoreBrokenPipe = false;
    // Standard descriptors (0, 1, 2) closed before the tool starts.
    std::vector<int> closed;
    // Standard output on this file instead of one the test reads, such as
    // /dev/full; or on a pipe that nobody reads any more.
    std::string outputFile;
    bool outputToClosedPipe = false;
    // Standard descriptors opened on files once all the above is done, as
    // the shell's `>> file` (O_WRONLY | O_APPEND) or `1<> file` (O_RDWR) would.
    struct Redirection {
        int fd;
        std::string path;
        int flags;
    };
    std::vector<Redirection> redirections;
    // Standard descriptors on a new terminal instead, whose output is RunResult::terminal.
    std::vector<int> onTerminal;
    // RLIMIT_NOFILE for the tool: how many descriptors it may have.
    std::optional<std::uint64_t> openFileLimit;
    // Run as the unprivileged user "nobody" (root can write read-only files).
    bool unprivileged = false;
    int timeoutSeconds = 60;
};

struct RunResult {
    int status = -1; // the 8-bit exit status
    int signal = 0;  // the signal that killed the tool, if one did
    bool timedOut = false;
    std::string out;
    std::string err;
    std::string terminal; // what the terminal of RunOptions::onTerminal showed, without carriage returns and control sequences
};

// The tool's command line, as given to the test binary (for instance
// "build/tovrast" or "wine64 build-windows/tovrast.exe").
const std::vector<std::string>& ToolCommand();

// True for a Windows build: its standard output and error may end lines with "\r\n",
// and it keeps a console window of its own open until Enter.
bool ToolIsWindowsBuild();

// True where the tool runs under an emulator: Wine for the Windows build, or
// qemu-user for a Linux build for another processor. Under Wine it cannot be
// started as another user, and the system calls traced are Wine's, not the
// tool's. qemu-user makes the tool's calls on the image one for one, but keeps
// some to itself (the signal mask) and numbers real-time signals its own way.
bool ToolIsEmulated();

RunResult RunTool(const std::vector<std::string>& args, const RunOptions& options = {});

// Whether the run ended by itself with this report, exit status and standard
// error; if not, says all three as they were, so that a wrong status comes
// with the reason the tool gave. EXPECT_TRUE(EndedWith(run, lines, 0));
testing::AssertionResult EndedWith(const RunResult& run, const std::string& out, int status, const std::string& err = "");

// The tool started and left running, for tests that act while it works.
class ToolRun {
public:
    ToolRun(const std::vector<std::string>& args, const RunOptions& options = {});
    ~ToolRun();
    ToolRun(const ToolRun&) = delete;
    ToolRun& operator=(const ToolRun&) = delete;

    // The tool's own process: under a wrapper such as a tracer, the wrapper's
    // child. 0 if it cannot be found.
    int ToolProcess();
    // What the run has written to standard output so far.
    std::string OutputSoFar() const;
    RunResult Wait();

private:
    RunOptions options_;
    int child_ = -1;
    bool waited_ = false;
    std::FILE* out_ = nullptr;
    std::FILE* err_ = nullptr;
    int terminal_ = -1; // the master side, while onTerminal
    std::string shown_;
    void ReadTerminal();
};

// Waits until `condition` holds, checking every few milliseconds; false if it
// did not within `timeoutSeconds`.
template <typename Condition>
bool WaitUntil(Condition condition, int timeoutSeconds = 20);

// How many of process `pid`'s open descriptors are on the file at `path`,
// to read or write it through.
int DescriptorsOn(int pid, const std::string& path);

// The tool run with a new terminal as its standard input, output and error,
// like a console window opened just for it.
class TerminalRun {
public:
    explicit TerminalRun(const std::vector<std::string>& command);
    ~TerminalRun();
    TerminalRun(const TerminalRun&) = delete;
    TerminalRun& operator=(const TerminalRun&) = delete;

    // Reads what the terminal shows until `text` appears (true), or the tool
    // ends or time runs out (false).
    bool WaitFor(const std::string& text, int timeoutSeconds = 60);
    bool Running();
    void Type(const std::string& keys);
    // Waits for the tool to end: its 8-bit exit status, or -1 if it did not.
    int Wait(int timeoutSeconds = 60);
    // The signal that ended the tool, or 0.
    int Signal() const;
    // What the terminal showed, without carriage returns and control sequences.
    std::string Shown() const;

private:
    // Reads what output arrives within `milliseconds`: the bytes read, 0 if
    // none came, -1 once the terminal is closed at the far end.
    long ReadFor(int milliseconds);

    int master_ = -1;
    int child_ = -1;
    int status_ = -1;
    bool ended_ = false;
    std::string raw_;
};

// Someone waiting at one end of a FIFO, as a program does in its open until
// the other end is opened: a writer with "data" to send, or a reader.
class FifoWaiter {
public:
    FifoWaiter(const std::string& path, bool writer);
    ~FifoWaiter();
    FifoWaiter(const FifoWaiter&) = delete;
    FifoWaiter& operator=(const FifoWaiter&) = delete;

    // Whether something opened the other end in the meantime.
    bool Released() const { return released_; }
    // Opens the other end and exchanges "data": what the reader received,
    // or "" if the waiter had been released already.
    std::string Meet();

private:
    std::string path_;
    bool writer_;
    std::atomic<bool> released_ = false;
    std::string received_;
    std::atomic<int> thread_id_ = 0;
    std::thread thread_;
    void (*brokenPipe_)(int) = nullptr;
};

// For a run under a tracer, which LeakSanitizer cannot run under.
inline const std::string NoLeakCheck = "ASAN_OPTIONS=detect_leaks=0";

// True where strace is installed. Under an emulator it traces the emulator's
// system calls, which still act on the same files.
bool HaveStrace();

// True where tests can switch to the unprivileged user (they run as root).
// The tool is then started from a copy that user can reach.
bool CanRunUnprivileged();

// The first directory on the way to `path`, itself included, that other users
// cannot pass through (or that does not exist); empty if there is none.
std::string ClosedToOthers(const std::string& path);

// A fresh directory, removed with everything in it when the object dies.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::string Path(const std::string& name) const { return path_ + "/" + name; }
    // Writes the file `name` in the folder: its path.
    std::string Write(const std::string& name, const std::vector<unsigned char>& bytes) const;

private:
    std::string path_;
};

std::vector<unsigned char> ReadFile(const std::string& path);
std::string ReadText(const std::string& path);
// Whether strace, writing to `trace`, has seen the tool stop (SIGSTOP).
bool Stopped(const std::string& trace);
void WriteFile(const std::string& path, const std::vector<unsigned char>& bytes);
std::uint64_t SizeOf(const std::string& path);

template <typename Condition>
bool WaitUntil(Condition condition, int timeoutSeconds)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}
