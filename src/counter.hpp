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
// Its tables are made and grown as the values counted need them, so memory
// follows the distinct values seen so far.
class OccurrenceCounter {
public:
    // expected_values: how many values will be counted at most, if known
    // (0 otherwise). It only ever caps the tables, never sizes them, so a
    // wrong promise costs no memory.
    explicit OccurrenceCounter(std::uint64_t expected_values = 0);
    ~OccurrenceCounter();
    OccurrenceCounter(OccurrenceCounter&&) noexcept;
    OccurrenceCounter& operator=(OccurrenceCounter&&) noexcept;

    // ranks[i] = occurrences of values[i] so far, this one included.
    // ranks.size() must be at least values.size().
    void count(std::span<const std::int64_t> values, std::span<std::uint32_t> ranks);
    void count(std::span<const std::uint32_t> values, std::span<std::uint32_t> ranks);

    // Bytes of count tables put to use so far: what they can have made
    // resident, give or take the last page.
    std::size_t table_bytes() const noexcept;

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
    ~RankTransformer();
    RankTransformer(RankTransformer&&) noexcept;
    RankTransformer& operator=(RankTransformer&&) noexcept;

    int passes() const noexcept { return passes_; }

    // Continues the sequence with `values`, writing their results to `ranks`
    // (at least values.size() long).
    void transform(std::span<const std::int64_t> values, std::span<std::uint32_t> ranks);

    // transform in two halves, which may run on different threads: each
    // piece goes through first_pass and then, with the ranks it left,
    // through second_pass, the pieces in the same order through both.
    // second_pass does nothing when there is one pass.
    void first_pass(std::span<const std::int64_t> values, std::span<std::uint32_t> ranks);
    void second_pass(std::span<std::uint32_t> ranks);

    // The same for the tables of both passes.
    std::size_t table_bytes() const noexcept;

private:
    struct RankCounts;
    int passes_;
    OccurrenceCounter first_;
    std::unique_ptr<RankCounts> second_;
};

}  // namespace occrank
