#include "writer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include "occrank/io.hpp"

namespace {

std::string as_text(const std::vector<std::uint32_t>& ranks) {
    std::string text;
    char digits[16];
    for (const std::uint32_t rank : ranks) {
        text.append(digits, std::to_chars(digits, digits + sizeof digits, rank).ptr);
        text += ' ';
    }
    return text;
}

// Ranks of every width from 1 to 10 digits: each width's ends and their
// neighbours, and random ranks within it, in an order that puts every
// width before and after every other.
std::vector<std::uint32_t> ranks_of_every_width() {
    std::vector<std::uint32_t> ranks = {0, std::numeric_limits<std::uint32_t>::max(),
                                        std::numeric_limits<std::uint32_t>::max() - 1};
    std::mt19937_64 rng(18);
    std::uint64_t low = 1;
    for (int width = 1; width <= 10; ++width) {
        const std::uint64_t high = std::min<std::uint64_t>(low * 10 - 1, std::numeric_limits<std::uint32_t>::max());
        for (const std::uint64_t edge : {low, low + 1, high - 1, high}) ranks.push_back(static_cast<std::uint32_t>(edge));
        std::uniform_int_distribution<std::uint64_t> within(low, high);
        for (int i = 0; i < 500; ++i) ranks.push_back(static_cast<std::uint32_t>(within(rng)));
        low *= 10;
    }
    std::shuffle(ranks.begin(), ranks.end(), rng);
    return ranks;
}

// Ranks below 10^7, which the fastest mode formats sixteen at a time, of
// every width from 1 to 7 digits, with now and then a wider one that sends
// its group of sixteen to the plain path.
std::vector<std::uint32_t> ranks_mostly_below_ten_million() {
    std::mt19937_64 rng(19);
    std::vector<std::uint32_t> ranks;
    std::uint64_t low = 1;
    for (int width = 1; width <= 7; ++width) {
        for (const std::uint64_t edge : {low, low + 1, low * 10 - 2, low * 10 - 1}) ranks.push_back(static_cast<std::uint32_t>(edge));
        std::uniform_int_distribution<std::uint64_t> within(low, low * 10 - 1);
        for (int i = 0; i < 3000; ++i) ranks.push_back(static_cast<std::uint32_t>(within(rng)));
        low *= 10;
    }
    ranks.push_back(0);
    std::shuffle(ranks.begin(), ranks.end(), rng);
    for (std::size_t i = 0; i < ranks.size(); i += 97) ranks[i] = 10'000'000 + static_cast<std::uint32_t>(rng() % 1000);
    return ranks;
}

// Single digits, which the fastest mode writes sixteen at a time without
// dividing, with now and then a wider rank in their group of sixteen.
std::vector<std::uint32_t> ranks_mostly_below_ten() {
    std::mt19937_64 rng(20);
    std::vector<std::uint32_t> ranks(5000);
    for (auto& rank : ranks) rank = static_cast<std::uint32_t>(rng() % 10);
    const std::uint32_t wider[] = {10, 11, 99, 100, 9'999'999, 10'000'000, std::numeric_limits<std::uint32_t>::max()};
    for (std::size_t i = 0; i < ranks.size(); i += 37 + static_cast<std::size_t>(rng() % 300)) {
        ranks[i] = wider[static_cast<std::size_t>(rng() % std::size(wider))];
    }
    return ranks;
}

void expect_written_as_decimal(const std::vector<std::uint32_t>& ranks, occrank::FormatMode mode) {
    const std::string expected = as_text(ranks);
    // The smallest buffers flush after every few ranks, those about 200
    // bytes have room for sixteen at a time only now and then, the default
    // one flushes once.
    for (const std::size_t buffer : {std::size_t{0}, std::size_t{45}, std::size_t{191}, std::size_t{192},
                                     std::size_t{193}, std::size_t{4099}, occrank::RankWriter::kDefaultBufferBytes}) {
        occrank::StringSink sink;
        occrank::RankWriter writer(sink, buffer, mode);
        for (std::size_t done = 0, piece = 1; done < ranks.size(); piece = piece * 2 + 1) {
            const std::size_t take = std::min(piece, ranks.size() - done);
            ASSERT_TRUE(writer.write(std::span(ranks).subspan(done, take)));
            done += take;
        }
        ASSERT_TRUE(writer.flush());
        EXPECT_EQ(sink.str(), expected) << "buffer of " << buffer << " bytes, mode "
                                        << (mode == occrank::FormatMode::fastest ? "fastest" : "portable");
    }
}

TEST(RankWriter, WritesRanksOfEveryWidthAsDecimal) {
    for (const auto mode : {occrank::FormatMode::fastest, occrank::FormatMode::portable}) {
        expect_written_as_decimal(ranks_of_every_width(), mode);
        expect_written_as_decimal(ranks_mostly_below_ten_million(), mode);
        expect_written_as_decimal(ranks_mostly_below_ten(), mode);
    }
}

class FailingSink final : public occrank::ByteSink {
public:
    void write(std::span<const char>, std::error_code& error) override {
        error = std::make_error_code(std::errc::no_space_on_device);
    }
};

TEST(RankWriter, ReportsTheSinksErrorAndStaysFailed) {
    FailingSink sink;
    occrank::RankWriter writer(sink, 64);
    const std::vector<std::uint32_t> ranks(100, 4'294'967'295);
    EXPECT_FALSE(writer.write(ranks));
    EXPECT_EQ(writer.error(), std::errc::no_space_on_device);
    EXPECT_FALSE(writer.write(ranks));
    EXPECT_FALSE(writer.flush());
}

}  // namespace
