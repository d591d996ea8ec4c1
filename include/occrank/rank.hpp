/// \file
/// The occurrence-rank transform on a sequence held in memory: each value
/// becomes the number of times it has occurred so far, the current position
/// included.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace occrank {

/// How many passes a repetition count `m` stands for: one when `m` is odd,
/// two when it is even, zero and negative `m` included. A pass applied to its
/// own result twice gives that result again (f(f(f(x))) == f(x)), so no
/// larger count is ever needed.
constexpr int pass_count(std::int64_t m) noexcept { return (m & 1) != 0 ? 1 : 2; }

/// Applies `passes` (1 or 2) passes to `values` and returns the ranks.
/// Throws std::invalid_argument for any other pass count.
std::vector<std::uint32_t> occurrence_rank(std::span<const std::int64_t> values, int passes);

}  // namespace occrank
