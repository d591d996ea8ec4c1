#include "reader.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

using occrank::IntegerReader;
using occrank::MemorySource;
using occrank::Position;
using occrank::ReadStatus;
using occrank::ScanMode;

// Every test runs both scanners: they must not differ in anything.
constexpr ScanMode kModes[] = {ScanMode::fastest, ScanMode::sse2, ScanMode::portable};

const char* name(ScanMode mode) {
    return mode == ScanMode::fastest ? "fastest" : mode == ScanMode::sse2 ? "sse2" : "portable";
}

struct Outcome {
    std::vector<std::int64_t> values;
    occrank::ReadProblem problem;
};

// Reads every integer, in blocks of `block` values, from a source that hands
// out `chunk` bytes at a time, through a buffer of `buffer` bytes.
Outcome read_all(ScanMode mode, const std::string& text, std::size_t chunk = 1 << 20, std::size_t buffer = 1 << 16,
                 std::size_t block = 3) {
    MemorySource source(text, chunk);
    IntegerReader reader(source, buffer, mode);
    Outcome outcome;
    std::vector<std::int64_t> values(block);
    for (;;) {
        const std::size_t got = reader.read(values);
        outcome.values.insert(outcome.values.end(), values.begin(), values.begin() + static_cast<std::ptrdiff_t>(got));
        if (got < block) break;
    }
    outcome.problem = reader.problem();
    return outcome;
}

// head, then n copies of c.
std::string padded(std::string head, std::size_t n, char c) { return head.append(n, c); }

constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

TEST(IntegerReader, ReadsIntegersSeparatedByAnyWhitespace) {
    const struct {
        std::string text;
        std::vector<std::int64_t> values;
    } cases[] = {
        {"", {}},
        {" \t\n\r\v\f", {}},
        {"1 2 3", {1, 2, 3}},
        {"1\t2\n3\r\n4\v5\f6", {1, 2, 3, 4, 5, 6}},
        {"\n\n  -7\n", {-7}},
        {"+5 -0 +0 007", {5, 0, 0, 7}},
        {"9223372036854775807 -9223372036854775808", {kMax, kMin}},
        {"-9223372036854775807", {kMin + 1}},
        {"00000000000000000000000000000000000000042", {42}},
        {"-000000000000000000000000009223372036854775808", {kMin}},
        {"1000004 1000005 4294967295 4294967296", {1000004, 1000005, 4294967295, 4294967296}},
    };
    for (const ScanMode mode : kModes) {
        for (const auto& c : cases) {
            // Every chunking of the source must give the same values.
            for (const std::size_t chunk : {std::size_t{1}, std::size_t{2}, std::size_t{7}, std::size_t{1} << 20}) {
                const Outcome outcome = read_all(mode, c.text, chunk, 96);
                EXPECT_EQ(outcome.values, c.values) << "'" << c.text << "', chunk " << chunk << ", " << name(mode);
                EXPECT_EQ(outcome.problem.status, ReadStatus::end_of_input) << "'" << c.text << "'";
            }
        }
    }
}

TEST(IntegerReader, ReportsBadTokensWhereTheyStart) {
    const struct {
        std::string text;
        std::size_t good;  // values read before the bad token
        ReadStatus status;
        Position where;
        std::string token;
    } cases[] = {
        {"1 12abc", 1, ReadStatus::not_an_integer, {1, 3}, "12abc"},
        {"1.0", 0, ReadStatus::not_an_integer, {1, 1}, "1.0"},
        {"0x10", 0, ReadStatus::not_an_integer, {1, 1}, "0x10"},
        {"5 -", 1, ReadStatus::not_an_integer, {1, 3}, "-"},
        {"+", 0, ReadStatus::not_an_integer, {1, 1}, "+"},
        {"--5", 0, ReadStatus::not_an_integer, {1, 1}, "--5"},
        {"5-", 0, ReadStatus::not_an_integer, {1, 1}, "5-"},
        {"1 2\n3 x", 3, ReadStatus::not_an_integer, {2, 3}, "x"},
        {"1\r\n\r\n  \tz9", 1, ReadStatus::not_an_integer, {3, 4}, "z9"},
        {"7 \v\f8 a", 2, ReadStatus::not_an_integer, {1, 7}, "a"},
        {std::string("1 \0", 3), 1, ReadStatus::not_an_integer, {1, 3}, std::string("\0", 1)},
        {"9223372036854775808", 0, ReadStatus::out_of_range, {1, 1}, "9223372036854775808"},
        {"1\n -9223372036854775809", 1, ReadStatus::out_of_range, {2, 2}, "-9223372036854775809"},
        {"99999999999999999999999", 0, ReadStatus::out_of_range, {1, 1}, "99999999999999999999999"},
        {"1 2\n", 2, ReadStatus::end_of_input, {2, 1}, ""},
        {"1 2", 2, ReadStatus::end_of_input, {1, 4}, ""},
    };
    for (const ScanMode mode : kModes) {
        for (const auto& c : cases) {
            for (const std::size_t chunk : {std::size_t{1}, std::size_t{5}, std::size_t{1} << 20}) {
                const Outcome outcome = read_all(mode, c.text, chunk, 96);
                EXPECT_EQ(outcome.values.size(), c.good) << "'" << c.text << "', chunk " << chunk << ", " << name(mode);
                EXPECT_EQ(outcome.problem.status, c.status) << "'" << c.text << "'";
                EXPECT_EQ(outcome.problem.where, c.where) << "'" << c.text << "', chunk " << chunk;
                EXPECT_EQ(outcome.problem.token, c.token) << "'" << c.text << "'";
            }
        }
    }
}

// Positions and tokens stay right when the bad token sits far from the
// start, across many buffer refills, and when it is longer than the buffer
// (leading zeros, which are read on, then a bad byte).
TEST(IntegerReader, TracksPositionsAcrossBufferRefills) {
    std::string text;
    for (int line = 0; line < 500; ++line) text += "123 -45 6789\n";
    text += "  ";
    text += std::string(300, '0') + "12";
    text += " 1 ";
    const std::string long_bad = std::string(300, '0') + "7q";
    text += long_bad;
    for (const ScanMode mode : kModes) {
        for (const std::size_t chunk : {std::size_t{1}, std::size_t{13}, std::size_t{4096}}) {
            const Outcome outcome = read_all(mode, text, chunk, 100, 7);
            ASSERT_EQ(outcome.values.size(), 1502u) << "chunk " << chunk << ", " << name(mode);
            EXPECT_EQ(outcome.values[1500], 12);
            EXPECT_EQ(outcome.problem.status, ReadStatus::not_an_integer);
            EXPECT_EQ(outcome.problem.where, (Position{501, 3 + 302 + 3}));
            EXPECT_EQ(outcome.problem.token, long_bad.substr(0, IntegerReader::kTokenKeep));
            EXPECT_TRUE(outcome.problem.token_truncated);
        }
    }
}

// Random streams of tokens of every length, with signs, leading zeros,
// runs of mixed whitespace and now and then a bad byte, read through buffers
// and chunkings of several sizes, must give what a plain parser gives.
TEST(IntegerReader, MatchesAPlainParserOnRandomTokenStreams) {
    std::mt19937_64 rng(3);
    // Below n, as a size on every target (the engine's results are 64-bit).
    const auto below = [&rng](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
    const std::string spaces = " \t\n\r\v\f";
    for (int stream = 0; stream < 60; ++stream) {
        std::string text;
        std::vector<std::int64_t> expected;
        bool bad = false;
        const std::size_t tokens = 1 + below(400);
        for (std::size_t t = 0; t < tokens && !bad; ++t) {
            const std::size_t gap = 1 + (below(8) == 0 ? below(5) : 0);
            for (std::size_t g = 0; g < gap; ++g) text += spaces[below(16) < 11 ? 0 : below(spaces.size())];
            std::string token;
            const std::size_t kind = below(100);
            if (kind < 3) token.push_back('-');
            if (kind >= 3 && kind < 6) token.push_back('+');
            const std::size_t digits = 1 + (below(10) == 0 ? below(24) : below(7));
            for (std::size_t d = 0; d < digits; ++d) token += static_cast<char>('0' + below(10));
            if (kind == 99 && stream % 3 == 0) {
                token.insert(below(token.size() + 1), 1, "x.-\0"[below(4)]);
                bad = true;
            }
            text += token;
            std::int64_t value = 0;
            if (!bad) {
                // Out of range counts as bad too; std::stoll is the plain parser.
                try {
                    std::size_t used = 0;
                    value = std::stoll(token, &used);
                    bad = used != token.size();
                } catch (const std::out_of_range&) {
                    bad = true;
                }
            }
            if (!bad) expected.push_back(value);
        }
        text += ' ';
        for (const ScanMode mode : kModes) {
            for (const std::size_t buffer : {std::size_t{100}, std::size_t{1000}, std::size_t{1} << 16}) {
                for (const std::size_t chunk : {std::size_t{3}, std::size_t{1} << 20}) {
                    const Outcome outcome = read_all(mode, text, chunk, buffer, 1 + static_cast<std::size_t>(stream % 50));
                    EXPECT_EQ(outcome.values, expected) << "stream " << stream << ", buffer " << buffer << ", " << name(mode);
                    EXPECT_EQ(outcome.problem.status != ReadStatus::end_of_input, bad) << "stream " << stream;
                }
            }
        }
    }
}

// A token is reported once it is known to be bad: at its first byte that
// belongs in no integer, or once its digits, after leading zeros, are beyond
// the range. Only the bytes its report shows (kTokenKeep, then one to tell
// that there are more) are read after that, so a bad byte further on does
// not change the report.
TEST(IntegerReader, ReportsABadTokenOnceItIsKnownToBeBad) {
    const std::string sevens(300, '7');
    const struct {
        std::string text;
        ReadStatus status;
        std::string token;
        bool truncated;
    } cases[] = {
        {sevens + "q", ReadStatus::out_of_range, sevens.substr(0, 40), true},
        {sevens.substr(0, 40) + "q", ReadStatus::not_an_integer, sevens.substr(0, 40), true},
        {sevens.substr(0, 41) + "q", ReadStatus::out_of_range, sevens.substr(0, 40), true},
        {padded("q", 300, '7'), ReadStatus::not_an_integer, padded("q", 39, '7'), true},
        {padded("-", 300, '0') + "9223372036854775809q", ReadStatus::out_of_range, padded("-", 39, '0'), true},
        {padded("-", 300, '0') + "9223372036854775808q", ReadStatus::not_an_integer, padded("-", 39, '0'), true},
    };
    for (const ScanMode mode : kModes) {
        for (const auto& c : cases) {
            for (const std::size_t chunk : {std::size_t{1}, std::size_t{7}, std::size_t{1} << 20}) {
                const Outcome outcome = read_all(mode, std::string("1\n ") + c.text + " 2", chunk, 100);
                EXPECT_EQ(outcome.values, std::vector<std::int64_t>{1}) << c.text << ", " << name(mode);
                EXPECT_EQ(outcome.problem.status, c.status) << c.text << ", chunk " << chunk << ", " << name(mode);
                EXPECT_EQ(outcome.problem.where, (Position{2, 2})) << c.text;
                EXPECT_EQ(outcome.problem.token, c.token) << c.text;
                EXPECT_EQ(outcome.problem.token_truncated, c.truncated) << c.text;
            }
        }
    }
}

// An endless token ends the reading when it is bad, and is read on while it
// is a run of leading zeros. The source stops after `limit` bytes, so that a
// reader that reads on ends too, with more bytes taken than it may take.
TEST(IntegerReader, EndsEndlessBadTokensEarly) {
    class EndlessSource final : public occrank::ByteSource {
    public:
        EndlessSource(std::string prefix, char fill, std::size_t limit)
            : prefix_(std::move(prefix)), fill_(fill), limit_(limit) {}
        std::size_t read(std::span<char> buffer, std::error_code&) override {
            const std::size_t n = std::min(buffer.size(), limit_ - given_);
            for (std::size_t i = 0; i < n; ++i, ++given_) buffer[i] = given_ < prefix_.size() ? prefix_[given_] : fill_;
            return n;
        }
        std::size_t given() const { return given_; }

    private:
        std::string prefix_;
        char fill_;
        std::size_t limit_;
        std::size_t given_ = 0;
    };
    constexpr std::size_t kBuffer = 4096;
    constexpr std::size_t kLimit = std::size_t{8} << 20;
    const struct {
        std::string prefix;
        char fill;
        std::vector<std::int64_t> values;
        ReadStatus status;
        Position where;
        std::string token;
    } cases[] = {
        {"", '\0', {}, ReadStatus::not_an_integer, {1, 1}, std::string(40, '\0')},
        {"1 2\n", 'x', {1, 2}, ReadStatus::not_an_integer, {2, 1}, std::string(40, 'x')},
        {"3 -", '9', {3}, ReadStatus::out_of_range, {1, 3}, padded("-", 39, '9')},
        {"4 +0000", '1', {4}, ReadStatus::out_of_range, {1, 3}, padded("+0000", 35, '1')},
        // Still a number when the input ends: zero.
        {"5 ", '0', {5, 0}, ReadStatus::end_of_input, {1, kLimit + 1}, ""},
    };
    for (const ScanMode mode : kModes) {
        for (const auto& c : cases) {
            EndlessSource source(c.prefix, c.fill, kLimit);
            IntegerReader reader(source, kBuffer, mode);
            std::vector<std::int64_t> values(8);
            values.resize(reader.read(values));
            EXPECT_EQ(values, c.values) << c.prefix << ", " << name(mode);
            EXPECT_EQ(reader.problem().status, c.status) << c.prefix;
            EXPECT_EQ(reader.problem().where, c.where) << c.prefix;
            EXPECT_EQ(reader.problem().token, c.token) << c.prefix;
            if (c.status != ReadStatus::end_of_input) {
                EXPECT_TRUE(reader.problem().token_truncated) << c.prefix;
                EXPECT_LE(source.given(), 2 * kBuffer) << c.prefix;
            }
        }
    }
}

// Tokens that the scanners leave to the careful path (here 23 digits, most
// of them leading zeros) are taken in a loop: a million of them in one span
// must not grow the stack.
TEST(IntegerReader, ReadsAMillionSlowTokensInOneSpan) {
    constexpr std::size_t kTokens = 1'000'000;
    std::string text;
    text.reserve(kTokens * 24);
    for (std::size_t i = 0; i < kTokens; ++i) text += i % 2 == 0 ? "00000000000000000000001 " : "-0000000000000000000002\n";
    for (const ScanMode mode : kModes) {
        MemorySource source(text);
        IntegerReader reader(source, IntegerReader::kDefaultBufferBytes, mode);
        std::vector<std::int64_t> values(kTokens + 1);
        ASSERT_EQ(reader.read(values), kTokens) << name(mode);
        EXPECT_EQ(reader.problem().status, ReadStatus::end_of_input);
        values.pop_back();
        std::int64_t sum = 0;
        for (const auto value : values) sum += value;
        EXPECT_EQ(sum, -static_cast<std::int64_t>(kTokens / 2));
    }
}

TEST(IntegerReader, StopsAtTheFirstProblemAndStaysThere) {
    MemorySource source("1 x 2 3");
    IntegerReader reader(source);
    std::int64_t value = 0;
    EXPECT_TRUE(reader.read(value));
    EXPECT_FALSE(reader.read(value));
    EXPECT_FALSE(reader.read(value));
    EXPECT_EQ(reader.problem().status, ReadStatus::not_an_integer);
    EXPECT_EQ(reader.problem().token, "x");
}

TEST(IntegerReader, PassesOnTheSourcesReadError) {
    class FailingSource final : public occrank::ByteSource {
    public:
        std::size_t read(std::span<char> buffer, std::error_code& error) override {
            if (calls_++ == 0) {
                buffer[0] = '4';
                buffer[1] = ' ';
                return 2;
            }
            error = std::make_error_code(std::errc::io_error);
            return 0;
        }

    private:
        int calls_ = 0;
    } source;
    IntegerReader reader(source);
    std::vector<std::int64_t> values(4);
    EXPECT_EQ(reader.read(values), 1u);
    EXPECT_EQ(values[0], 4);
    EXPECT_EQ(reader.problem().status, ReadStatus::read_failed);
    EXPECT_EQ(reader.problem().error, std::make_error_code(std::errc::io_error));
}

}  // namespace
