#include "counter.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <bitset>
#include <cstdint>
#include <new>
#include <random>
#include <stdexcept>
#include <vector>

#include "sparse_counts.hpp"
#include "zeroed_pages.hpp"

namespace occrank {

namespace {

constexpr auto kDenseLimit = static_cast<std::uint64_t>(kDenseValues);
// The dense counts start at 64 entries and double toward kDenseValues as
// larger values arrive, so a run over small values stays small.
constexpr std::uint64_t kSmallestDense = 64;
// A dense count takes one byte until it reaches this; the rest of it is
// kept in a second table, of 4 bytes a value, whose pages are touched only
// for the values that get there. The whole range in one byte a value is a
// quarter of the fresh memory, and cache, that 4 bytes would take.
constexpr std::uint8_t kLowSaturated = 255;
// A fresh page costs a fault, and a count's first touch is a read, so two:
// about 4 us a page on a virtual machine, 1 ms for the whole range. When
// the values are spread over it, the whole range is made present at once,
// in half that time. (Huge pages took a fifth, but now and then 5 ms.)

// Whether at least three in four of a piece's first 64 values stand to the
// one before them as `follows` says: runs are counted apart when a piece
// starts with them, and judging from its start costs a piece of scattered
// values 63 compares.
template <typename Value, typename Follows>
bool starts_mostly(std::span<const Value> values, Follows follows) {
    constexpr std::size_t kSample = 64;
    if (values.size() < kSample) return false;
    std::size_t following = 0;
    for (std::size_t i = 1; i < kSample; ++i) following += static_cast<std::size_t>(follows(values[i - 1], values[i]));
    return following >= kSample * 3 / 4;
}

// A seed for each hash table. The entropy is drawn once per process, which
// costs more than a short run's counting; each table then takes the next of
// a sequence mixed from it, so no two tables share a seed either.
std::uint64_t next_seed() {
    static const std::uint64_t base = [] {
        std::random_device entropy;
        return (std::uint64_t{entropy()} << 32) | entropy();
    }();
    static std::atomic<std::uint64_t> drawn{0};
    // splitmix64's finaliser: consecutive inputs give unrelated outputs.
    std::uint64_t x = base + 0x9E3779B97F4A7C15ULL * (drawn.fetch_add(1, std::memory_order_relaxed) + 1);
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
    return x ^ (x >> 31);
}

}  // namespace

struct OccurrenceCounter::Tables {
    explicit Tables(std::uint64_t expected) : expected_values(expected) {}

    std::uint64_t expected_values;
    // Values below low_limit have their count in `low`, or, from
    // kLowSaturated on, kLowSaturated plus their entry in `high`.
    detail::ZeroedPages low_memory;
    std::uint8_t* low = nullptr;
    std::uint64_t low_limit = 0;
    detail::ZeroedPages high_memory;
    std::uint32_t* high = nullptr;
    std::uint64_t high_limit = 0;
    std::unique_ptr<detail::SparseCounts> sparse;

    static std::uint64_t grown_limit(std::uint64_t limit, std::uint64_t value) {
        return std::min(kDenseLimit, std::max({kSmallestDense, 2 * limit, std::bit_ceil(value + 1)}));
    }

    // Grows the dense counts to reach `value`, which is below kDenseValues.
    // `values` is the span being counted, which decides, once the counts
    // reach half the range, whether to make all of it present.
    template <typename Value>
    void reach(std::uint64_t value, std::span<const Value> values) {
        std::uint64_t limit = grown_limit(low_limit, value);
        if (limit >= kDenseLimit / 2 && low_limit < kDenseLimit / 2 && spread_over_the_range(values)) {
            limit = kDenseLimit;
            low_memory.grow(static_cast<std::size_t>(limit));
            low_memory.populate();
        } else {
            low_memory.grow(static_cast<std::size_t>(limit));
        }
        low = static_cast<std::uint8_t*>(low_memory.data());
        low_limit = limit;
    }

    // Whether the dense values among these touch more than a sixteenth of
    // the range's pages.
    template <typename Value>
    static bool spread_over_the_range(std::span<const Value> values) {
        constexpr std::size_t kPages = (static_cast<std::size_t>(kDenseValues) + 4095) / 4096;
        std::bitset<kPages> touched;
        std::size_t distinct = 0;
        for (const Value value : values) {
            if (static_cast<std::uint64_t>(value) >= kDenseLimit) continue;
            const std::size_t page = static_cast<std::size_t>(value) / 4096;
            if (!touched[page]) {
                touched[page] = true;
                if (++distinct > kPages / 16) return true;
            }
        }
        return false;
    }

    // Out of the counting loop: a value gets here only from its 256th
    // occurrence on.
    [[gnu::noinline]] void reach_high(std::uint64_t value) {
        const std::uint64_t limit = grown_limit(high_limit, value);
        high_memory.grow(static_cast<std::size_t>(limit) * sizeof(std::uint32_t));
        high = static_cast<std::uint32_t*>(high_memory.data());
        high_limit = limit;
    }

    std::uint32_t bump_dense(std::size_t value) {
        const std::uint8_t count = low[value];
        if (count != kLowSaturated) [[likely]] {
            low[value] = static_cast<std::uint8_t>(count + 1);
            return count + 1u;
        }
        if (value >= high_limit) [[unlikely]] reach_high(value);
        return kLowSaturated + ++high[value];
    }

    // Adds occurrences (at least one) of a dense value at once and returns
    // its count so far. The second table is reached only by a count past
    // what the first byte holds, as one at a time.
    std::uint32_t add_dense(std::size_t value, std::uint32_t occurrences) {
        const std::uint8_t count = low[value];
        if (count != kLowSaturated) {
            const std::uint32_t total = count + occurrences;
            if (total < kLowSaturated) {
                low[value] = static_cast<std::uint8_t>(total);
                return total;
            }
            low[value] = kLowSaturated;
            if (total == kLowSaturated) return total;
            if (value >= high_limit) reach_high(value);
            high[value] = total - kLowSaturated;
            return total;
        }
        if (value >= high_limit) [[unlikely]] reach_high(value);
        return kLowSaturated + (high[value] += occurrences);
    }

    // Most inputs never leave the dense range, so the hash table and its
    // seed are made only when the first such value arrives.
    detail::SparseCounts& sparse_counts() {
        if (!sparse) [[unlikely]] make_sparse();
        return *sparse;
    }
    // Out of the counting loop, which it would otherwise crowd.
    [[gnu::noinline]] void make_sparse() {
        sparse = std::make_unique<detail::SparseCounts>(next_seed(), expected_values);
    }

    std::size_t bytes() const noexcept {
        return static_cast<std::size_t>(low_limit) + static_cast<std::size_t>(high_limit) * sizeof(std::uint32_t) +
               (sparse ? sparse->table_bytes() : 0);
    }

    // Runs of one value, counted one at a time, make each count wait for the
    // one before it, through memory: 8-9 ns a value, where a run counted at
    // once costs well under one.
    template <typename Value>
    void count_runs(std::span<const Value> values, std::span<std::uint32_t> ranks) {
        for (std::size_t i = 0; i < values.size();) {
            const Value value = values[i];
            std::size_t end = i + 1;
            while (end < values.size() && values[end] == value) ++end;
            const auto occurrences = static_cast<std::uint32_t>(end - i);
            std::uint32_t total = 0;
            if (static_cast<std::uint64_t>(value) < kDenseLimit) {
                if (static_cast<std::uint64_t>(value) >= low_limit) reach(static_cast<std::uint64_t>(value), values.subspan(i));
                total = add_dense(static_cast<std::size_t>(value), occurrences);
            } else {
                detail::SparseCounts& counts = sparse_counts();
                total = counts.bump(static_cast<std::int64_t>(value), counts.hash(static_cast<std::int64_t>(value)), occurrences);
            }
            const std::uint32_t first = total - occurrences + 1;
            for (std::uint32_t k = 0; k < occurrences; ++k) ranks[i + k] = first + k;
            i = end;
        }
    }

    template <typename Value>
    void count(std::span<const Value> values, std::span<std::uint32_t> ranks) {
        if (ranks.size() < values.size()) throw std::invalid_argument("occrank: ranks shorter than values");
        if (starts_mostly(values, [](Value before, Value value) { return value == before; })) {
            count_runs(values, ranks);
            return;
        }
        // Random values miss the cache at almost every count; asking for the
        // line a few values ahead lets those misses overlap. The hash worked
        // out for that is kept for the count itself. Every value passes here
        // before it is counted, so this is also where the dense counts grow.
        constexpr std::size_t kAhead = 16;
        std::array<std::uint64_t, kAhead> hashes{};  // of values[j], at j % kAhead
        const auto look_ahead = [&](std::size_t j) {
            const Value value = values[j];
            if (static_cast<std::uint64_t>(value) < kDenseLimit) {
                if (static_cast<std::uint64_t>(value) >= low_limit) reach(static_cast<std::uint64_t>(value), values);
                detail::prefetch_for_write(&low[static_cast<std::size_t>(value)]);
            } else {
                detail::SparseCounts& counts = sparse_counts();
                const std::uint64_t hash = counts.hash(static_cast<std::int64_t>(value));
                hashes[j % kAhead] = hash;
                counts.prefetch(hash);
            }
        };
        for (std::size_t j = 0; j < kAhead && j < values.size(); ++j) look_ahead(j);
        for (std::size_t i = 0; i < values.size(); ++i) {
            const Value value = values[i];
            const std::uint64_t hash = hashes[i % kAhead];
            if (i + kAhead < values.size()) look_ahead(i + kAhead);
            // One unsigned compare covers both ends of [0, kDenseValues).
            if (static_cast<std::uint64_t>(value) < kDenseLimit) {
                ranks[i] = bump_dense(static_cast<std::size_t>(value));
            } else {
                ranks[i] = sparse->bump(static_cast<std::int64_t>(value), hash);
            }
        }
    }
};

// The second pass counts the first pass's ranks, and those run 1, 2, 3, ...
// with no gap: a value gets rank r + 1 only after rank r. So the counts of
// the lower ranks sit in a plain array indexed by the rank, 4 bytes per
// distinct rank and no hash, grown by doubling as higher ranks arrive.
//
// The array stops at kArrayRanks, so that memory does not follow n when one
// value repeats millions of times. The count of a rank r is how many values
// have reached r in the first pass; for the ranks above the array that
// follows from the first-pass counts of the few values that got there
// (n / kArrayRanks at most), kept in descending order. A value whose count
// goes from r - 1 to r is, in that order, the leftmost entry equal to r - 1:
// raising it keeps the order, and its place is the count of r.
struct RankTransformer::RankCounts {
    // 256 KiB at most: too small for huge pages to pay.
    static constexpr std::uint32_t kArrayRanks = std::uint32_t{1} << 16;

    detail::ZeroedPages memory;
    std::uint32_t* counts = nullptr;
    std::uint64_t size = 0;  // entries, the unused one for rank 0 included
    std::vector<std::uint32_t> high;  // first-pass counts of at least kArrayRanks, descending
    std::size_t last_raised = 0;      // the entry of high raised last

    void reach(std::uint32_t rank) {
        constexpr std::uint64_t kSmallest = 64;
        const std::uint64_t wanted = std::min<std::uint64_t>(kArrayRanks, std::max({kSmallest, 2 * size, std::uint64_t{rank} + 1}));
        memory.grow(static_cast<std::size_t>(wanted) * sizeof(std::uint32_t));
        counts = static_cast<std::uint32_t*>(memory.data());
        size = memory.size() / sizeof(std::uint32_t);
    }

    // The entry of high that a value reaching rank (above kArrayRanks) raises.
    std::size_t entry_below(std::uint32_t rank) const {
        // A value that repeats often tends to be the one raised last time:
        // checking that entry first spares the search.
        const std::size_t entry = last_raised;
        if (entry < high.size() && high[entry] == rank - 1 && (entry == 0 || high[entry - 1] >= rank)) return entry;
        return static_cast<std::size_t>(
            std::partition_point(high.begin(), high.end(), [rank](std::uint32_t h) { return h >= rank; }) -
            high.begin());
    }

    std::uint32_t count_high(std::uint32_t rank) {
        if (rank == kArrayRanks) {
            high.push_back(rank);
            return static_cast<std::uint32_t>(high.size());
        }
        const std::size_t entry = entry_below(rank);
        high[entry] = rank;
        last_raised = entry;
        return static_cast<std::uint32_t>(entry + 1);
    }

    // Ranks first, first + 1, ... (all above kArrayRanks) in a row. One entry
    // can take them all when no entry to its left would become its equal on
    // the way, which would make that one the leftmost; then every count is
    // the same.
    void count_high_run(std::uint32_t first, std::span<std::uint32_t> ranks) {
        const auto last = static_cast<std::uint32_t>(first + (ranks.size() - 1));
        const std::size_t entry = entry_below(first);
        if (entry != 0 && high[entry - 1] < last) {
            for (std::size_t k = 0; k < ranks.size(); ++k) ranks[k] = count_high(static_cast<std::uint32_t>(first + k));
            return;
        }
        high[entry] = last;
        last_raised = entry;
        std::fill(ranks.begin(), ranks.end(), static_cast<std::uint32_t>(entry + 1));
    }

    std::uint32_t count_one(std::uint32_t rank) {
        if (rank >= size) [[unlikely]] {
            if (rank >= kArrayRanks) return count_high(rank);
            reach(rank);
        }
        return ++counts[rank];
    }

    // A first pass that met runs of one value hands on runs of ranks that
    // rise by one; past the array, each would wait for the one before.
    // first_ranks and ranks may be the same memory: each rank is read before
    // its place is written.
    void count_runs(std::span<const std::uint32_t> first_ranks, std::span<std::uint32_t> ranks) {
        for (std::size_t i = 0; i < first_ranks.size();) {
            const std::uint32_t rank = first_ranks[i];
            if (rank <= kArrayRanks) {
                ranks[i++] = count_one(rank);
                continue;
            }
            std::size_t end = i + 1;
            while (end < first_ranks.size() && first_ranks[end] == first_ranks[end - 1] + 1) ++end;
            count_high_run(rank, ranks.subspan(i, end - i));
            i = end;
        }
    }

    void count(std::span<const std::uint32_t> first_ranks, std::span<std::uint32_t> ranks) {
        if (starts_mostly(first_ranks, [](std::uint32_t before, std::uint32_t rank) { return rank == before + 1; })) {
            count_runs(first_ranks, ranks);
            return;
        }
        // In locals, which the stores to ranks could otherwise be taken to change.
        std::uint32_t* array = counts;
        std::uint64_t array_size = size;
        for (std::size_t i = 0; i < first_ranks.size(); ++i) {
            const std::uint32_t rank = first_ranks[i];
            // One compare for the common case: size reaches kArrayRanks at most.
            if (rank >= array_size) [[unlikely]] {
                ranks[i] = count_one(rank);
                array = counts;
                array_size = size;
                continue;
            }
            ranks[i] = ++array[rank];
        }
    }

    // Up to the highest rank seen in the array, which, with no gaps below
    // it, a binary search finds without touching the pages above.
    std::size_t bytes() const noexcept {
        std::uint64_t low = 0;  // the highest rank seen is at least this
        std::uint64_t high_end = size;  // and below this
        while (high_end - low > 1) {
            const std::uint64_t middle = low + (high_end - low) / 2;
            (counts[middle] != 0 ? low : high_end) = middle;
        }
        const std::size_t array = size == 0 ? 0 : static_cast<std::size_t>(low + 1) * sizeof(std::uint32_t);
        return array + high.capacity() * sizeof(std::uint32_t);
    }
};

OccurrenceCounter::OccurrenceCounter(std::uint64_t expected_values)
    : tables_(std::make_unique<Tables>(expected_values)) {}
OccurrenceCounter::~OccurrenceCounter() = default;
OccurrenceCounter::OccurrenceCounter(OccurrenceCounter&&) noexcept = default;
OccurrenceCounter& OccurrenceCounter::operator=(OccurrenceCounter&&) noexcept = default;

void OccurrenceCounter::count(std::span<const std::int64_t> values, std::span<std::uint32_t> ranks) {
    tables_->count(values, ranks);
}

void OccurrenceCounter::count(std::span<const std::uint32_t> values, std::span<std::uint32_t> ranks) {
    tables_->count(values, ranks);
}

std::size_t OccurrenceCounter::table_bytes() const noexcept { return tables_ ? tables_->bytes() : 0; }

RankTransformer::RankTransformer(int passes, std::uint64_t expected_values)
    : passes_(passes), first_(expected_values) {
    if (passes != 1 && passes != 2) throw std::invalid_argument("occrank: passes must be 1 or 2");
    if (passes == 2) second_ = std::make_unique<RankCounts>();
}
RankTransformer::~RankTransformer() = default;
RankTransformer::RankTransformer(RankTransformer&&) noexcept = default;
RankTransformer& RankTransformer::operator=(RankTransformer&&) noexcept = default;

std::size_t RankTransformer::table_bytes() const noexcept {
    return first_.table_bytes() + (second_ ? second_->bytes() : 0);
}

void RankTransformer::transform(std::span<const std::int64_t> values, std::span<std::uint32_t> ranks) {
    first_pass(values, ranks);
    second_pass(ranks.first(values.size()));
}

void RankTransformer::first_pass(std::span<const std::int64_t> values, std::span<std::uint32_t> ranks) {
    first_.count(values, ranks);
}

void RankTransformer::second_pass(std::span<std::uint32_t> ranks) {
    // It reads the first pass's ranks in place.
    if (second_) second_->count(ranks, ranks);
}

std::vector<std::uint32_t> occurrence_rank(std::span<const std::int64_t> values, int passes) {
    std::vector<std::uint32_t> ranks(values.size());
    RankTransformer transformer(passes, values.size());
    transformer.transform(values, ranks);
    return ranks;
}

}  // namespace occrank
