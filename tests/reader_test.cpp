#include "reader.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using occrank::IntegerReader;
using occrank::MemorySource;
using occrank::Position;
using occrank::ReadStatus;

struct Outcome {
    std::vector<std::int64_t> values;
    occrank::ReadProblem problem;
};

// Reads every integer, in blocks of `block` values, from a source that hands
// out `chunk` bytes at a time, through a buffer of `buffer` bytes.
Outcome read_all(const std::string& text, std::size_t chunk = 1 << 20, std::size_t buffer = 1 << 16,
                 std::size_t block = 3) {
    MemorySource source(text, chunk);
    IntegerReader reader(source, buffer);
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
    for (const auto& c : cases) {
        // Every chunking of the source must give the same values.
        for (const std::size_t chunk : {std::size_t{1}, std::size_t{2}, std::size_t{7}, std::size_t{1} << 20}) {
            const Outcome outcome = read_all(c.text, chunk, 96);
            EXPECT_EQ(outcome.values, c.values) << "'" << c.text << "', chunk " << chunk;
            EXPECT_EQ(outcome.problem.status, ReadStatus::end_of_input) << "'" << c.text << "'";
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
    for (const auto& c : cases) {
        for (const std::size_t chunk : {std::size_t{1}, std::size_t{5}, std::size_t{1} << 20}) {
            const Outcome outcome = read_all(c.text, chunk, 96);
            EXPECT_EQ(outcome.values.size(), c.good) << "'" << c.text << "', chunk " << chunk;
            EXPECT_EQ(outcome.problem.status, c.status) << "'" << c.text << "'";
            EXPECT_EQ(outcome.problem.where, c.where) << "'" << c.text << "', chunk " << chunk;
            EXPECT_EQ(outcome.problem.token, c.token) << "'" << c.text << "'";
        }
    }
}

// Positions and tokens stay right when the bad token sits far from the
// start, across many buffer refills, and when it is longer than the buffer.
TEST(IntegerReader, TracksPositionsAcrossBufferRefills) {
    std::string text;
    for (int line = 0; line < 500; ++line) text += "123 -45 6789\n";
    text += "  ";
    text += std::string(300, '0') + "12";
    text += " 1 ";
    const std::string long_bad = std::string(300, '7') + "q";
    text += long_bad;
    for (const std::size_t chunk : {std::size_t{1}, std::size_t{13}, std::size_t{4096}}) {
        const Outcome outcome = read_all(text, chunk, 100, 7);
        ASSERT_EQ(outcome.values.size(), 1502u) << "chunk " << chunk;
        EXPECT_EQ(outcome.values[1500], 12);
        EXPECT_EQ(outcome.problem.status, ReadStatus::not_an_integer);
        EXPECT_EQ(outcome.problem.where, (Position{501, 3 + 302 + 3}));
        EXPECT_EQ(outcome.problem.token, long_bad.substr(0, IntegerReader::kTokenKeep));
        EXPECT_TRUE(outcome.problem.token_truncated);
    }
}

// Random streams of tokens of every length, with signs, leading zeros,
// runs of mixed whitespace and now and then a bad byte, read through buffers
// and chunkings of several sizes, must give what a plain parser gives.
TEST(IntegerReader, MatchesAPlainParserOnRandomTokenStreams) {
    std::mt19937_64 rng(3);
    const std::string spaces = " \t\n\r\v\f";
    for (int stream = 0; stream < 60; ++stream) {
        std::string text;
        std::vector<std::int64_t> expected;
        bool bad = false;
        const int tokens = 1 + static_cast<int>(rng() % 400);
        for (int t = 0; t < tokens && !bad; ++t) {
            const auto gap = static_cast<std::size_t>(1 + (rng() % 8 == 0 ? rng() % 5 : 0));
            for (std::size_t g = 0; g < gap; ++g) text += spaces[rng() % 16 < 11 ? 0 : static_cast<std::size_t>(rng() % spaces.size())];
            std::string token;
            const auto kind = rng() % 100;
            if (kind < 3) token.push_back('-');
            if (kind >= 3 && kind < 6) token.push_back('+');
            const auto digits = static_cast<std::size_t>(1 + (rng() % 10 == 0 ? rng() % 24 : rng() % 7));
            for (std::size_t d = 0; d < digits; ++d) token += static_cast<char>('0' + rng() % 10);
            if (kind == 99 && stream % 3 == 0) {
                token.insert(static_cast<std::size_t>(rng() % (token.size() + 1)), 1, "x.-\0"[rng() % 4]);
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
        for (const std::size_t buffer : {std::size_t{100}, std::size_t{1000}, std::size_t{1} << 16}) {
            for (const std::size_t chunk : {std::size_t{3}, std::size_t{1} << 20}) {
                const Outcome outcome = read_all(text, chunk, buffer, 1 + static_cast<std::size_t>(stream % 50));
                EXPECT_EQ(outcome.values, expected) << "stream " << stream << ", buffer " << buffer;
                EXPECT_EQ(outcome.problem.status != ReadStatus::end_of_input, bad) << "stream " << stream;
            }
        }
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
