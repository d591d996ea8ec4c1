// The value loop's stages, in line and threaded: a run starts in line and
// moves to threads only once its first block has arrived and enough values
// remain, so results and faults must come out the same on either side of
// that switch, and when no thread can be started at all.
#if defined(__linux__)
#include <sched.h>
#endif
#if !defined(_WIN32)
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "occrank/rank.hpp"
#include "occrank/run.hpp"
#include "program.hpp"

#if defined(__SANITIZE_ADDRESS__)
#define OCCRANK_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define OCCRANK_TEST_ASAN 1
#endif
#endif

namespace {

namespace fs = std::filesystem;

std::vector<std::int64_t> some_values(std::size_t count) {
    std::mt19937_64 rng(11);
    std::vector<std::int64_t> values;
    for (std::size_t i = 0; i < count; ++i) {
        values.push_back(i % 3 == 0 ? static_cast<std::int64_t>(rng() % 100) : static_cast<std::int64_t>(rng()));
    }
    return values;
}

std::string input_text(std::uint64_t n, int m, const std::vector<std::int64_t>& values, std::size_t given) {
    std::string text = std::to_string(n) + " " + std::to_string(m) + "\n";
    for (std::size_t i = 0; i < given; ++i) text += std::to_string(values[i]) + "\n";
    return text;
}

std::string expected_output(const std::vector<std::int64_t>& values, std::size_t count, int m) {
    std::string out;
    const std::span<const std::int64_t> prefix(values.data(), count);
    for (const auto rank : occrank::occurrence_rank(prefix, occrank::pass_count(m))) out += std::to_string(rank) + " ";
    return out;
}

// Counts around the growth of the first block (64 values, then 128, 256 ...
// up to 16,384, so it is refilled after 64, 192, 448 ... 16,320 values),
// around the values run before any thread (16,384) and around the point
// where threads start to pay off (four blocks, 65,536).
constexpr std::size_t kCounts[] = {1,     63,    64,    65,    191,   192,   193,   16319, 16320, 16321,
                                   16383, 16384, 16385, 65535, 65536, 65537, 65538, 100000};
constexpr std::size_t kMostValues = 100'000;

// The first n values with m, through small buffers, against the model.
void expect_transformed(const std::vector<std::int64_t>& values, std::size_t n, int m, const std::string& context) {
    const std::string input = input_text(n, m, values, n);
    occrank::MemorySource source(input, 3001);
    occrank::StringSink sink;
    const auto error = occrank::run(source, sink, {.input_buffer_bytes = 1000, .output_buffer_bytes = 900});
    EXPECT_FALSE(error) << context << ", m = " << m << ": " << error->message;
    EXPECT_EQ(sink.str(), expected_output(values, n, m)) << context << ", m = " << m;
}

TEST(Pipeline, SameResultOnEitherSideOfTheSwitchToThreads) {
    const auto values = some_values(kMostValues);
    for (const std::size_t n : kCounts) {
        for (const int m : {1, 2}) expect_transformed(values, n, m, "n = " + std::to_string(n));
    }
}

// The run takes its plan from the cores it may use: none apart on one, two
// threads on two (split where the passes and the writer make them balance),
// three on more. The threads inherit the calling thread's cores.
TEST(Pipeline, SameResultOnOneTwoAndMoreCores) {
#if !defined(__linux__)
    GTEST_SKIP() << "the cores are narrowed with sched_setaffinity";
#else
    cpu_set_t all;
    CPU_ZERO(&all);
    ASSERT_EQ(::sched_getaffinity(0, sizeof all, &all), 0);
    std::vector<std::size_t> usable;
    for (std::size_t cpu = 0; cpu < std::size_t{CPU_SETSIZE}; ++cpu) {
        if (CPU_ISSET(cpu, &all)) usable.push_back(cpu);
    }
    const auto values = some_values(kMostValues);
    for (const std::size_t cores : {std::size_t{1}, std::size_t{2}, usable.size()}) {
        if (cores > usable.size()) continue;
        cpu_set_t narrowed;
        CPU_ZERO(&narrowed);
        for (std::size_t i = 0; i < cores; ++i) CPU_SET(usable[i], &narrowed);
        ASSERT_EQ(::sched_setaffinity(0, sizeof narrowed, &narrowed), 0);
        for (const int m : {1, 2}) expect_transformed(values, kMostValues, m, std::to_string(cores) + " cores");
    }
    ASSERT_EQ(::sched_setaffinity(0, sizeof all, &all), 0);
#endif
}

// One value a line, so the line of a missing value is its number plus one.
TEST(Pipeline, InputEndsOnEitherSideOfTheSwitchToThreads) {
    const auto values = some_values(kMostValues);
    for (const std::size_t given : kCounts) {
        const std::uint64_t n = given + 1;
        const std::string input = input_text(n, 2, values, given);
        occrank::MemorySource source(input);
        occrank::StringSink sink;
        const auto error = occrank::run(source, sink);
        ASSERT_TRUE(error) << "given = " << given;
        EXPECT_EQ(error->message, "expected value " + std::to_string(given + 1) + " of " + std::to_string(n) +
                                      ", found end of input");
        EXPECT_EQ(error->where, (occrank::Position{given + 2, 1}));
    }
}

// A sink that fails on its k-th write, wherever the loop is by then.
TEST(Pipeline, OutputFailsOnEitherSideOfTheSwitchToThreads) {
    class FailsAt final : public occrank::ByteSink {
    public:
        explicit FailsAt(int failing) : failing_(failing) {}
        void write(std::span<const char>, std::error_code& error) override {
            if (++writes == failing_) error = std::make_error_code(std::errc::no_space_on_device);
        }
        int writes = 0;

    private:
        int failing_;
    };
    const auto values = some_values(kMostValues);
    const std::string input = input_text(kMostValues, 1, values, kMostValues);
    const occrank::RunOptions small_output{.output_buffer_bytes = 100};
    FailsAt never(0);
    occrank::MemorySource whole(input);
    ASSERT_FALSE(occrank::run(whole, never, small_output));
    // The first block's output alone takes dozens of writes: a twentieth of
    // them falls in it, half of them well after it.
    ASSERT_GT(never.writes, 500);
    for (const int failing : {1, never.writes / 20, never.writes / 2, never.writes}) {
        FailsAt sink(failing);
        occrank::MemorySource source(input);
        const auto error = occrank::run(source, sink, small_output);
        ASSERT_TRUE(error) << "failing write " << failing;
        EXPECT_EQ(error->side, occrank::RunError::Side::output);
        EXPECT_EQ(sink.writes, failing) << "nothing is written after the failed write";
    }
}

// With the number of processes limited to one, no thread can be started:
// the run goes on in line and succeeds. Root is not bound by that limit, so
// as root the program runs as nobody.
TEST(Pipeline, RunsInLineWhenNoThreadCanBeStarted) {
#if defined(_WIN32)
    GTEST_SKIP() << "prlimit and setpriv are POSIX tools";
#else
    std::vector<std::string> wrapper;
    if (::geteuid() == 0) {
        if (!fs::exists("/usr/bin/setpriv")) GTEST_SKIP() << "running as root without setpriv";
        wrapper = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    }
    if (!fs::exists("/usr/bin/prlimit")) GTEST_SKIP() << "no prlimit";
    wrapper.insert(wrapper.end(), {"/usr/bin/prlimit", "--nproc=1"});
#if defined(OCCRANK_TEST_ASAN)
    // The leak check at exit needs a thread of its own, which this limit refuses.
    const char* const options = std::getenv("ASAN_OPTIONS");
    wrapper.insert(wrapper.end(), {"/usr/bin/env", std::string("ASAN_OPTIONS=") + (options ? options : "") +
                                                       ":detect_leaks=0"});
#endif

    const fs::path work = occrank_test::scratch_folder() / "work";
    const auto values = some_values(kMostValues);
    occrank_test::write_file(work / "a.in", input_text(kMostValues, 2, values, kMostValues));
    fs::permissions(work.parent_path(), fs::perms::all, fs::perm_options::add);
    fs::permissions(work, fs::perms::all, fs::perm_options::add);
    fs::permissions(work / "a.in", fs::perms::others_read, fs::perm_options::add);

    const auto result = occrank_test::run_program({work, {}, nullptr, wrapper});
    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(occrank_test::read_file(work / "a.out"), expected_output(values, kMostValues, 2));
    EXPECT_EQ(occrank_test::folder_names(work), (std::vector<std::string>{"a.in", "a.out"}));
#endif
}

}  // namespace
