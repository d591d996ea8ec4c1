#include "occrank/writer.hpp"

#include <algorithm>
#include <charconv>

namespace occrank {

namespace {
// Ten digits of a 32-bit rank and its space.
constexpr std::size_t kMaxRankBytes = 11;
}  // namespace

RankWriter::RankWriter(ByteSink& sink, std::size_t buffer_bytes)
    : sink_(sink), buffer_(std::max(buffer_bytes, 4 * kMaxRankBytes)) {}

bool RankWriter::write(std::span<const std::uint32_t> ranks) {
    if (error_) return false;
    char* const begin = buffer_.data();
    char* const limit = begin + buffer_.size() - kMaxRankBytes;
    char* out = begin + used_;
    for (const std::uint32_t rank : ranks) {
        if (out > limit) {
            used_ = static_cast<std::size_t>(out - begin);
            if (!flush()) return false;
            out = begin;
        }
        out = std::to_chars(out, out + kMaxRankBytes, rank).ptr;
        *out++ = ' ';
    }
    used_ = static_cast<std::size_t>(out - begin);
    return true;
}

bool RankWriter::flush() {
    if (error_) return false;
    if (used_ != 0) {
        sink_.write(std::span<const char>(buffer_.data(), used_), error_);
        used_ = 0;
    }
    return !error_;
}

}  // namespace occrank
