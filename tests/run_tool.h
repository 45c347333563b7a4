// Runs the tool as a user would: a command line in; output, status and files out.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct RunOptions {
    // Words put in front of the tool's command line, such as a tracer.
    std::vector<std::string> wrapper;
    // Extra environment variables, as NAME=value.
    std::vector<std::string> environment;
    // RLIMIT_FSIZE for the tool, with SIGXFSZ ignored so that writes fail instead.
    std::optional<std::uint64_t> fileSizeLimit;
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
};

// The tool's command line, as given to the test binary (for instance
// "build/tovrast" or "wine64 build-windows/tovrast.exe").
const std::vector<std::string>& ToolCommand();

// True for a Windows build: its standard output may end lines with "\r\n",
// and it keeps a console window of its own open until Enter.
bool ToolIsWindowsBuild();

// True where the tool runs under an emulator: it cannot be started as another
// user, and the system calls traced are the emulator's, not the tool's.
bool ToolIsEmulated();

RunResult RunTool(const std::vector<std::string>& args, const RunOptions& options = {});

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

private:
    std::string path_;
};

std::vector<unsigned char> ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::vector<unsigned char>& bytes);
std::uint64_t SizeOf(const std::string& path);
