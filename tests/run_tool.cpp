#include "run_tool.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include <fcntl.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

std::vector<std::string> toolCommand;
bool crlf = false;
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

[[noreturn]] void ExecTool(const std::vector<std::string>& args, const RunOptions& options, int out, int err)
{
    setpgid(0, 0);
    const int null = open("/dev/null", O_RDONLY);
    if (null < 0 || dup2(null, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0)
        _exit(120);
    if (options.fileSizeLimit) {
        signal(SIGXFSZ, SIG_IGN);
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
    for (const std::string& word : toolCommand)
        argv.push_back(const_cast<char*>(word.c_str()));
    for (const std::string& word : args)
        argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
}

} // namespace

const std::vector<std::string>& ToolCommand() { return toolCommand; }
bool ToolWritesCrLf() { return crlf; }
bool ToolIsEmulated() { return emulated; }

bool CanRunUnprivileged() { return geteuid() == 0; }

RunResult RunTool(const std::vector<std::string>& args, const RunOptions& options)
{
    RunResult result;
    FILE* out = std::tmpfile();
    FILE* err = std::tmpfile();
    if (out == nullptr || err == nullptr) {
        ADD_FAILURE() << "tmpfile: " << std::strerror(errno);
        return result;
    }
    const pid_t child = fork();
    if (child == 0)
        ExecTool(args, options, fileno(out), fileno(err));

    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(options.timeoutSeconds);
    while (waitpid(child, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            result.timedOut = true;
            kill(-child, SIGKILL);
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (WIFEXITED(status))
        result.status = WEXITSTATUS(status);
    else
        result.signal = WTERMSIG(status);
    result.out = ReadAll(fileno(out));
    result.err = ReadAll(fileno(err));
    if (crlf)
        result.out = WithoutCr(result.out);
    std::fclose(out);
    std::fclose(err);
    return result;
}

TempDir::TempDir()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "tovrast-test-XXXXXX").string();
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

std::vector<unsigned char> ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<unsigned char> bytes(std::filesystem::file_size(path));
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!in)
        throw std::runtime_error("cannot read " + path);
    return bytes;
}

void WriteFile(const std::string& path, const std::vector<unsigned char>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

std::uint64_t SizeOf(const std::string& path) { return std::filesystem::file_size(path); }

// Usage: tovrast_tests [gtest flags] [--crlf] [--emulated] TOOL [WORDS...]
int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    int i = 1;
    for (; i < argc && std::strncmp(argv[i], "--", 2) == 0; ++i) {
        if (std::strcmp(argv[i], "--crlf") == 0)
            crlf = true;
        else if (std::strcmp(argv[i], "--emulated") == 0)
            emulated = true;
        else {
            std::fprintf(stderr, "unknown option %s\n", argv[i]);
            return 2;
        }
    }
    toolCommand.assign(argv + i, argv + argc);
    if (toolCommand.empty()) {
        std::fprintf(stderr, "usage: %s [--crlf] [--emulated] TOOL [WORDS...]\n", argv[0]);
        return 2;
    }
    return RUN_ALL_TESTS();
}
