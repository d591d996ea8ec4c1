#include "counter.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>
#include <random>
#include <span>
#include <vector>

#include "sparse_counts.hpp"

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

// The transform of values handed over `piece` at a time.
std::vector<std::uint32_t> transform_in_pieces(const std::vector<std::int64_t>& values, int passes, std::size_t piece) {
    RankTransformer transformer(passes);
    std::vector<std::uint32_t> ranks(values.size());
    for (std::size_t done = 0; done < values.size(); done += piece) {
        const std::size_t take = std::min(piece, values.size() - done);
        transformer.transform(std::span(values).subspan(done, take), std::span(ranks).subspan(done, take));
    }
    return ranks;
}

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

// A dense count lives in one byte up to 255 and goes on in a second table:
// values stopping either side of that edge, at both ends of the dense
// range, with the second table grown by a value far above the first one to
// get there, and pieces that end on the edge itself.
TEST(OccurrenceRank, DenseCountsGoOnPastTheirFirstByte) {
    const struct {
        std::int64_t value;
        std::size_t occurrences;
    } runs[] = {{3, 254}, {0, 255}, {1'000'004, 256}, {7, 257}, {999'999, 600}, {3, 2}, {0, 1}};
    std::vector<std::int64_t> values;
    for (std::size_t round = 0; round < 600; ++round) {
        for (const auto& run : runs) {
            if (round < run.occurrences) values.push_back(run.value);
        }
    }
    const auto once = reference_pass(values);
    const auto twice = reference_pass(once);
    for (const std::size_t piece : {std::size_t{1}, std::size_t{255}, std::size_t{256}, values.size()}) {
        for (const int passes : {1, 2}) {
            EXPECT_EQ(widen(transform_in_pieces(values, passes, piece)), passes == 1 ? once : twice)
                << "pieces of " << piece << ", passes " << passes;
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

// Memory follows the distinct values seen so far, whatever count was
// promised: checked after every block, at three times what a distinct
// 64-bit value needs in a hash table at its working load (12 bytes of key
// and count at 70 %: 17 bytes), plus the 5 MiB of the dense tables.
TEST(RankTransformer, TablesFollowTheDistinctValuesNotThePromise) {
    constexpr std::size_t kDenseBytes = std::size_t{5} << 20;
    std::mt19937_64 rng(11);
    for (const int passes : {1, 2}) {
        RankTransformer transformer(passes, 4'294'967'295);
        std::vector<std::int64_t> values(4096);
        std::vector<std::uint32_t> ranks(values.size());
        std::size_t distinct = 0;
        for (int block = 0; block < 100; ++block) {
            for (auto& value : values) value = static_cast<std::int64_t>(rng());
            transformer.transform(values, ranks);
            distinct += values.size();
            ASSERT_LE(transformer.table_bytes(), 3 * 12 * distinct * 10 / 7 + kDenseBytes) << "after " << distinct << " values";
        }
    }
}

// Small runs make small tables, and the second pass of ten million equal
// values counts them in its array of the 65,536 lowest ranks and one entry
// for the value that went beyond.
TEST(RankTransformer, TablesAreOnlyAsLargeAsTheValuesNeed) {
    const struct {
        std::vector<std::int64_t> values;
        int passes;
        std::size_t most_bytes;
    } cases[] = {
        {{}, 2, 0},
        {{5, 3, 9, 5}, 2, 2 * 4096 + 4096},
        {{999, 1000, 1}, 1, 4096},
        {{-1, std::numeric_limits<std::int64_t>::max(), 1000005}, 1, 12 * 1024},
        {std::vector<std::int64_t>(10'000'000, 7), 2, 4096 + 4 * 65'536 + 64},
    };
    for (const auto& c : cases) {
        RankTransformer transformer(c.passes, c.values.size());
        std::vector<std::uint32_t> ranks(c.values.size());
        transformer.transform(c.values, ranks);
        EXPECT_LE(transformer.table_bytes(), c.most_bytes) << c.values.size() << " values, passes " << c.passes;
        EXPECT_EQ(ranks, occurrence_rank(c.values, c.passes));
    }
}

// First-pass ranks beyond the second pass's array (65,536 and up), reached
// by a few values in turns, by many, and by values that tie and overtake
// each other, in pieces that end anywhere.
TEST(RankTransformer, SecondPassBeyondItsArrayMatchesReference) {
    const struct {
        std::size_t distinct;
        std::size_t count;
        bool skewed;  // value k drawn about twice as often as value k + 1
    } cases[] = {
        {1, 200'000, false},
        {2, 300'000, false},
        {3, 500'000, true},
        {5, 700'000, false},
        {40, 3'000'000, true},
    };
    std::mt19937_64 rng(65536);
    for (const auto& c : cases) {
        std::vector<std::int64_t> values(c.count);
        for (auto& value : values) {
            auto k = static_cast<std::size_t>(rng() % c.distinct);
            while (c.skewed && k != 0 && rng() % 2 == 0) --k;
            value = static_cast<std::int64_t>(k) * 1'000'003;
        }
        const auto want = reference_pass(reference_pass(values));
        EXPECT_EQ(widen(occurrence_rank(values, 2)), want) << c.distinct << " values, n " << c.count;
        RankTransformer transformer(2);
        std::vector<std::uint32_t> pieces(values.size());
        for (std::size_t done = 0, piece = 1; done < values.size(); piece = piece * 5 + 3) {
            const std::size_t take = std::min(piece, values.size() - done);
            transformer.transform(std::span(values).subspan(done, take), std::span(pieces).subspan(done, take));
            done += take;
        }
        EXPECT_EQ(widen(pieces), want) << c.distinct << " values, n " << c.count << ", in pieces";
    }
}

// Runs of one value are counted a run at a time. Runs of every length
// around the dense counts' first-byte edge, of values inside and outside
// the dense range, of values that take turns past the second pass's array
// and tie and overtake each other there, and runs broken by scattered
// values; in pieces that start inside runs, or on scattered values, or not
// at all.
TEST(RankTransformer, RunsOfOneValueMatchReference) {
    const struct {
        const char* name;
        std::vector<std::int64_t> values;  // the values runs are made of
        std::size_t longest_run;
        std::size_t count;
        bool scattered;  // runs alternate with single random values
    } cases[] = {
        {"dense, around 255", {0, 3, 7, 1'000'004}, 600, 60'000, false},
        {"outside the dense range", {-1, 1'000'005, std::numeric_limits<std::int64_t>::min()}, 600, 60'000, false},
        {"one value", {7}, 100'000, 300'000, false},
        {"turns past the array", {5, 2'000'000}, 20'000, 400'000, false},
        {"many in turns past the array", {1, 2, 3, 4, 5, -6}, 30'000, 900'000, false},
        {"broken by scattered values", {9, 10, -11}, 300, 100'000, true},
    };
    std::mt19937_64 rng(255);
    for (const auto& c : cases) {
        std::vector<std::int64_t> values;
        while (values.size() < c.count) {
            const std::int64_t value = c.values[static_cast<std::size_t>(rng() % c.values.size())];
            values.insert(values.end(), 1 + static_cast<std::size_t>(rng() % c.longest_run), value);
            if (c.scattered) values.push_back(static_cast<std::int64_t>(rng() % 2'000'000) - 500'000);
        }
        const auto once = reference_pass(values);
        const auto twice = reference_pass(once);
        for (const std::size_t piece : {values.size(), std::size_t{16'384}, std::size_t{1000}, std::size_t{64}}) {
            for (const int passes : {1, 2}) {
                EXPECT_EQ(widen(transform_in_pieces(values, passes, piece)), passes == 1 ? once : twice)
                    << c.name << ", pieces of " << piece << ", passes " << passes;
            }
        }
    }
}

TEST(RankTransformer, RejectsPassCountsOtherThanOneOrTwo) {
    EXPECT_THROW(RankTransformer(0), std::invalid_argument);
    EXPECT_THROW(RankTransformer(3), std::invalid_argument);
}

// The product's high half, worked out portably, against the compiler's
// 128-bit product where it has one.
TEST(MultiplyHigh, PortableFormMatchesTheWideProduct) {
    using occrank::detail::multiply_high_portable;
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    static_assert(multiply_high_portable(kMax, kMax) == kMax - 1);
    static_assert(multiply_high_portable(std::uint64_t{1} << 63, 6) == 3);
    static_assert(multiply_high_portable(kMax, 1) == 0);
    static_assert(multiply_high_portable(0x100000000, 0x100000000) == 1);
    static_assert(multiply_high_portable(0xFFFFFFFF, 0xFFFFFFFF) == 0);
#if defined(__SIZEOF_INT128__)
    std::mt19937_64 rng(5);
    for (int i = 0; i < 100000; ++i) {
        const std::uint64_t a = rng() >> (rng() % 64);
        const std::uint64_t b = rng() >> (rng() % 64);
        __extension__ using Wide = unsigned __int128;
        ASSERT_EQ(multiply_high_portable(a, b), static_cast<std::uint64_t>((static_cast<Wide>(a) * b) >> 64))
            << a << " * " << b;
    }
#endif
}

// The hash table, fed keys chosen through the inverse of its hash so that
// they crowd together: long runs of taken slots, runs that wrap past the
// end, and their moves as the table grows, must all keep every count.
class CrowdedKeys {
public:
    explicit CrowdedKeys(std::uint64_t seed) : seed_(seed) {}

    // A key whose hash is `hash`.
    std::int64_t key_for(std::uint64_t hash) const {
        std::uint64_t x = hash * inverse(0xBF58476D1CE4E5B9ULL);
        x ^= (x >> 29) ^ (x >> 58);
        return static_cast<std::int64_t>((x * inverse(0x9E3779B97F4A7C15ULL)) ^ seed_);
    }

private:
    // The multiplicative inverse of an odd number modulo 2^64 (Newton's method).
    static std::uint64_t inverse(std::uint64_t odd) {
        std::uint64_t x = odd;
        for (int i = 0; i < 5; ++i) x *= 2 - odd * x;
        return x;
    }
    std::uint64_t seed_;
};

TEST(SparseCounts, KeepsEveryCountThroughGrowthOfCrowdedTables) {
    constexpr std::uint64_t kSeed = 0x0123456789ABCDEFULL;
    const CrowdedKeys crowd(kSeed);
    std::mt19937_64 rng(3);
    const struct {
        const char* name;
        std::uint64_t most_keys;  // the bound given to the table, right or wrong
        std::uint64_t (*hash)(std::mt19937_64&, int);
    } cases[] = {
        {"homes at the top, wrapping past the end", 0, [](std::mt19937_64& r, int) { return ~(r() >> 44); }},
        {"homes at the bottom", 0, [](std::mt19937_64& r, int) { return r() >> 44; }},
        {"a few crowded homes among spread ones", 0,
         [](std::mt19937_64& r, int i) { return i % 4 == 0 ? r() : (r() >> 52) << (60 + i % 4); }},
        {"spread homes under a right bound", 3000, [](std::mt19937_64& r, int) { return r(); }},
        {"spread homes under a bound far too low", 10, [](std::mt19937_64& r, int) { return r(); }},
    };
    for (const auto& c : cases) {
        occrank::detail::SparseCounts counts(kSeed, c.most_keys);
        std::map<std::int64_t, std::uint32_t> expected;
        std::vector<std::int64_t> keys;
        for (int i = 0; i < 3000; ++i) {
            const std::uint64_t hash = c.hash(rng, i);
            const std::int64_t key = crowd.key_for(hash);
            ASSERT_EQ(counts.hash(key), hash);
            keys.push_back(key);
            // Each new key, then one earlier key again: counts above 1 move too.
            for (const std::int64_t bumped : {key, keys[static_cast<std::size_t>(rng() % keys.size())]}) {
                ASSERT_EQ(counts.bump(bumped, counts.hash(bumped)), ++expected[bumped]) << c.name << ", key " << i;
            }
        }
        EXPECT_EQ(counts.size(), expected.size()) << c.name;
        for (const auto& [key, count] : expected) {
            EXPECT_EQ(counts.bump(key, counts.hash(key)), count + 1) << c.name;
        }
    }
}

}  // namespace
