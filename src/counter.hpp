// The counting behind the transform, for a sequence that arrives in pieces.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "occrank/rank.hpp"

namespace occrank {

// Values in [0, kDenseValues) are counted by direct lookup; every other value
// goes to a hash table, so any 64-bit value works.
inline constexpr std::int64_t kDenseValues = 1'000'005;

// Counts occurrences of 64-bit values. A count never exceeds the number of
// calls made, so it fits 32 bits as long as fewer than 2^32 values are counted.
class OccurrenceCounter {
public:
    // expected_values: how many values will be counted at most, if known
    // (0 otherwise), so that the hash table for values outside the dense
    // range can start at its final size instead of growing into it.
    explicit OccurrenceCounter(std::uint64_t expected_values = 0);
    ~OccurrenceCounter();
    OccurrenceCounter(OccurrenceCounter&&) noexcept;
    OccurrenceCounter& operator=(OccurrenceCounter&&) noexcept;

    // ranks[i] = occurrences of values[i] so far, this one included.
    // ranks.size() must be at least values.size().
    void count(std::span<const std::int64_t> values, std::span<std::uint32_t> ranks);
    void count(std::span<const std::uint32_t> values, std::span<std::uint32_t> ranks);

private:
    struct Tables;
    std::unique_ptr<Tables> tables_;
};

// Applies one or two passes to a sequence that arrives in pieces. Each result
// depends only on the values before it, so both passes run in one walk.
class RankTransformer {
public:
    // passes must be 1 or 2; see pass_count. expected_values as for
    // OccurrenceCounter.
    explicit RankTransformer(int passes, std::uint64_t expected_values = 0);

    int passes() const noexcept { return passes_; }

    // Continues the sequence with `values`, writing their results to `ranks`
    // (at least values.size() long).
    void transform(std::span<const std::int64_t> values, std::span<std::uint32_t> ranks);

private:
    int passes_;
    OccurrenceCounter first_;
    std::unique_ptr<OccurrenceCounter> second_;
};

}  // namespace occrank
