// The platform layer on its own, the same cases against platform_posix.cpp
// natively and platform_windows.cpp under Wine: what the command line can
// show only on some systems, or not at all.
//
// Usage: platform_tests [gtest flags] [COMMAND...]
// With a command (such as "wine platform_tests.exe"), the cases run in that
// instead, with the same flags: so that CTest lists them natively and runs
// them under the emulator.

#include "platform.h"
#include "labels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#else
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

namespace fs = std::filesystem;

std::string Utf8(const fs::path& path)
{
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

// A path the test's own file functions reach whatever its length: on Windows
// the \\?\ form, which the layer under test is left to make for itself.
fs::path Reachable(const fs::path& path)
{
#ifdef _WIN32
    // libstdc++ takes \\server\share\... for a folder of the current drive.
    const std::wstring given = path.wstring();
    if (given.rfind(L"\\\\", 0) == 0)
        return fs::path(L"\\\\?\\UNC\\" + given.substr(2));
    const std::wstring full = fs::absolute(path).wstring();
    return fs::path(L"\\\\?\\" + full);
#else
    return path;
#endif
}

class TempDir {
public:
    TempDir()
    {
        std::random_device random;
        for (;;) {
            path_ = fs::temp_directory_path() / ("tovrast-platform-" + std::to_string(random()));
            if (fs::create_directory(path_))
                break;
        }
    }
    ~TempDir()
    {
        std::error_code ignored;
        fs::remove_all(Reachable(path_), ignored);
    }
    fs::path Path(const std::string& name) const { return path_ / name; }

private:
    fs::path path_;
};

std::vector<unsigned char> Bytes(std::size_t size, unsigned char seed)
{
    std::vector<unsigned char> bytes(size);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<unsigned char>((i * 31 + seed) % 251);
    return bytes;
}

void WriteBytes(const fs::path& path, const std::vector<unsigned char>& bytes)
{
    std::ofstream out(Reachable(path), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + Utf8(path));
}

std::vector<unsigned char> ReadBytes(const fs::path& path)
{
    std::ifstream in(Reachable(path), std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A stream that only reads, as the layer never opens one.
FILE* OpenReadOnly(const fs::path& path)
{
#ifdef _WIN32
    return _wfopen(Reachable(path).c_str(), L"rb");
#else
    return std::fopen(path.c_str(), "rb");
#endif
}

// The child of Locks.LeaveTheImageReadableByOtherPrograms: every byte of the
// file at `path` read, in pieces, by another open of it: 0 if all came.
int ReadAll(const char* path)
{
    FILE* in = std::fopen(path, "rb");
    if (in == nullptr)
        return 2;
    std::vector<char> buffer(4096);
    std::size_t total = 0;
    for (std::size_t n; (n = std::fread(buffer.data(), 1, buffer.size(), in)) > 0;)
        total += n;
    const bool failed = std::ferror(in) != 0;
#ifdef _WIN32
    // Wine lets reads through whatever the locks, but refuses a lock on bytes
    // that another holds, as Windows does: every byte of the image is free.
    const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(in)));
    OVERLAPPED place {};
    const bool free = LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 0x10000, 0, &place) &&
                      UnlockFileEx(handle, 0, 0x10000, 0, &place);
#else
    const bool free = true;
#endif
    std::fclose(in);
    return failed ? 1 : total != 0x10000 ? 3 : free ? 0 : 4;
}

bool Say(platform::Channel channel, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const bool said = platform::VSay(channel, format, args);
    va_end(args);
    return said;
}

// What the layer writes to standard output while it is on a file, the way
// Start finds it at the beginning of a run.
class OutputToFile {
public:
    explicit OutputToFile(const fs::path& path) : path_(path)
    {
        std::fflush(stdout);
#ifdef _WIN32
        const int fd = _wopen(path.c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY, 0666);
        saved_ = _dup(1);
        _dup2(fd, 1);
        _close(fd);
#else
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        saved_ = dup(1);
        dup2(fd, 1);
        close(fd);
#endif
        Restart();
    }
    // What was written, with Windows's line ends as "\n".
    std::string Written()
    {
        platform::FlushOutput();
        std::fflush(stdout);
#ifdef _WIN32
        _dup2(saved_, 1);
        _close(saved_);
#else
        dup2(saved_, 1);
        close(saved_);
#endif
        Restart();
        const std::vector<unsigned char> bytes = ReadBytes(path_);
        std::string text;
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            if (!(bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n'))
                text += static_cast<char>(bytes[i]);
        }
        return text;
    }

private:
    static void Restart()
    {
        static char name[] = "platform_tests";
        static char* argv[] = {name, nullptr};
        int argc = 1;
        platform::Start(argc, argv);
    }
    fs::path path_;
    int saved_ = -1;
};

// Paths past Windows's old limit of 260 characters.
fs::path LongFolder(const fs::path& base)
{
    fs::path folder = base;
    for (const char letter : {'a', 'b', 'c'})
        folder /= std::string(100, letter);
    fs::create_directories(Reachable(folder));
    return folder;
}

#ifdef _WIN32
// This test binary run again with `arguments`, with no standard handles and
// no console where `detached`: its exit code in `status`.
void RunSelf(const std::wstring& arguments, bool detached, int& status)
{
    wchar_t self[MAX_PATH];
    ASSERT_NE(GetModuleFileNameW(nullptr, self, MAX_PATH), 0u);
    std::wstring command = L"\"" + std::wstring(self) + L"\" " + arguments;
    STARTUPINFOW start {};
    start.cb = sizeof start;
    if (detached)
        start.dwFlags = STARTF_USESTDHANDLES;
    PROCESS_INFORMATION process {};
    ASSERT_TRUE(CreateProcessW(self, command.data(), nullptr, nullptr, FALSE, detached ? DETACHED_PROCESS : 0, nullptr, nullptr, &start, &process));
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 99;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    status = static_cast<int>(code);
}

// Memory the next allocations of about `bytes` get is left full of letters,
// so that a path built without its terminator runs on into them.
void SpoilFreedMemory(std::size_t bytes)
{
    std::vector<void*> blocks;
    for (std::size_t size = bytes > 64 ? bytes - 64 : 1; size < bytes + 64; size += 2) {
        void* block = std::malloc(size);
        std::memset(block, 'x', size);
        blocks.push_back(block);
    }
    for (void* block : blocks)
        std::free(block);
}
#endif

// A failed cut-back must not be reported as the image put back, nor a failed
// write as fill that went out.
TEST(Streams, WritesThatFailSaySo)
{
    const std::vector<unsigned char> chunk = Bytes(300, 3);
    const struct {
        const char* name;
        bool writable;
        bool (*act)(FILE* stream, const std::vector<unsigned char>& chunk);
        std::size_t sizeAfter; // when it worked
    } cases[] = {
        {"cut to 10 bytes", true, [](FILE* stream, const std::vector<unsigned char>&) { return platform::Truncate(stream, 10); }, 10},
        {"cut to 10 bytes, read-only", false, [](FILE* stream, const std::vector<unsigned char>&) { return platform::Truncate(stream, 10); }, 0},
        {"700 bytes of fill", true, [](FILE* stream, const std::vector<unsigned char>& c) {
             return platform::WriteRepeated(stream, 1000, c.data(), c.size(), 0, 700);
         }, 1700},
        {"700 bytes of fill, read-only", false, [](FILE* stream, const std::vector<unsigned char>& c) {
             return platform::WriteRepeated(stream, 1000, c.data(), c.size(), 0, 700);
         }, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path file = dir.Path("rom.smc");
        const std::vector<unsigned char> before = Bytes(1000, 4);
        WriteBytes(file, before);
        FILE* stream = c.writable ? platform::OpenStream(Utf8(file).c_str()) : OpenReadOnly(file);
        ASSERT_NE(stream, nullptr);

        const bool done = c.act(stream, chunk);
        std::fclose(stream);

        EXPECT_EQ(done, c.writable);
        const std::vector<unsigned char> after = ReadBytes(file);
        if (!c.writable) {
            EXPECT_EQ(after, before);
            continue;
        }
        std::vector<unsigned char> expected(before.begin(), before.begin() + static_cast<std::ptrdiff_t>(std::min(before.size(), c.sizeAfter)));
        while (expected.size() < c.sizeAfter)
            expected.push_back(chunk[(expected.size() - before.size()) % chunk.size()]);
        EXPECT_EQ(after, expected);
    }
}

// The pattern goes to the offset asked for, from the byte of the chunk asked
// for, across the copies of the chunk and the calls that each take 16 of them
// (the fill's first byte, and a block cut short by an earlier run, start
// part way into the chunk).
TEST(WriteRepeated, WritesThePatternAtItsPlace)
{
    std::vector<unsigned char> chunk(1000);
    for (std::size_t i = 0; i < chunk.size(); ++i)
        chunk[i] = static_cast<unsigned char>(i * 7 % 251);
    const struct {
        std::int64_t offset;
        std::size_t from;
        std::uint64_t length;
    } cases[] = {{0, 0, 1}, {100, 999, 2}, {5000, 0, 16 * 1000}, {5000, 0, 16 * 1000 + 1}, {70, 333, 3 * 1024 * 1024 + 333}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.offset) + " " + std::to_string(c.from) + " " + std::to_string(c.length));
        TempDir dir;
        const fs::path file = dir.Path("rom.smc");
        const std::vector<unsigned char> before = Bytes(200, 8);
        WriteBytes(file, before);
        FILE* stream = platform::OpenStream(Utf8(file).c_str());
        ASSERT_NE(stream, nullptr);

        EXPECT_TRUE(platform::WriteRepeated(stream, c.offset, chunk.data(), chunk.size(), c.from, c.length));
        std::fclose(stream);

        const std::vector<unsigned char> after = ReadBytes(file);
        const std::uint64_t end = static_cast<std::uint64_t>(c.offset) + c.length;
        ASSERT_EQ(after.size(), std::max<std::uint64_t>(end, before.size()));
        for (std::uint64_t i = 0; i < after.size(); ++i) {
            const bool written = i >= static_cast<std::uint64_t>(c.offset) && i < end;
            const unsigned char expected = written ? chunk[(c.from + i - static_cast<std::uint64_t>(c.offset)) % chunk.size()]
                                           : i < before.size() ? before[i] : 0;
            if (after[i] != expected) {
                ADD_FAILURE() << "wrong byte at " << i;
                break;
            }
        }
    }
}

// Another program reads the whole image while a run holds it: on Windows,
// whose locks are mandatory, the lock must lie beyond the image's bytes.
TEST(Locks, LeaveTheImageReadableByOtherPrograms)
{
    TempDir dir;
    const fs::path file = dir.Path("rom.smc");
    WriteBytes(file, Bytes(0x10000, 9));
    FILE* stream = platform::OpenStream(Utf8(file).c_str());
    ASSERT_NE(stream, nullptr);
    ASSERT_EQ(platform::LockImage(stream, false), platform::Lock::Held);

#ifdef _WIN32
    int status = 99;
    ASSERT_NO_FATAL_FAILURE(RunSelf(L"--read-all \"" + fs::absolute(file).wstring() + L"\"", false, status));
#else
    const pid_t child = fork();
    if (child == 0)
        _exit(ReadAll(file.c_str()));
    int wait = 0;
    ASSERT_EQ(waitpid(child, &wait, 0), child);
    const int status = WIFEXITED(wait) ? WEXITSTATUS(wait) : 99;
#endif
    std::fclose(stream);
    // 1: a read failed; 2: it could not be opened; 3: it was short; 4: its bytes were locked.
    EXPECT_EQ(status, 0);
}

// Lines are formatted into a buffer of 512 bytes first: those that fill it
// exactly, or overflow it, arrive whole, newline and all.
TEST(Lines, ArriveWholeAtEveryLength)
{
    TempDir dir;
    std::string expected;
    OutputToFile output(dir.Path("out.txt"));
    bool said = true;
    for (const std::size_t length : {std::size_t{1}, std::size_t{510}, std::size_t{511}, std::size_t{512}, std::size_t{513}, std::size_t{2000}}) {
        const std::string text(length - 1, static_cast<char>('a' + length % 26));
        said = Say(platform::Channel::Output, "%s\n", text.c_str()) && said;
        expected += text + "\n";
    }
    const std::string written = output.Written();
    EXPECT_TRUE(said);
    EXPECT_EQ(written, expected);
}

// Started with no standard handles at all (or, on POSIX, standard output
// closed): the report cannot reach anyone, which is a write error.
TEST(Lines, WithoutStandardOutputAreAWriteError)
{
#ifdef _WIN32
    int status = 99;
    ASSERT_NO_FATAL_FAILURE(RunSelf(L"--say-without-handles", true, status));
#else
    const pid_t child = fork();
    if (child == 0) {
        close(0);
        close(1);
        close(2);
        static char name[] = "platform_tests";
        static char* argv[] = {name, nullptr};
        int argc = 1;
        if (platform::Start(argc, argv) == nullptr)
            _exit(3);
        const bool said = Say(platform::Channel::Output, "a line\n") && platform::FlushOutput();
        _exit(said ? 1 : errno == EBADF ? 0 : 2);
    }
    int wait = 0;
    ASSERT_EQ(waitpid(child, &wait, 0), child);
    const int status = WIFEXITED(wait) ? WEXITSTATUS(wait) : 99;
#endif
    // 1: the line was taken as written; 2: another error than EBADF; 3: Start refused.
    EXPECT_EQ(status, 0);
}

TEST(Paths, LongPathsOpen)
{
    TempDir dir;
    const fs::path file = LongFolder(dir.Path("")) / (std::string(40, 'd') + ".smc");
    ASSERT_GT(Utf8(file).size(), 300u);
    const std::vector<unsigned char> bytes = Bytes(100, 5);
    WriteBytes(file, bytes);
#ifdef _WIN32
    SpoilFreedMemory(sizeof(wchar_t) * (Utf8(file).size() + 12));
#endif
    FILE* stream = platform::OpenStream(Utf8(file).c_str());
    ASSERT_NE(stream, nullptr);
    platform::FileId id;
    EXPECT_EQ(platform::Measure(stream, id), 100);
    std::fclose(stream);
}

// \\server\share\... past the old limit, which only the \\?\UNC\ form opens.
LABEL_SUITE(WindowsPaths, "windows-only");
TEST(WindowsPaths, ALongUncPathOpens)
{
#ifdef _WIN32
    TempDir dir;
    const fs::path folder = LongFolder(dir.Path(""));
    // Wine reaches drive C: through the share tests/wine sets up, Windows
    // through the administrative share of the drive.
    const bool wine = GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
    const std::wstring local = fs::absolute(folder).wstring();
    const std::wstring share = (wine ? L"\\\\tovrast\\c" : L"\\\\localhost\\" + local.substr(0, 1) + L"$") + local.substr(2);
    if (GetFileAttributesW(Reachable(share).c_str()) == INVALID_FILE_ATTRIBUTES)
        GTEST_SKIP() << "the share " << Utf8(share) << " is not reachable here";
    const fs::path file = fs::path(share) / (std::string(40, 'd') + ".smc");
    WriteBytes(folder / file.filename(), Bytes(100, 6));
    SpoilFreedMemory(sizeof(wchar_t) * (file.wstring().size() + 12));

    FILE* stream = platform::OpenStream(Utf8(file).c_str());
    ASSERT_NE(stream, nullptr) << Utf8(file);
    platform::FileId id;
    EXPECT_EQ(platform::Measure(stream, id), 100);
    std::fclose(stream);
#else
    GTEST_SKIP() << "Windows paths";
#endif
}

// A name that UTF-8 cannot spell (an unpaired surrogate, which NTFS holds):
// shown escaped, and never taken for the name that replacing it would give,
// nor paired with a unit after it that is no low surrogate.
struct UnpairedName {
    std::wstring given; // after the folder
    const char* shown;  // the end of it as shown, in UTF-8
    std::wstring other; // a file whose name a wrong reading of it gives
};
const UnpairedName UnpairedNames[] = {
    {L"x\xD800.smc", "x<U+D800>.smc", L"x\uFFFD.smc"},
    // U+E000 is past the low surrogates; joined to the high one it would be U+10400.
    {L"x\xD800\xE000.smc", "x<U+D800>\xEE\x80\x80.smc", L"x\xD801\xDC00.smc"},
};

TEST(WindowsPaths, AnUnpairedSurrogateIsNeverReplaced)
{
#ifdef _WIN32
    for (std::size_t i = 0; i < std::size(UnpairedNames); ++i) {
        const UnpairedName& c = UnpairedNames[i];
        SCOPED_TRACE(c.shown);
        TempDir dir;
        const std::wstring folder = fs::absolute(dir.Path("")).wstring();
        WriteBytes(fs::path(folder + c.other), Bytes(100, 7));
        const std::wstring given = folder + c.given;
        int status = 99;
        ASSERT_NO_FATAL_FAILURE(RunSelf(L"--open-given " + std::to_wstring(i) + L" \"" + given + L"\"", false, status));
        // 1: it opened the other file; 2: it showed the name otherwise.
        EXPECT_EQ(status, 0);
        EXPECT_EQ(ReadBytes(fs::path(folder + c.other)), Bytes(100, 7));
    }
#else
    GTEST_SKIP() << "Windows paths";
#endif
}

} // namespace

int main(int argc, char** argv)
{
#ifdef _WIN32
    // The child of WindowsPaths.AnUnpairedSurrogateIsNeverReplaced.
    if (argc == 4 && std::strcmp(argv[1], "--open-given") == 0) {
        char** args = platform::Start(argc, argv);
        const std::string shown = args[3];
        const std::string wanted = UnpairedNames[std::atoi(args[2])].shown;
        if (shown.size() < wanted.size() || shown.compare(shown.size() - wanted.size(), wanted.size(), wanted) != 0)
            return 2;
        FILE* stream = platform::OpenStream(args[3]);
        if (stream != nullptr) {
            std::fclose(stream);
            return 1;
        }
        return 0;
    }
    // The child of Locks.LeaveTheImageReadableByOtherPrograms.
    if (argc == 3 && std::strcmp(argv[1], "--read-all") == 0)
        return ReadAll(argv[2]);
    // The child of Lines.WithoutStandardOutputAreAWriteError.
    if (argc == 2 && std::strcmp(argv[1], "--say-without-handles") == 0) {
        platform::Start(argc, argv);
        errno = 0;
        const bool said = Say(platform::Channel::Output, "a line\n") && platform::FlushOutput();
        return said ? 1 : errno == EBADF ? 0 : 2;
    }
#endif
    const std::vector<std::string> flags(argv + 1, argv + argc);
    testing::InitGoogleTest(&argc, argv);
    if (argc == 2 && std::strcmp(argv[1], "--labels") == 0)
        return labels::List();
#ifndef _WIN32
    if (argc > 1) {
        // Every flag given, for the command's own Google Test to read.
        std::vector<char*> command(argv + 1, argv + argc);
        for (const std::string& flag : flags) {
            if (flag.rfind("--gtest_", 0) == 0)
                command.push_back(const_cast<char*>(flag.c_str()));
        }
        command.push_back(nullptr);
        std::fflush(stdout);
        execvp(command[0], command.data());
        std::perror(command[0]);
        return 127;
    }
#endif
    const int status = RUN_ALL_TESTS();
    labels::SaySkipped();
    return status;
}
