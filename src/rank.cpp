#include "counter.hpp"

#include <algorithm>
#include <array>
#include <bitset>
#include <random>
#include <stdexcept>

#include "sparse_counts.hpp"
#include "zeroed_pages.hpp"

namespace occrank {

struct OccurrenceCounter::Tables {
    explicit Tables(std::uint64_t expected)
        : dense_memory(static_cast<std::size_t>(kDenseValues) * sizeof(std::uint32_t), false),
          expected_values(expected) {}

    detail::ZeroedPages dense_memory;
    std::uint32_t* dense = static_cast<std::uint32_t*>(dense_memory.data());
    std::uint64_t expected_values;
    std::uint64_t counted = 0;
    std::uint64_t next_checkpoint = 16384;
    std::unique_ptr<detail::SparseCounts> sparse;

    // Growing a big hash table step by step zeroes and rehashes twice the
    // memory it ends with. At checkpoints (16384 values, then 64 times as
    // many each time) the share of values that went to the table tells how
    // many keys the whole input will bring, and the table moves toward that
    // size in one step: at most 64 times the keys it holds, so that a wrong
    // guess costs little memory.
    void size_sparse_table() {
        if (counted < next_checkpoint) return;
        next_checkpoint *= 64;
        if (!sparse || expected_values <= counted) return;
        const auto share = static_cast<double>(sparse->size()) / static_cast<double>(counted);
        const auto estimate = static_cast<std::uint64_t>(share * 1.1 * static_cast<double>(expected_values));
        sparse->reserve(std::min({estimate, expected_values, std::uint64_t{64} * sparse->size()}));
    }

    // Most inputs never leave the dense range, so the hash table and its
    // seed are made only when the first such value arrives.
    detail::SparseCounts& sparse_counts() {
        if (!sparse) {
            std::random_device entropy;
            const std::uint64_t seed = (std::uint64_t{entropy()} << 32) | entropy();
            sparse = std::make_unique<detail::SparseCounts>(seed);
        }
        return *sparse;
    }

    template <typename Value>
    void choose_page_size(std::span<const Value> values) {
        constexpr std::size_t kPages = (static_cast<std::size_t>(kDenseValues) * sizeof(std::uint32_t) + 4095) / 4096;
        constexpr std::size_t kSpread = kPages / 16;
        std::bitset<kPages> touched;
        std::size_t distinct = 0;
        for (const Value value : values) {
            if (static_cast<std::uint64_t>(value) >= static_cast<std::uint64_t>(kDenseValues)) continue;
            const std::size_t page = static_cast<std::size_t>(value) * sizeof(std::uint32_t) / 4096;
            if (!touched[page]) {
                touched[page] = true;
                if (++distinct > kSpread) {
                    dense_memory.use_huge_pages();
                    return;
                }
            }
        }
    }

    template <typename Value>
    void count(std::span<const Value> values, std::span<std::uint32_t> ranks) {
        if (ranks.size() < values.size()) throw std::invalid_argument("occrank: ranks shorter than values");
        if (counted == 0) choose_page_size(values);
        // Random values miss the cache at almost every count; asking for the
        // line a few values ahead lets those misses overlap. The hash worked
        // out for that is kept for the count itself.
        constexpr std::size_t kAhead = 16;
        std::array<std::uint64_t, kAhead> hashes{};  // of values[j], at j % kAhead
        const auto look_ahead = [&](std::size_t j) {
            const Value value = values[j];
            if (static_cast<std::uint64_t>(value) < static_cast<std::uint64_t>(kDenseValues)) {
                detail::prefetch_for_write(&dense[static_cast<std::size_t>(value)]);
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
            if (static_cast<std::uint64_t>(value) < static_cast<std::uint64_t>(kDenseValues)) {
                ranks[i] = ++dense[static_cast<std::size_t>(value)];
            } else {
                ranks[i] = sparse->bump(static_cast<std::int64_t>(value), hash);
            }
        }
        counted += values.size();
        size_sparse_table();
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

RankTransformer::RankTransformer(int passes, std::uint64_t expected_values)
    : passes_(passes), first_(expected_values) {
    if (passes != 1 && passes != 2) throw std::invalid_argument("occrank: passes must be 1 or 2");
    if (passes == 2) second_ = std::make_unique<OccurrenceCounter>(expected_values);
}

void RankTransformer::transform(std::span<const std::int64_t> values, std::span<std::uint32_t> ranks) {
    first_.count(values, ranks);
    if (second_) {
        // The second pass reads the first pass's ranks in place.
        const std::span<const std::uint32_t> first_ranks(ranks.data(), values.size());
        second_->count(first_ranks, ranks);
    }
}

std::vector<std::uint32_t> occurrence_rank(std::span<const std::int64_t> values, int passes) {
    std::vector<std::uint32_t> ranks(values.size());
    RankTransformer transformer(passes, values.size());
    transformer.transform(values, ranks);
    return ranks;
}

}  // namespace occrank
