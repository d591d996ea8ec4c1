#include "writer.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

namespace occrank {

namespace {

// Ten digits of a 32-bit rank and its space; put_rank may store a whole
// word at the start of any rank, which this also covers.
constexpr std::size_t kMaxRankBytes = 11;

// "00" to "99": two digits per division halves the divisions.
constexpr auto kDigitPairs = [] {
    std::array<char, 200> pairs{};
    for (int i = 0; i < 100; ++i) {
        pairs[static_cast<std::size_t>(2 * i)] = static_cast<char>('0' + i / 10);
        pairs[static_cast<std::size_t>(2 * i + 1)] = static_cast<char>('0' + i % 10);
    }
    return pairs;
}();

constexpr std::uint32_t kPowersOfTen[] = {1,      10,      100,      1000,      10000,
                                          100000, 1000000, 10000000, 100000000, 1000000000};

unsigned decimal_digits(std::uint32_t value) noexcept {
    // bit_width * log10(2), then one correction.
    const unsigned guess = (static_cast<unsigned>(std::bit_width(value)) * 1233) >> 12;
    return guess + static_cast<unsigned>(value >= kPowersOfTen[guess]);
}

// Two digits as the low bytes of a little-endian word.
std::uint64_t pair_bytes(std::uint32_t two_digits) noexcept {
    std::uint16_t bytes = 0;
    std::memcpy(&bytes, &kDigitPairs[2 * two_digits], 2);
    if constexpr (std::endian::native == std::endian::big) bytes = static_cast<std::uint16_t>(bytes >> 8 | bytes << 8);
    return bytes;
}

// Stores the word's first `digits` bytes and a space.
char* put_word(char* out, std::uint64_t word, unsigned digits) noexcept {
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(out, &word, sizeof word);
    } else {
        for (unsigned i = 0; i < digits; ++i) out[i] = static_cast<char>(word >> (8 * i));
    }
    out[digits] = ' ';
    return out + digits + 1;
}

// Up to eight digits at once: four digit pairs make one little-endian word
// with leading zeros in its low bytes, which a shift then drops. The
// buffer keeps room for a whole word after every rank.
char* put_rank(char* out, std::uint32_t rank) noexcept {
    if (rank < 10) {
        out[0] = static_cast<char>('0' + rank);
        out[1] = ' ';
        return out + 2;
    }
    if (rank < 10000) {
        const unsigned digits = 2 + static_cast<unsigned>(rank >= 100) + static_cast<unsigned>(rank >= 1000);
        const std::uint64_t word = (pair_bytes(rank / 100) | pair_bytes(rank % 100) << 16) >> (8 * (4 - digits));
        return put_word(out, word, digits);
    }
    if (rank < 100000000) {
        const std::uint32_t high = rank / 10000;
        const std::uint32_t low = rank % 10000;
        const std::uint64_t word = pair_bytes(high / 100) | pair_bytes(high % 100) << 16 |
                                   pair_bytes(low / 100) << 32 | pair_bytes(low % 100) << 48;
        const unsigned digits = decimal_digits(rank);
        return put_word(out, word >> (8 * (8 - digits)), digits);
    }
    char* const end = out + decimal_digits(rank);
    char* p = end;
    while (rank >= 100) {
        p -= 2;
        std::memcpy(p, &kDigitPairs[2 * (rank % 100)], 2);
        rank /= 100;
    }
    if (rank >= 10) {
        std::memcpy(p - 2, &kDigitPairs[2 * rank], 2);
    } else {
        p[-1] = static_cast<char>('0' + rank);
    }
    *end = ' ';
    return end + 1;
}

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
        out = put_rank(out, rank);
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
