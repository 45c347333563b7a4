#include "run_tool.h"

#include "labels.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

std::vector<std::string> toolCommand;
bool windowsBuild = false;
bool emulated = false;

constexpr uid_t NobodyId = 65534;

std::string ReadAll(int fd)
{
    std::string text;
    char buffer[4096];
    lseek(fd, 0, SEEK_SET);
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(n));
    return text;
}

std::string WithoutCr(const std::string& text)
{
    std::string result;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n'))
            result += text[i];
    }
    return result;
}

// What a terminal shows of `raw`: without carriage returns and control
// sequences (a Windows console under Wine hides and shows its cursor).
std::string Visible(const std::string& raw)
{
    std::string shown;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        const char c = raw[i];
        if (c == '\r')
            continue;
        if (c != '\033') {
            shown += c;
            continue;
        }
        // ESC [ parameters final-byte, or ESC and one character.
        if (i + 1 < raw.size() && raw[i + 1] == '[') {
            i += 2;
            while (i < raw.size() && (raw[i] < 0x40 || raw[i] > 0x7E))
                ++i;
        } else {
            ++i;
        }
    }
    return shown;
}

// In a child about to start the tool: signals as a user's shell would leave
// them, whatever the test runner ignores, and no core files from those that
// make them.
void AsFromAShell()
{
    for (int number = 1; number < NSIG; ++number)
        std::signal(number, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    const rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
}

[[noreturn]] void ExecTool(const std::vector<std::string>& command, const std::vector<std::string>& args, const RunOptions& options,
                           int out, int err, const std::string& terminal)
{
    setpgid(0, 0);
    AsFromAShell();
    const int null = open("/dev/null", O_RDONLY);
    if (null < 0 || dup2(null, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0 || close(null) != 0)
        _exit(120);
    if (!options.outputFile.empty()) {
        const int file = open(options.outputFile.c_str(), O_WRONLY);
        if (file < 0 || dup2(file, 1) < 0 || close(file) != 0)
            _exit(123);
    }
    if (options.outputToClosedPipe) {
        int ends[2];
        if (pipe(ends) != 0 || dup2(ends[1], 1) < 0 || close(ends[0]) != 0 || close(ends[1]) != 0)
            _exit(124);
    }
    if (options.ignoreBrokenPipe)
        std::signal(SIGPIPE, SIG_IGN);
    for (const int fd : options.closed)
        close(fd);
    for (const RunOptions::Redirection& redirection : options.redirections) {
        const int file = open(redirection.path.c_str(), redirection.flags);
        // The open may hand out the very number asked for.
        if (file < 0 || (file != redirection.fd && (dup2(file, redirection.fd) < 0 || close(file) != 0)))
            _exit(125);
    }
    if (!options.onTerminal.empty()) {
        const int file = open(terminal.c_str(), O_RDWR | O_NOCTTY);
        // Wide enough that no line of the tool's wraps.
        const winsize size{40, 200, 0, 0};
        ioctl(file, TIOCSWINSZ, &size);
        for (const int fd : options.onTerminal) {
            if (file < 0 || dup2(file, fd) < 0)
                _exit(126);
        }
        close(file);
    }
    if (options.openFileLimit) {
        const rlimit limit{*options.openFileLimit, *options.openFileLimit};
        if (setrlimit(RLIMIT_NOFILE, &limit) != 0)
            _exit(121);
    }
    if (options.fileSizeLimit) {
        if (options.ignoreFileSizeSignal)
            std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{*options.fileSizeLimit, *options.fileSizeLimit};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
            _exit(121);
    }
    if (options.unprivileged && (setgroups(0, nullptr) != 0 || setgid(NobodyId) != 0 || setuid(NobodyId) != 0))
        _exit(122);
    for (const std::string& variable : options.environment)
        putenv(const_cast<char*>(variable.c_str()));
    std::vector<char*> argv;
    for (const std::string& word : options.wrapper)
        argv.push_back(const_cast<char*>(word.c_str()));
    for (const std::string& word : command)
        argv.push_back(const_cast<char*>(word.c_str()));
    for (const std::string& word : args)
        argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
}

// The tool's command line with the tool copied where the unprivileged user
// can start it: the build tree may be closed to others (a checkout under /root).
// Under an emulator the tool is a later word than the first.
const std::vector<std::string>& UnprivilegedToolCommand()
{
    static TempDir dir;
    static const std::vector<std::string> command = [] {
        std::vector<std::string> copied = toolCommand;
        for (std::string& word : copied) {
            std::error_code ignored;
            if (word.find('/') == std::string::npos || !std::filesystem::is_regular_file(word, ignored))
                continue;
            const std::string copy = dir.Path(std::filesystem::path(word).filename().string());
            std::filesystem::copy_file(word, copy);
            chmod(copy.c_str(), 0755);
            word = copy;
        }
        return copied;
    }();
    return command;
}

// Where temporary directories go: TMPDIR or /tmp, but one that the
// unprivileged user can reach when the tests run as root.
const std::filesystem::path& TempBase()
{
    static const std::filesystem::path base = [] {
        std::filesystem::path dir = std::filesystem::temp_directory_path();
        // Through links, as the unprivileged user would walk it.
        std::error_code ignored;
        if (const std::filesystem::path real = std::filesystem::canonical(dir, ignored); !real.empty())
            dir = real;
        if (geteuid() == 0 && !ClosedToOthers(dir).empty() && ClosedToOthers("/tmp").empty())
            return std::filesystem::path("/tmp");
        return dir;
    }();
    return base;
}

// Ends a started tool and everything it started (it leads a process group),
// then reaps it.
void KillAll(pid_t child, int* status)
{
    kill(-child, SIGKILL);
    kill(child, SIGKILL);
    waitpid(child, status, 0);
}

// The file a command name runs, looked up on PATH as execvp would.
std::string FindProgram(const std::string& name)
{
    if (name.find('/') != std::string::npos)
        return name;
    const char* path = std::getenv("PATH");
    std::istringstream directories(path != nullptr ? path : "/usr/bin:/bin");
    for (std::string directory; std::getline(directories, directory, ':');) {
        const std::string candidate = directory + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return name;
}

} // namespace

const std::vector<std::string>& ToolCommand() { return toolCommand; }
bool ToolIsWindowsBuild() { return windowsBuild; }
bool ToolIsEmulated() { return emulated; }

bool CanRunUnprivileged()
{
    // Switching users needs the capability, which root in a container may lack.
    static const bool can = [] {
        if (geteuid() != 0)
            return false;
        const pid_t child = fork();
        if (child == 0)
            _exit(setgroups(0, nullptr) == 0 && setgid(NobodyId) == 0 && setuid(NobodyId) == 0 ? 0 : 1);
        int status = 0;
        return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }();
    return can;
}

std::string ClosedToOthers(const std::string& path)
{
    std::filesystem::path walked;
    for (const std::filesystem::path& part : std::filesystem::absolute(path)) {
        walked /= part;
        struct stat st{};
        if (stat(walked.c_str(), &st) != 0 || (S_ISDIR(st.st_mode) && (st.st_mode & S_IXOTH) == 0))
            return walked.string();
    }
    return "";
}

bool HaveStrace() { return std::system("strace -V > /dev/null 2>&1") == 0; }

RunResult RunTool(const std::vector<std::string>& args, const RunOptions& options)
{
    return ToolRun(args, options).Wait();
}

ToolRun::ToolRun(const std::vector<std::string>& args, const RunOptions& options) : options_(options)
{
    out_ = std::tmpfile();
    err_ = std::tmpfile();
    if (out_ == nullptr || err_ == nullptr) {
        ADD_FAILURE() << "tmpfile: " << std::strerror(errno);
        return;
    }
    // Only as standard output and error, not as descriptors of their own.
    fcntl(fileno(out_), F_SETFD, FD_CLOEXEC);
    fcntl(fileno(err_), F_SETFD, FD_CLOEXEC);
    // Made here, not in the child, so that this process removes the copy.
    const std::vector<std::string>& command = options.unprivileged ? UnprivilegedToolCommand() : toolCommand;
    std::string terminal;
    if (!options.onTerminal.empty()) {
        terminal_ = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (terminal_ < 0 || grantpt(terminal_) != 0 || unlockpt(terminal_) != 0) {
            ADD_FAILURE() << "no terminal: " << std::strerror(errno);
            return;
        }
        terminal = ptsname(terminal_);
    }
    child_ = fork();
    if (child_ == 0)
        ExecTool(command, args, options, fileno(out_), fileno(err_), terminal);
    if (child_ < 0)
        ADD_FAILURE() << "fork: " << std::strerror(errno);
}

ToolRun::~ToolRun()
{
    if (child_ > 0 && !waited_) {
        KillAll(child_, nullptr);
    }
    if (out_ != nullptr)
        std::fclose(out_);
    if (err_ != nullptr)
        std::fclose(err_);
    if (terminal_ >= 0)
        close(terminal_);
}

// Keeps what the terminal shows, so that its buffer never fills.
void ToolRun::ReadTerminal()
{
    char buffer[4096];
    for (ssize_t n; terminal_ >= 0 && (n = read(terminal_, buffer, sizeof buffer)) > 0;)
        shown_.append(buffer, static_cast<std::size_t>(n));
}

int ToolRun::ToolProcess()
{
    if (options_.wrapper.empty())
        return child_;
    // The wrapper's child that runs a program other than the wrapper's (a
    // tracer starts copies of itself to probe the system).
    std::error_code ignored;
    const std::filesystem::path wrapper = std::filesystem::canonical(FindProgram(options_.wrapper.front()), ignored);
    int found = 0;
    WaitUntil([&] {
        for (const auto& entry : std::filesystem::directory_iterator("/proc", ignored)) {
            std::ifstream stat(entry.path() / "stat");
            std::string line;
            if (!std::getline(stat, line) || line.rfind(')') == std::string::npos)
                continue;
            // pid (name) state ppid ...
            std::istringstream fields(line.substr(line.rfind(')') + 2));
            char state = 0;
            int parent = 0;
            // A child that has exited, or not yet started, has no program to
            // read (a tracer's probes come and go).
            const std::filesystem::path program = std::filesystem::read_symlink(entry.path() / "exe", ignored);
            if (fields >> state >> parent && parent == child_ && !program.empty() && program != wrapper) {
                found = std::stoi(entry.path().filename().string());
                return true;
            }
        }
        return false;
    }, 10);
    return found;
}

std::string ToolRun::OutputSoFar() const
{
    // At its own offsets: the tool's writes share the file's position.
    std::string text;
    char buffer[4096];
    for (ssize_t n; out_ != nullptr && (n = pread(fileno(out_), buffer, sizeof buffer, static_cast<off_t>(text.size()))) > 0;)
        text.append(buffer, static_cast<std::size_t>(n));
    return text;
}

RunResult ToolRun::Wait()
{
    RunResult result;
    if (child_ <= 0 || out_ == nullptr || err_ == nullptr)
        return result;
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(options_.timeoutSeconds);
    while (waitpid(child_, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            result.timedOut = true;
            KillAll(child_, &status);
            break;
        }
        ReadTerminal();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    waited_ = true;
    ReadTerminal();
    result.terminal = Visible(shown_);
    if (WIFEXITED(status))
        result.status = WEXITSTATUS(status);
    else
        result.signal = WTERMSIG(status);
    result.out = ReadAll(fileno(out_));
    result.err = ReadAll(fileno(err_));
    if (windowsBuild) {
        result.out = WithoutCr(result.out);
        result.err = WithoutCr(result.err);
    }
    return result;
}

int DescriptorsOn(int pid, const std::string& path)
{
    int count = 0;
    std::error_code ignored;
    const std::string process = "/proc/" + std::to_string(pid);
    for (const auto& entry : std::filesystem::directory_iterator(process + "/fd", ignored)) {
        if (std::filesystem::read_symlink(entry.path(), ignored) != path)
            continue;
        // One that only names the file (O_PATH), as the tool takes a path
        // before it opens it, is no stream on it.
        std::ifstream info(process + "/fdinfo/" + entry.path().filename().string());
        std::string field;
        unsigned long flags = 0;
        while (info >> field && field != "flags:") {
        }
        if (info >> std::oct >> flags && (flags & O_PATH) != 0)
            continue;
        ++count;
    }
    return count;
}

TerminalRun::TerminalRun(const std::vector<std::string>& command)
{
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) {
        ADD_FAILURE() << "no terminal: " << std::strerror(errno);
        ended_ = true;
        return;
    }
    const std::string terminal = ptsname(master_);
    child_ = fork();
    if (child_ == 0) {
        // A session of its own, with the new terminal as its controlling terminal.
        setsid();
        AsFromAShell();
        const int fd = open(terminal.c_str(), O_RDWR);
        if (fd < 0 || dup2(fd, 0) < 0 || dup2(fd, 1) < 0 || dup2(fd, 2) < 0)
            _exit(120);
        // Wide enough that no line of the tool's wraps.
        const winsize size{40, 200, 0, 0};
        ioctl(fd, TIOCSWINSZ, &size);
        close(master_);
        std::vector<char*> argv;
        for (const std::string& word : command)
            argv.push_back(const_cast<char*>(word.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    if (child_ < 0) {
        ADD_FAILURE() << "fork: " << std::strerror(errno);
        ended_ = true;
    }
}

TerminalRun::~TerminalRun()
{
    if (!ended_ && child_ > 0) {
        KillAll(child_, nullptr);
    }
    if (master_ >= 0)
        close(master_);
}

long TerminalRun::ReadFor(int milliseconds)
{
    pollfd fd{master_, POLLIN, 0};
    if (poll(&fd, 1, milliseconds) <= 0)
        return 0;
    char buffer[4096];
    const ssize_t n = read(master_, buffer, sizeof buffer);
    if (n <= 0) {
        // Closed at the far end: nothing more will come.
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
        return -1;
    }
    raw_.append(buffer, static_cast<std::size_t>(n));
    return n;
}

bool TerminalRun::WaitFor(const std::string& text, int timeoutSeconds)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    while (Shown().find(text) == std::string::npos) {
        if (!Running()) {
            while (ReadFor(50) > 0) {
            }
            return Shown().find(text) != std::string::npos;
        }
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        ReadFor(10);
    }
    return true;
}

bool TerminalRun::Running()
{
    if (!ended_ && waitpid(child_, &status_, WNOHANG) == child_)
        ended_ = true;
    return !ended_;
}

void TerminalRun::Type(const std::string& keys)
{
    if (write(master_, keys.data(), keys.size()) != static_cast<ssize_t>(keys.size()))
        ADD_FAILURE() << "cannot type into the terminal";
}

int TerminalRun::Wait(int timeoutSeconds)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    while (Running()) {
        if (std::chrono::steady_clock::now() > deadline)
            return -1;
        ReadFor(10);
    }
    // What is still on its way to the screen.
    while (ReadFor(50) > 0) {
    }
    return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
}

int TerminalRun::Signal() const { return ended_ && WIFSIGNALED(status_) ? WTERMSIG(status_) : 0; }

std::string TerminalRun::Shown() const { return Visible(raw_); }

FifoWaiter::FifoWaiter(const std::string& path, bool writer) : path_(path), writer_(writer)
{
    // A writer whose reader came and went would be killed, not fail the case.
    brokenPipe_ = std::signal(SIGPIPE, SIG_IGN);
    thread_ = std::thread([this] {
        thread_id_ = static_cast<int>(syscall(SYS_gettid));
        const int fd = open(path_.c_str(), writer_ ? O_WRONLY : O_RDONLY);
        released_ = true;
        if (writer_) {
            if (write(fd, "data", 4) != 4)
                received_ = "(write failed)";
        } else {
            received_ = ReadAll(fd);
        }
        close(fd);
    });
    // Waiting in the open: the thread's system call, as the kernel shows it, is
    // the open's (its number first).
    const bool waiting = WaitUntil([this] {
        if (released_)
            return true;
        if (thread_id_ == 0)
            return false;
        std::ifstream call("/proc/self/task/" + std::to_string(thread_id_) + "/syscall");
        long number = -1;
        return call >> number && (number == SYS_openat
#ifdef SYS_open
                                  || number == SYS_open
#endif
                                 );
    });
    if (!waiting)
        ADD_FAILURE() << "nobody came to wait at " << path_;
}

FifoWaiter::~FifoWaiter()
{
    if (thread_.joinable())
        Meet();
    std::signal(SIGPIPE, brokenPipe_);
}

std::string FifoWaiter::Meet()
{
    if (released_) {
        thread_.join();
        return "";
    }
    const int fd = open(path_.c_str(), writer_ ? O_RDONLY : O_WRONLY);
    std::string received;
    if (writer_) {
        received = ReadAll(fd);
    } else if (write(fd, "data", 4) != 4) {
        ADD_FAILURE() << "cannot write to " << path_;
    }
    close(fd);
    thread_.join();
    return writer_ ? received : received_;
}

TempDir::TempDir()
{
    std::string pattern = (TempBase() / "tovrast-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
    // Reachable by the unprivileged user too.
    chmod(path_.c_str(), 0755);
}

TempDir::~TempDir()
{
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::Write(const std::string& name, const std::vector<unsigned char>& bytes) const
{
    const std::string path = Path(name);
    WriteFile(path, bytes);
    return path;
}

testing::AssertionResult EndedWith(const RunResult& run, const std::string& out, int status, const std::string& err)
{
    if (run.out == out && run.status == status && run.err == err && run.signal == 0 && !run.timedOut)
        return testing::AssertionSuccess();
    // A trace from the emulator on standard error can run to megabytes.
    const auto shown = [](const std::string& text) { return testing::PrintToString(text.substr(0, 4000)) + (text.size() > 4000 ? "..." : ""); };
    testing::AssertionResult failure = testing::AssertionFailure();
    failure << "the run ended" << (run.timedOut ? " by the test's timeout" : "")
            << (run.signal != 0 ? " by signal " + std::to_string(run.signal) : "") << " with\n";
    failure << "  output: " << shown(run.out) << (run.out == out ? "" : "\n      not " + shown(out)) << "\n";
    failure << "  status: " << run.status << (run.status == status ? "" : ", not " + std::to_string(status)) << "\n";
    failure << "  error:  " << shown(run.err) << (run.err == err ? "" : "\n      not " + shown(err));
    return failure;
}

std::vector<unsigned char> ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<unsigned char> bytes(std::filesystem::file_size(path));
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!in)
        throw std::runtime_error("cannot read " + path);
    return bytes;
}

std::string ReadText(const std::string& path)
{
    const std::vector<unsigned char> bytes = ReadFile(path);
    return std::string(bytes.begin(), bytes.end());
}

bool Stopped(const std::string& trace) { return ReadText(trace).find("--- stopped by SIGSTOP ---") != std::string::npos; }

void WriteFile(const std::string& path, const std::vector<unsigned char>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

std::uint64_t SizeOf(const std::string& path) { return std::filesystem::file_size(path); }

// Usage: tovrast_tests [gtest flags] [--windows] [--emulated] TOOL [WORDS...]
//        tovrast_tests --labels    the labels of the cases, for CTest
int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    int i = 1;
    for (; i < argc && std::strncmp(argv[i], "--", 2) == 0; ++i) {
        if (std::strcmp(argv[i], "--labels") == 0)
            return labels::List();
        if (std::strcmp(argv[i], "--windows") == 0)
            windowsBuild = true;
        else if (std::strcmp(argv[i], "--emulated") == 0)
            emulated = true;
        else {
            std::fprintf(stderr, "unknown option %s\n", argv[i]);
            return 2;
        }
    }
    toolCommand.assign(argv + i, argv + argc);
    // CTest lists the cases before it knows which tool they will run.
    if (toolCommand.empty() && !GTEST_FLAG_GET(list_tests)) {
        std::fprintf(stderr, "usage: %s [--windows] [--emulated] TOOL [WORDS...]\n", argv[0]);
        return 2;
    }
    const int status = RUN_ALL_TESTS();
    labels::SaySkipped();
    return status;
}
