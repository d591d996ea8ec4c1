#include "counter.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <map>
#include <random>
#include <vector>

namespace {

using occrank::occurrence_rank;
using occrank::pass_count;
using occrank::RankTransformer;

// The pass as plainly as it can be written.
std::vector<std::int64_t> reference_pass(const std::vector<std::int64_t>& values) {
    std::map<std::int64_t, std::int64_t> seen;
    std::vector<std::int64_t> ranks;
    for (const std::int64_t value : values) ranks.push_back(++seen[value]);
    return ranks;
}

std::vector<std::int64_t> widen(const std::vector<std::uint32_t>& ranks) { return {ranks.begin(), ranks.end()}; }

TEST(PassCount, DependsOnlyOnParity) {
    constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    const struct {
        std::int64_t m;
        int passes;
    } cases[] = {{1, 1}, {2, 2}, {3, 1}, {0, 2}, {-1, 1}, {-2, 2}, {kMin, 2}, {kMax, 1}, {kMin + 1, 1}};
    for (const auto& c : cases) EXPECT_EQ(pass_count(c.m), c.passes) << "m = " << c.m;
}

TEST(OccurrenceRank, CountsEachValueSeparately) {
    const struct {
        std::vector<std::int64_t> values;
        int passes;
        std::vector<std::uint32_t> ranks;
    } cases[] = {
        {{1, 1, 2, 1, 2}, 1, {1, 2, 1, 3, 2}},
        {{1, 1, 2, 1, 2}, 2, {1, 1, 2, 1, 2}},
        {{7, 7, 7, 7}, 1, {1, 2, 3, 4}},
        {{7, 7, 7, 7}, 2, {1, 1, 1, 1}},
        {{5, 3, 9}, 1, {1, 1, 1}},
        {{5, 3, 9}, 2, {1, 2, 3}},
        {{0, 1000004, 0}, 2, {1, 2, 1}},
        {{}, 1, {}},
        {{}, 2, {}},
        // Either side of the dense table's range, and the 64-bit extremes.
        {{-1, 1000005, -1, 1000004, 1000005, 1000005}, 1, {1, 1, 2, 1, 2, 3}},
        {{std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max(),
          std::numeric_limits<std::int64_t>::min(), 0},
         1,
         {1, 1, 2, 1}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(occurrence_rank(c.values, c.passes), c.ranks) << "passes = " << c.passes;
    }
}

// Random data across value ranges: tiny alphabets (long runs of repeats),
// the dense table's range, its edges and all of signed 64-bit.
std::vector<std::int64_t> random_values(std::mt19937_64& rng, std::size_t count, int range_kind) {
    std::vector<std::int64_t> values(count);
    for (auto& value : values) {
        switch (range_kind) {
            case 0: value = static_cast<std::int64_t>(rng() % 3); break;
            case 1: value = static_cast<std::int64_t>(rng() % 1'000'005); break;
            case 2: value = 1'000'000 + static_cast<std::int64_t>(rng() % 10) - 3; break;
            case 3: value = static_cast<std::int64_t>(rng() % 64) - 32; break;
            default: {
                // Every magnitude from tiny to full width, either sign.
                const auto magnitude = static_cast<std::int64_t>(rng() >> (1 + rng() % 63));
                value = (rng() & 1) != 0 ? ~magnitude : magnitude;
                break;
            }
        }
    }
    return values;
}

TEST(OccurrenceRank, MatchesReferenceOnRandomData) {
    std::mt19937_64 rng(20261220);
    for (int range_kind = 0; range_kind < 5; ++range_kind) {
        for (const std::size_t count : {1u, 17u, 5000u, 70000u}) {
            const auto values = random_values(rng, count, range_kind);
            const auto once = reference_pass(values);
            EXPECT_EQ(widen(occurrence_rank(values, 1)), once) << "range " << range_kind << ", n " << count;
            EXPECT_EQ(widen(occurrence_rank(values, 2)), reference_pass(once))
                << "range " << range_kind << ", n " << count;
        }
    }
}

// The pass satisfies f(f(f(x))) == f(x), which is why the parity of m
// alone decides the result: applying the pass m times equals pass_count(m).
TEST(OccurrenceRank, RepeatingThePassMTimesEqualsTheParityRule) {
    std::mt19937_64 rng(7);
    for (int range_kind = 0; range_kind < 5; ++range_kind) {
        const auto values = random_values(rng, 3000, range_kind);
        std::vector<std::int64_t> repeated = values;
        for (std::int64_t m = 1; m <= 8; ++m) {
            repeated = reference_pass(repeated);
            EXPECT_EQ(widen(occurrence_rank(values, pass_count(m))), repeated)
                << "m = " << m << ", range " << range_kind;
        }
    }
}

TEST(RankTransformer, PiecesGiveTheSameResultAsTheWhole) {
    std::mt19937_64 rng(99);
    const auto values = random_values(rng, 20000, 4);
    std::vector<std::int64_t> mixed = values;
    for (std::size_t i = 0; i < mixed.size(); i += 3) mixed[i] = static_cast<std::int64_t>(i % 7);
    for (const int passes : {1, 2}) {
        const auto whole = occurrence_rank(mixed, passes);
        RankTransformer transformer(passes);
        std::vector<std::uint32_t> pieces(mixed.size());
        for (std::size_t done = 0, piece = 1; done < mixed.size(); piece = piece * 3 + 1) {
            const std::size_t take = std::min(piece, mixed.size() - done);
            transformer.transform(std::span(mixed).subspan(done, take), std::span(pieces).subspan(done, take));
            done += take;
        }
        EXPECT_EQ(pieces, whole) << "passes = " << passes;
    }
}

TEST(RankTransformer, RejectsPassCountsOtherThanOneOrTwo) {
    EXPECT_THROW(RankTransformer(0), std::invalid_argument);
    EXPECT_THROW(RankTransformer(3), std::invalid_argument);
}

}  // namespace
