/*
 * Feeds text to occrank::run from memory and checks what comes out: the exact output string when
 * the input is good, or the side, position and message of the error when it is not. Most tests go
 * through run_text, which collects both results; those about a failing sink call run directly with
 * a ByteSink of their own. The LargeRun fixture fills its values before each of its tests and
 * renders a prefix of them as input, so expected ranks and line numbers follow from the same data.
 */
#include "occrank/run.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "occrank/rank.hpp"

namespace {

using occrank::MemorySource;
using occrank::Position;
using occrank::RunError;
using occrank::StringSink;

// An empty error means success. The output is stored even after a failure, so it may then hold a
// partial result.
struct Result {
    std::optional<RunError> error;
    std::string output;
};

// The default chunk is the largest std::size_t, the opposite extreme to the one-byte chunks that
// TransformsValidInput also uses.
Result run_text(const std::string& input, std::size_t chunk = static_cast<std::size_t>(-1),
                const occrank::RunOptions& options = {}) {
    MemorySource source(input, chunk);
    StringSink sink;
    Result result;
    result.error = occrank::run(source, sink, options);
    result.output = sink.str();
    return result;
}

TEST(Run, TransformsValidInput) {
    // With m = 1 each value becomes the number of times it has occurred so far: 1 1 2 1 2 gives 1
    // 2 1 3 2. With m = 2 the same step runs again on those ranks and gives 1 1 2 1 2, and a third
    // pass is back at 1 2 1 3 2. So the odd counts here, negative ones included, expect the result
    // of one pass.
    const struct {
        std::string input;
        std::string output;
    } cases[] = {
        {"5 1\n1 1 2 1 2", "1 2 1 3 2 "},
        {"5 2\n1 1 2 1 2", "1 1 2 1 2 "},
        {"5 3\n1 1 2 1 2", "1 2 1 3 2 "},
        {"5 0\n1 1 2 1 2", "1 1 2 1 2 "},
        {"5 -1\n1 1 2 1 2", "1 2 1 3 2 "},
        {"4 1\n7 7 7 7", "1 2 3 4 "},
        {"4 2\n7 7 7 7", "1 1 1 1 "},
        {"3 1\n5 3 9", "1 1 1 "},
        {"3 2\n5 3 9", "1 2 3 "},
        {"3 4\n0 1000004 0", "1 2 1 "},
        {"0 1", ""},
        {"0 2\n", ""},
        {"-0 2", ""},
        // Tokens after the n-th value are never read, whatever they are.
        {"2 1 4 4 4 junk", "1 2 "},
        {"2 1 4 4", "1 2 "},
        // Line breaks and tabs count like spaces.
        {"3\t1\r\n5\n\n5\t\t5\n", "1 2 3 "},
        {"4 9223372036854775807 -9223372036854775808 9223372036854775807 -9223372036854775808 -1", "1 1 2 1 "},
        {"2 -9223372036854775808 -5 -5", "1 1 "},
    };
    for (const auto& c : cases) {
        // The expected output must not depend on how the source cuts up the input, even in the
        // middle of a number.
        for (const std::size_t chunk : {std::size_t{1}, static_cast<std::size_t>(-1)}) {
            const Result result = run_text(c.input, chunk);
            // The streamed message is evaluated only when the check fails, so an empty error is
            // not dereferenced.
            EXPECT_FALSE(result.error) << "'" << c.input << "': " << result.error->message;
            EXPECT_EQ(result.output, c.output) << "'" << c.input << "'";
        }
    }
}

TEST(Run, ReportsWhatWasExpectedAndWhatWasFound) {
    const struct {
        std::string input;
        // Lines and columns count from 1. A bad token is reported at its first character, and the
        // end of input just past the last one: "5" ends at column 2, while a final newline moves
        // the end to column 1 of the next line.
        Position where;
        // Tokens are quoted with the quote character and unprintable bytes as hex escapes, and cut
        // to 40 characters plus "..." when longer, as the run of 50 z's shows.
        std::string message;
    } cases[] = {
        {"", {1, 1}, "expected the value count n, found end of input"},
        {"  \n", {2, 1}, "expected the value count n, found end of input"},
        {"five 1", {1, 1}, "expected the value count n, found 'five'"},
        {"-1 1", {1, 1}, "expected the value count n, found '-1' (out of range: must be from 0 to 4294967295)"},
        {"4294967296 1", {1, 1},
         "expected the value count n, found '4294967296' (out of range: must be from 0 to 4294967295)"},
        {"99999999999999999999 1", {1, 1},
         "expected the value count n, found '99999999999999999999' (out of range: must be from 0 to 4294967295)"},
        {"5", {1, 2}, "expected the repetition count m, found end of input"},
        {"5 1.5", {1, 3}, "expected the repetition count m, found '1.5'"},
        {"5 -9223372036854775809", {1, 3},
         "expected the repetition count m, found '-9223372036854775809' (out of range: must fit in signed 64 bits)"},
        {"3 1\n5", {2, 2}, "expected value 2 of 3, found end of input"},
        {"5 1\n1\n", {3, 1}, "expected value 2 of 5, found end of input"},
        {"5 1\n1 2\n3 x 5", {3, 3}, "expected value 4 of 5, found 'x'"},
        {"2 1 1 12abc", {1, 7}, "expected value 2 of 2, found '12abc'"},
        {"1 1 9223372036854775808", {1, 5},
         "expected value 1 of 1, found '9223372036854775808' (out of range: must fit in signed 64 bits)"},
        {"1 1 'x\x01\xff", {1, 5}, "expected value 1 of 1, found '\\x27x\\x01\\xff'"},
        {"1 1 " + std::string(50, 'z'), {1, 5}, "expected value 1 of 1, found '" + std::string(40, 'z') + "...'"},
    };
    for (const auto& c : cases) {
        const Result result = run_text(c.input);
        // ASSERT ends the test here, since the checks below dereference the error.
        ASSERT_TRUE(result.error) << "'" << c.input << "'";
        EXPECT_EQ(result.error->side, RunError::Side::input);
        EXPECT_EQ(result.error->where, c.where) << "'" << c.input << "'";
        EXPECT_EQ(result.error->message, c.message);
    }
}

// A header that promises far more values than follow fails at the end of the
// input, without setting anything aside for the values it promised.
TEST(Run, AHugePromisedCountFailsWhenTheInputEnds) {
    const Result result = run_text("4294967295 2\n1 2 3\n");
    ASSERT_TRUE(result.error);
    EXPECT_EQ(result.error->message, "expected value 4 of 4294967295, found end of input");
    EXPECT_EQ(result.error->where, (Position{3, 1}));
}

TEST(Run, ReportsTheSinksWriteError) {
    class FullSink final : public occrank::ByteSink {
    public:
        void write(std::span<const char>, std::error_code& error) override {
            error = std::make_error_code(std::errc::no_space_on_device);
        }
    } sink;
    // The input is valid, so only the sink can cause the error.
    MemorySource source("3 1 1 2 3");
    const auto error = occrank::run(source, sink);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->side, RunError::Side::output);
    // An output error carries no position, because no place in the input is at fault.
    EXPECT_FALSE(error->where);
    EXPECT_EQ(error->message, std::make_error_code(std::errc::no_space_on_device).message());
}

// Inputs of many blocks, which go through the threaded stages.
class LargeRun : public ::testing::Test {
protected:
    static constexpr std::size_t kCount = 100'000;

    // GoogleTest builds a new fixture for each test, and the fixed seed gives each one the same
    // values.
    void SetUp() override {
        std::mt19937_64 rng(5);
        for (std::size_t i = 0; i < kCount; ++i) {
            // Mixes four kinds: 0 to 49, which repeat often, 0 to 1,000,004, -999 to 0, and the
            // full signed 64-bit range.
            const std::uint64_t kind = rng() % 4;
            values_.push_back(kind == 0   ? static_cast<std::int64_t>(rng() % 50)
                              : kind == 1 ? static_cast<std::int64_t>(rng() % 1'000'005)
                              : kind == 2 ? -static_cast<std::int64_t>(rng() % 1000)
                                          : static_cast<std::int64_t>(rng()));
        }
    }

    std::string text(std::size_t values, const std::string& header) const {
        std::string out = header;
        for (std::size_t i = 0; i < values; ++i) out += std::to_string(values_[i]) + (i % 10 == 9 ? "\n" : " ");
        return out;
    }

    std::vector<std::int64_t> values_;
};

TEST_F(LargeRun, MatchesTheInMemoryTransform) {
    for (const int m : {1, 2}) {
        std::string expected;
        for (const auto rank : occrank::occurrence_rank(values_, occrank::pass_count(m))) {
            // The space follows the last rank too, as in the output of run.
            expected += std::to_string(rank) + " ";
        }
        // Small buffers: many refills and flushes on the way.
        const Result result = run_text(text(kCount, std::to_string(kCount) + " " + std::to_string(m) + "\n"), 4093,
                                       {.input_buffer_bytes = 1000, .output_buffer_bytes = 700});
        EXPECT_FALSE(result.error);
        EXPECT_EQ(result.output, expected) << "m = " << m;
    }
}

TEST_F(LargeRun, ReportsAFaultFarIntoTheInput) {
    const std::string header = std::to_string(kCount) + " 2\n";
    // Ten values a line after the header line.
    Result result = run_text(text(70'000, header), static_cast<std::size_t>(-1), {.input_buffer_bytes = 333});
    ASSERT_TRUE(result.error);
    EXPECT_EQ(result.error->message, "expected value 70001 of 100000, found end of input");
    EXPECT_EQ(result.error->where, (Position{7002, 1}));

    result = run_text(text(50'000, header) + "oops " + text(10, ""));
    ASSERT_TRUE(result.error);
    EXPECT_EQ(result.error->message, "expected value 50001 of 100000, found 'oops'");
    EXPECT_EQ(result.error->where, (Position{5002, 1}));
}

TEST_F(LargeRun, StopsAtAFailingSink) {
    // Fails on every call and counts the calls, to show whether run writes again after an error.
    class FailsAfter final : public occrank::ByteSink {
    public:
        void write(std::span<const char>, std::error_code& error) override {
            ++writes;
            error = std::make_error_code(std::errc::no_space_on_device);
        }
        int writes = 0;
    } sink;
    // Two passes give ranks long enough to fill the output buffer before the end.
    const std::string input = text(kCount, std::to_string(kCount) + " 2\n");
    MemorySource source(input);
    const auto error = occrank::run(source, sink);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->side, RunError::Side::output);
    // One call means that run neither retried nor flushed the rest once the sink had failed.
    EXPECT_EQ(sink.writes, 1);
}

}  // namespace
