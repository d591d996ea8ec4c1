// The program as a process: ended by signals, started with standard
// descriptors closed, writing help to a full device, running out of memory.
// Whatever happens, the old output stays whole and no temporary file stays
// beside it.
#if !defined(_WIN32)
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#endif

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "program.hpp"

namespace {

namespace fs = std::filesystem;
using occrank_test::folder_names;
using occrank_test::read_file;
using occrank_test::run_program;
using occrank_test::write_file;

using occrank_test::kExample;
using occrank_test::kExampleResult;
constexpr const char* kOld = "old output";

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif

class Process : public ::testing::Test {
protected:
    void SetUp() override {
        work_ = occrank_test::scratch_folder() / "work";
        write_file(work_ / "a.in", kExample);
    }

    occrank_test::ProgramResult run(std::vector<std::string> arguments, std::vector<std::string> wrapper = {}) {
        return run_program({work_, std::move(arguments), nullptr, std::move(wrapper)});
    }

    // Runs the program through the shell with a redirection of its own
    // applied first, such as "<&-".
    static std::vector<std::string> redirected(const std::string& redirection) {
        return {"/bin/sh", "-c", "exec \"$0\" \"$@\" " + redirection};
    }

    fs::path work_;
};

#if !defined(_WIN32)

// Feeds a named pipe with a header promising the most values and then
// values without end, so that the program is busy reading, counting and
// writing until it is stopped; the pipe breaks when the program ends.
class EndlessInput {
public:
    explicit EndlessInput(const fs::path& fifo) : fifo_(fifo) {
        EXPECT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        feeder_ = std::thread([this] { feed(); });
    }
    ~EndlessInput() {
        stop_ = true;
        feeder_.join();
    }
    EndlessInput(const EndlessInput&) = delete;
    EndlessInput& operator=(const EndlessInput&) = delete;

private:
    void feed() {
        // The broken pipe at the end must not end the test.
        sigset_t pipe_signal;
        sigemptyset(&pipe_signal);
        sigaddset(&pipe_signal, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);

        int fd = -1;
        while (!stop_ && (fd = ::open(fifo_.c_str(), O_WRONLY | O_NONBLOCK)) < 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (fd < 0) return;
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        std::mt19937_64 rng(5);
        std::string chunk;
        for (int i = 0; i < 20000; ++i) chunk += std::to_string(rng() % 1'000'005) + ' ';
        std::string header = "4294967295 2\n";
        bool ok = ::write(fd, header.data(), header.size()) == static_cast<ssize_t>(header.size());
        while (ok && !stop_) ok = ::write(fd, chunk.data(), chunk.size()) > 0;
        ::close(fd);
    }

    fs::path fifo_;
    std::atomic<bool> stop_{false};
    std::thread feeder_;
};

// The size of the first file in the folder other than those named, or -1.
std::intmax_t stray_file_size(const fs::path& folder, const std::vector<std::string>& known) {
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (std::find(known.begin(), known.end(), name) != known.end()) continue;
        std::error_code ignored;
        const auto size = fs::file_size(entry.path(), ignored);
        return ignored ? 0 : static_cast<std::intmax_t>(size);
    }
    return -1;
}

// Waits until the temporary file beside "in" and "a.out" holds more than
// `bytes`, or the deadline passes; returns its size by then.
std::intmax_t wait_for_temporary_beyond(const fs::path& folder, std::intmax_t bytes,
                                        std::chrono::steady_clock::time_point deadline) {
    std::intmax_t size = stray_file_size(folder, {"in", "a.out"});
    while (size <= bytes && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        size = stray_file_size(folder, {"in", "a.out"});
    }
    return size;
}

#endif

// Each signal reaches the program while it writes its temporary file: the
// file goes, and the program ends by that very signal, so a shell reports
// 128 + its number as usual. SIGXFSZ comes from the system when the
// temporary file outgrows the size limit.
TEST_F(Process, SignalsRemoveTheTemporaryFile) {
#if defined(_WIN32)
    GTEST_SKIP() << "POSIX signals; under wine GenerateConsoleCtrlEvent cannot send the console's Ctrl-Break";
#else
    const struct {
        int signal;
        const char* limit;  // an extra limit for prlimit, if the system sends the signal
    } cases[] = {
        {SIGINT, nullptr}, {SIGTERM, nullptr}, {SIGHUP, nullptr}, {SIGPIPE, nullptr},
        {SIGQUIT, nullptr}, {SIGUSR1, nullptr}, {SIGVTALRM, nullptr}, {SIGRTMIN, nullptr},
        {SIGXFSZ, "--fsize=4000000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(strsignal(c.signal));
        fs::remove_all(work_);
        fs::create_directories(work_);
        write_file(work_ / "a.out", kOld);
        const EndlessInput input(work_ / "in");
        // Some of these signals dump core by default; no core file wanted here.
        std::vector<std::string> wrapper = {"/usr/bin/prlimit", "--core=0"};
        if (c.limit != nullptr) wrapper.emplace_back(c.limit);
        occrank_test::RunningProgram program({work_, {"in", "a.out"}, nullptr, wrapper});

        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        ASSERT_GE(wait_for_temporary_beyond(work_, (1 << 20) - 1, deadline), 1 << 20)
            << "the program never wrote its result";
        if (c.limit == nullptr) program.send(c.signal);
        const auto result = program.wait();
        EXPECT_EQ(result.exit_code, -1);
        EXPECT_EQ(result.signal, c.signal);
        EXPECT_EQ(result.err, "");
        EXPECT_TRUE(read_file(work_ / "a.out") == kOld);
        EXPECT_EQ(folder_names(work_), (std::vector<std::string>{"a.out", "in"}));
    }
#endif
}

// A signal at any moment of a short run, from before the temporary file
// exists to after the output is replaced: no temporary file is ever left,
// and the status tells which output is there, the old one if the signal
// ended the program, the new one if the run succeeded. The moments are
// drawn at random over about two whole runs (which a sanitizer makes far
// longer), a few hundred of them, so that each narrow window
// (between creating the temporary and naming it for removal, between the
// rename and the exit) is hit by some.
TEST_F(Process, ASignalAtAnyMomentLeavesOneOutputOrTheOther) {
#if defined(_WIN32)
    GTEST_SKIP() << "POSIX signals";
#else
    // Twice the longest of a few whole runs: about half the signals come
    // after the end, whatever the machine's speed.
    std::chrono::microseconds longest{0};
    for (int i = 0; i < 5; ++i) {
        const auto started = std::chrono::steady_clock::now();
        ASSERT_EQ(run({}).exit_code, 0);
        longest = std::max(longest, std::chrono::duration_cast<std::chrono::microseconds>(
                                        std::chrono::steady_clock::now() - started));
    }
    const auto span = 2 * static_cast<std::uint64_t>(longest.count()) + 1;
    std::mt19937_64 rng(2026);
    int ended_by_signal = 0;
    for (int attempt = 0; attempt < 300; ++attempt) {
        write_file(work_ / "a.out", kOld);
        occrank_test::RunningProgram program({work_, {}, nullptr, {}});
        const auto moment = std::chrono::steady_clock::now() +
                            std::chrono::microseconds(static_cast<std::int64_t>(rng() % span));
        while (std::chrono::steady_clock::now() < moment) {
        }
        program.send(attempt % 2 == 0 ? SIGTERM : SIGINT);
        const auto result = program.wait();
        ASSERT_EQ(folder_names(work_), (std::vector<std::string>{"a.in", "a.out"})) << "attempt " << attempt;
        if (result.signal != 0) {
            ++ended_by_signal;
            ASSERT_TRUE(read_file(work_ / "a.out") == kOld) << "attempt " << attempt;
        } else {
            ASSERT_EQ(result.exit_code, 0) << "attempt " << attempt;
            ASSERT_EQ(read_file(work_ / "a.out"), kExampleResult) << "attempt " << attempt;
        }
    }
    // Both outcomes came up, or the moments missed the run.
    EXPECT_GT(ended_by_signal, 0);
    EXPECT_LT(ended_by_signal, 300);
#endif
}

// A signal the caller ignores (nohup) stays ignored.
TEST_F(Process, AnIgnoredHangupIsIgnored) {
#if defined(_WIN32)
    GTEST_SKIP() << "POSIX signals";
#else
    fs::remove(work_ / "a.in");
    write_file(work_ / "a.out", kOld);
    const EndlessInput input(work_ / "in");
    occrank_test::RunningProgram program({work_, {"in", "a.out"}, nullptr, {"/usr/bin/nohup"}});
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    wait_for_temporary_beyond(work_, (1 << 20) - 1, deadline);
    program.send(SIGHUP);
    // Still writing afterwards: the hangup did not end it.
    const std::intmax_t written = stray_file_size(work_, {"in", "a.out"});
    EXPECT_GT(wait_for_temporary_beyond(work_, written, deadline), written);
    program.send(SIGTERM);
    const auto result = program.wait();
    EXPECT_EQ(result.signal, SIGTERM);
    EXPECT_TRUE(read_file(work_ / "a.out") == kOld);
    EXPECT_EQ(folder_names(work_), (std::vector<std::string>{"a.out", "in"}));
#endif
}

// A closed standard descriptor fails as it would in any GNU tool, and no
// file the program opens takes its place: with standard input closed the
// temporary file would otherwise be read as the input.
TEST_F(Process, ClosedStandardDescriptors) {
#if defined(_WIN32)
    GTEST_SKIP() << "POSIX descriptors";
#else
    const struct {
        const char* redirection;
        std::vector<std::string> arguments;
        int exit_code;
        const char* err;
        const char* output;  // the content of "o" afterwards, or nullptr for none
    } cases[] = {
        {"<&-", {"-", "o"}, 1, "occrank: standard input: Bad file descriptor\n", nullptr},
        {">&-", {"a.in", "-"}, 1, "occrank: standard output: Bad file descriptor\n", nullptr},
        {">&-", {"a.in", "o"}, 0, "", kExampleResult},
        {"2>&-", {"a.in", "o"}, 0, nullptr, kExampleResult},
        {"<&- 2>&-", {"a.in", "o"}, 0, nullptr, kExampleResult},
        {">&-", {"--help"}, 1, "occrank: write error: Bad file descriptor\n", nullptr},
        // Its name must not reach a stand-in that waits for ever or swallows the result.
        {"<&-", {"/dev/stdin", "o"}, 1, "occrank: /dev/stdin: No such device or address\n", nullptr},
        {">&-", {"a.in", "/dev/stdout"}, 1, "occrank: /dev/stdout: Bad file descriptor\n", nullptr},
        {"2>&- >&-", {"a.in", "/dev/fd/1"}, 1, nullptr, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.redirection);
        fs::remove(work_ / "o");
        const auto result = run(c.arguments, redirected(c.redirection));
        EXPECT_EQ(result.exit_code, c.exit_code);
        if (c.err != nullptr) {
            EXPECT_EQ(result.err, c.err);
        }
        if (c.output == nullptr) {
            EXPECT_EQ(folder_names(work_), (std::vector<std::string>{"a.in"}));
        } else {
            EXPECT_TRUE(read_file(work_ / "o") == c.output);
            EXPECT_EQ(folder_names(work_), (std::vector<std::string>{"a.in", "o"}));
        }
    }
#endif
}

// Help and version text that cannot be written is a failure, and says so.
TEST_F(Process, HelpAndVersionToAFullDevice) {
#if defined(_WIN32)
    GTEST_SKIP() << "no device nodes on Windows";
#else
    if (::geteuid() != 0) GTEST_SKIP() << "making a device node needs root";
    ASSERT_EQ(::mknod((work_ / "full").c_str(), S_IFCHR | 0666, makedev(1, 7)), 0);
    for (const char* option : {"--help", "--version"}) {
        const auto result = run({option}, redirected("> full"));
        EXPECT_EQ(result.exit_code, 1) << option;
        EXPECT_EQ(result.err, "occrank: write error: No space left on device\n") << option;
    }
#endif
}

// Memory that runs out ends the run with a message, not an abort: the
// temporary file is removed and the old output stays.
TEST_F(Process, MemoryExhausted) {
#if defined(_WIN32)
    GTEST_SKIP() << "prlimit";
#else
    if (kAddressSanitizer) GTEST_SKIP() << "AddressSanitizer needs far more address space than the limit";
    constexpr int kCount = 3'000'000;
    std::mt19937_64 rng(3);
    std::string input = std::to_string(kCount) + " 1\n";
    for (int i = 0; i < kCount; ++i) input += std::to_string(static_cast<std::int64_t>(rng())) + '\n';
    write_file(work_ / "a.in", input);
    write_file(work_ / "a.out", kOld);
    // Far less than the hash table for these values needs, and enough for
    // everything else.
    const auto result = run({}, {"/usr/bin/prlimit", "--as=" + std::to_string(48 << 20)});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.err, "occrank: memory exhausted\n");
    EXPECT_TRUE(read_file(work_ / "a.out") == kOld);
    EXPECT_EQ(folder_names(work_), (std::vector<std::string>{"a.in", "a.out"}));

    // Without the limit the same input runs.
    EXPECT_EQ(run({}).exit_code, 0);
#endif
}

}  // namespace
