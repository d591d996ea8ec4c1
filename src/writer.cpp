#include "writer.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "cpu_features.hpp"

#if defined(OCCRANK_AVX512_TEXT)
#include <immintrin.h>
#endif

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

#if defined(OCCRANK_AVX512_TEXT)
OCCRANK_AVX512_TEXT_BEGIN

// Sixteen ranks below 10^7 at once with AVX-512, each to eight bytes, seven
// digits and its space, of which the leading zeros are then squeezed out;
// sixteen below ten more simply still.
// Per rank this is a tenth of the instructions of put_rank, with no branch
// on its width. Returns false, with nothing written, if a rank is larger.
// Stores up to 64 bytes past the text it leaves.
constexpr std::size_t kSixteenBytes = 16 * 8 + 64;

// Each 16-bit lane's pair of digits as two digit bytes: the tens in the low
// byte, the ones in the high one.
[[OCCRANK_AVX512_TEXT_TARGET]] inline __m512i digits_of_pairs(__m512i pairs) noexcept {
    const __m512i tens = _mm512_srli_epi16(_mm512_mullo_epi16(pairs, _mm512_set1_epi16(103)), 10);
    const __m512i ones = _mm512_sub_epi16(pairs, _mm512_mullo_epi16(tens, _mm512_set1_epi16(10)));
    return _mm512_add_epi16(_mm512_or_si512(tens, _mm512_slli_epi16(ones, 8)), _mm512_set1_epi16(0x3030));
}

[[OCCRANK_AVX512_TEXT_TARGET]] bool put_sixteen(const std::uint32_t* ranks, char*& out) noexcept {
    const __m512i x = _mm512_loadu_si512(ranks);
    // Most ranks are single digits where few values repeat often: then a
    // digit and a space each, with no division at all.
    if (_mm512_cmpge_epu32_mask(x, _mm512_set1_epi32(10)) == 0) {
        const __m128i digits = _mm_add_epi8(_mm512_cvtepi32_epi8(x), _mm_set1_epi8('0'));
        const __m128i space = _mm_set1_epi8(' ');
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi8(digits, space));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), _mm_unpackhi_epi8(digits, space));
        out += 32;
        return true;
    }
    if (_mm512_cmpge_epu32_mask(x, _mm512_set1_epi32(10'000'000)) != 0) return false;

    // high = x / 10^4 (below 1000), low = x % 10^4, as the even and odd
    // 16-bit halves of each lane; the products are 64-bit, so the even
    // and odd lanes are multiplied apart.
    constexpr std::uint32_t kTenThousandth = 109'951'163;  // ceil(2^40 / 10^4)
    const __m512i magic = _mm512_set1_epi64(kTenThousandth);
    const __m512i even = _mm512_srli_epi64(_mm512_mul_epu32(x, magic), 40);
    const __m512i odd = _mm512_srli_epi64(_mm512_mul_epu32(_mm512_srli_epi64(x, 32), magic), 8);
    const __m512i high = _mm512_ternarylogic_epi64(even, odd, _mm512_set1_epi64(static_cast<long long>(std::uint64_t{0xFFFFFFFF} << 32)), 0xF8);
    const __m512i low = _mm512_sub_epi32(x, _mm512_mullo_epi32(high, _mm512_set1_epi32(10000)));
    const __m512i fours = _mm512_or_si512(high, _mm512_slli_epi32(low, 16));

    // Each four digits as two pairs, each pair as two digits.
    const __m512i hundreds = _mm512_srli_epi16(_mm512_mulhi_epu16(fours, _mm512_set1_epi16(5243)), 3);
    const __m512i rest = _mm512_sub_epi16(fours, _mm512_mullo_epi16(hundreds, _mm512_set1_epi16(100)));
    const __m512i leading = digits_of_pairs(hundreds);  // bytes 4i..4i+3: digits 1-2 of high, of low
    const __m512i trailing = digits_of_pairs(rest);     // bytes 4i..4i+3: digits 3-4 of high, of low

    // Rank i's seven digits in order, high's first digit (always 0) left
    // out, then a space: bytes of leading (below 64) and trailing (64 up).
    alignas(64) static constexpr auto kOrder = [] {
        std::array<std::array<char, 64>, 2> order{};
        for (int half = 0; half < 2; ++half) {
            for (int i = 0; i < 8; ++i) {
                const int at = 4 * (8 * half + i);
                const int bytes[8] = {at + 1, 64 + at, 64 + at + 1, at + 2, at + 3, 64 + at + 2, 64 + at + 3, 0};
                for (int b = 0; b < 8; ++b) order[static_cast<std::size_t>(half)][static_cast<std::size_t>(8 * i + b)] = static_cast<char>(bytes[b]);
            }
        }
        return order;
    }();
    const __m512i spaces = _mm512_set1_epi8(' ');
    constexpr __mmask64 kLastOfEight = 0x8080808080808080;

    // Digits of each rank: a guess from its bit length, then one compare.
    alignas(64) static constexpr std::uint32_t kPowers[16] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000,
                                                              100000000, 1000000000};
    const __m512i ones_kept = _mm512_or_si512(x, _mm512_set1_epi32(1));  // 0 has one digit too
    const __m512i bits = _mm512_sub_epi32(_mm512_set1_epi32(32), _mm512_lzcnt_epi32(ones_kept));
    const __m512i guess = _mm512_srli_epi32(_mm512_mullo_epi32(bits, _mm512_set1_epi32(1233)), 12);
    const __m512i power = _mm512_permutexvar_epi32(guess, _mm512_load_si512(kPowers));
    const __m512i digits = _mm512_mask_add_epi32(guess, _mm512_cmpge_epu32_mask(ones_kept, power), guess,
                                                 _mm512_set1_epi32(1));
    // Bytes kept of each eight: its last digits + 1, as a mask byte per rank.
    const __m128i keep = _mm512_cvtepi32_epi8(
        _mm512_srlv_epi32(_mm512_set1_epi32(0xFF00), _mm512_add_epi32(digits, _mm512_set1_epi32(1))));
    const auto keep_first = static_cast<std::uint64_t>(_mm_cvtsi128_si64(keep));
    const auto keep_second = static_cast<std::uint64_t>(_mm_extract_epi64(keep, 1));

    for (int half = 0; half < 2; ++half) {
        __m512i text = _mm512_permutex2var_epi8(leading, _mm512_load_si512(kOrder[static_cast<std::size_t>(half)].data()), trailing);
        text = _mm512_mask_mov_epi8(text, kLastOfEight, spaces);
        const std::uint64_t keep_half = half == 0 ? keep_first : keep_second;
        _mm512_storeu_si512(out, _mm512_maskz_compress_epi8(keep_half, text));
        out += std::popcount(keep_half);
    }
    return true;
}

OCCRANK_AVX512_TEXT_END
#endif

}  // namespace

RankWriter::RankWriter(ByteSink& sink, std::size_t buffer_bytes, FormatMode mode)
    : sink_(sink), buffer_(std::max(buffer_bytes, 4 * kMaxRankBytes)) {
#if defined(OCCRANK_AVX512_TEXT)
    sixteen_at_a_time_ = mode == FormatMode::fastest && detail::avx512_text_supported();
#else
    static_cast<void>(mode);
    sixteen_at_a_time_ = false;
#endif
}

bool RankWriter::write(std::span<const std::uint32_t> ranks) {
    if (error_) return false;
    char* const begin = buffer_.data();
    char* const limit = begin + buffer_.size() - kMaxRankBytes;
    char* out = begin + used_;
#if defined(OCCRANK_AVX512_TEXT)
    // Null when the buffer is too small for sixteen at all.
    char* const sixteen_limit =
        sixteen_at_a_time_ && buffer_.size() >= kSixteenBytes ? begin + buffer_.size() - kSixteenBytes : nullptr;
#endif
    for (std::size_t i = 0; i < ranks.size();) {
        if (out > limit) {
            used_ = static_cast<std::size_t>(out - begin);
            if (!flush()) return false;
            out = begin;
        }
#if defined(OCCRANK_AVX512_TEXT)
        if (out <= sixteen_limit && ranks.size() - i >= 16 && put_sixteen(ranks.data() + i, out)) {
            i += 16;
            continue;
        }
#endif
        out = put_rank(out, ranks[i]);
        ++i;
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
