#include "reader.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <optional>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include "cpu_features.hpp"
// AVX-512 windows stand on the SSE2 ones.
#if defined(OCCRANK_AVX512_TEXT) && defined(__SSE2__)
#define OCCRANK_AVX512_WINDOWS 1
#include <immintrin.h>
#endif

namespace occrank {

namespace {

// Slack after the data, so that the scanner may load whole words past the
// last byte held. refill() puts a byte that is neither a digit nor
// whitespace right after the data, so no token seems to end there unless
// the input does: at the end of input that byte is a space instead, and the
// last token is scanned like any other.
constexpr std::size_t kPadding = 32;
constexpr std::size_t kMinBuffer = 128;

// Line feeds in [begin, end), eight bytes at a time: a byte of the word
// xor '\n' is zero exactly for a line feed, and the zero test below never
// carries between bytes. Byte lanes are summed for at most 255 words.
std::uint64_t count_line_feeds(const char* begin, const char* end) noexcept {
    constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7F;
    std::uint64_t total = 0;
    for (auto words = static_cast<std::size_t>(end - begin) / 8; words != 0;) {
        // A counted loop: a quarter fewer instructions than testing the end too.
        const std::size_t run = std::min(words, std::size_t{255});
        words -= run;
        std::uint64_t lanes = 0;
        for (std::size_t i = 0; i < run; ++i, begin += 8) {
            std::uint64_t word = 0;
            std::memcpy(&word, begin, sizeof word);
            const std::uint64_t x = word ^ 0x0A0A0A0A0A0A0A0A;
            lanes += (~(((x & kLow7) + kLow7) | x) & 0x8080808080808080) >> 7;
        }
        lanes = (lanes & 0x00FF00FF00FF00FF) + ((lanes >> 8) & 0x00FF00FF00FF00FF);
        total += (lanes * 0x0001000100010001) >> 48;
    }
    for (; begin < end; ++begin) total += static_cast<std::uint64_t>(*begin == '\n');
    return total;
}

// The last line feed before end; the caller knows there is one.
const char* last_line_feed(const char* end) noexcept {
    while (*--end != '\n') {
    }
    return end;
}

constexpr bool is_digit(char c) noexcept { return static_cast<unsigned char>(c - '0') < 10; }

// The largest magnitude a token of this sign may have.
constexpr std::uint64_t magnitude_limit(bool negative) noexcept {
    return static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + std::uint64_t{negative};
}

constexpr std::int64_t to_signed(bool negative, std::uint64_t magnitude) noexcept {
    // Two's complement wrap-around gives INT64_MIN for 2^63 as well.
    return static_cast<std::int64_t>(negative ? std::uint64_t{0} - magnitude : magnitude);
}

// Eight bytes at a time, as a little-endian word: byte i is p[i].
std::uint64_t load_word(const char* p) noexcept {
    std::uint64_t word = 0;
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(&word, p, sizeof word);
    } else {
        for (int i = 7; i >= 0; --i) word = (word << 8) | static_cast<unsigned char>(p[i]);
    }
    return word;
}

constexpr std::uint64_t kZeros = 0x3030303030303030;

// How many of the word's bytes, from the first, are decimal digits (0 to 8).
// A byte is a digit when it is 0 to 9 after xor with '0'; adding 0x76 sets
// the top bit of every larger byte. Carries only disturb bytes after the
// first non-digit, which are not looked at.
unsigned digit_run(std::uint64_t word) noexcept {
    const std::uint64_t offsets = word ^ kZeros;
    const std::uint64_t non_digits = ((offsets + 0x7676767676767676) | offsets) & 0x8080808080808080;
    return non_digits == 0 ? 8u : static_cast<unsigned>(std::countr_zero(non_digits)) / 8;
}

// The value of the word's first `digits` bytes (1 to 8), all digits: they
// are moved to the top so the bytes below read as leading zeros, then
// combined pairwise by multiplication (two digits, four, eight).
std::uint64_t digits_value(std::uint64_t word, unsigned digits) noexcept {
    std::uint64_t v = (word ^ kZeros) << (8 * (8 - digits));
    v = v * 10 + (v >> 8);
    v = (((v & 0x000000FF000000FF) * 0x000F424000000064) +
         (((v >> 16) & 0x000000FF000000FF) * 0x0000271000000001)) >> 32;
    return v;
}

constexpr std::uint64_t kPowersOfTen[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000};

// The token at p, whole in the buffer: an optional sign and 1 to 19 digits
// (which cannot overflow 64 bits), ended by whitespace and within the signed
// 64-bit range. Returns the byte that ends it, or nullptr when the token
// needs the careful path: it is bad, out of range, longer (leading zeros),
// or runs into the byte after the data. Words are loaded only from bytes
// that follow digits, so no load starts past that byte.
inline const char* scan_token(const char* p, std::int64_t& value) noexcept {
    const bool negative = *p == '-';
    const char* const digits = p + static_cast<int>(negative || *p == '+');
    std::uint64_t word = load_word(digits);
    unsigned run = digit_run(word);
    if (run == 0) return nullptr;
    std::uint64_t magnitude = digits_value(word, run);
    const char* q = digits + run;
    // Values up to eight digits, the common case, are done after one word.
    for (int more = 0; run == 8 && more < 2; ++more) {
        word = load_word(q);
        run = digit_run(word);
        if (run == 0) break;
        magnitude = magnitude * kPowersOfTen[run] + digits_value(word, run);
        q += run;
    }
    if (q - digits > 19 || !is_space(*q) || magnitude > magnitude_limit(negative)) return nullptr;
    value = to_signed(negative, magnitude);
    return q;
}

// Tokens of unsigned digits, 64 bytes at a time: bit masks of the whitespace
// give each token's start and length with no branch per byte, which makes
// short tokens several times cheaper. Takes kWideWindow bytes of data from
// data + pos, which must not be inside a token (word loads may reach seven
// bytes past them, into the data or the padding). Returns false, having done
// nothing, when the window holds a sign, another byte that belongs in no
// integer, or no whitespace at all; scan_token then takes over.
constexpr std::size_t kWideWindow = 64;

#if defined(__SSE2__)
constexpr bool kHaveWide = true;

struct ByteClasses {
    std::uint64_t space;  // bit i: byte i is whitespace
    std::uint64_t other;  // bit i: byte i is neither whitespace nor a digit
};

ByteClasses classify(const char* p) noexcept {
    const __m128i blank = _mm_set1_epi8(' ');
    const __m128i tab = _mm_set1_epi8('\t');
    const __m128i four = _mm_set1_epi8(4);
    const __m128i zero = _mm_set1_epi8('0');
    const __m128i nine = _mm_set1_epi8(9);
    ByteClasses classes{0, 0};
    for (int i = 0; i < 4; ++i) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
        // Unsigned x <= k as min(x, k) == x: tab to carriage return, and '0' to '9'.
        const __m128i controls = _mm_sub_epi8(bytes, tab);
        const __m128i space =
            _mm_or_si128(_mm_cmpeq_epi8(bytes, blank), _mm_cmpeq_epi8(_mm_min_epu8(controls, four), controls));
        const __m128i offsets = _mm_sub_epi8(bytes, zero);
        const __m128i digit = _mm_cmpeq_epi8(_mm_min_epu8(offsets, nine), offsets);
        const auto space_bits = static_cast<std::uint32_t>(_mm_movemask_epi8(space));
        const auto known_bits = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_or_si128(space, digit)));
        classes.space |= std::uint64_t{space_bits} << (16 * i);
        classes.other |= std::uint64_t{known_bits ^ 0xFFFFu} << (16 * i);
    }
    return classes;
}

// The tokens a window holds whole: those up to its last whitespace byte.
struct WindowTokens {
    unsigned last_space;
    std::uint64_t starts;  // bit i: a token starts at byte i
};

// False when the window has no whitespace, or a byte that belongs in no
// integer before its last whitespace.
bool window_tokens(const ByteClasses& classes, WindowTokens& tokens) noexcept {
    if (classes.space == 0) return false;
    tokens.last_space = static_cast<unsigned>(63 - std::countl_zero(classes.space));
    const std::uint64_t upto =
        tokens.last_space == 63 ? ~std::uint64_t{0} : (std::uint64_t{2} << tokens.last_space) - 1;
    if ((classes.other & upto) != 0) return false;
    tokens.starts = ~classes.space & ((classes.space << 1) | 1) & upto;
    return true;
}

// read_wide once the window is classified, one token at a time.
bool read_window(const char* data, std::size_t& pos, const ByteClasses& classes, const WindowTokens& tokens,
                 std::span<std::int64_t> values, std::size_t& count) noexcept {
    const char* const base = data + pos;
    std::uint64_t starts = tokens.starts;
    // Locals, so the loop keeps them in registers rather than behind the references.
    std::int64_t* out = values.data() + count;
    std::int64_t* const out_end = values.data() + values.size();
    std::int64_t* const out_begin = out;
    std::size_t advance = tokens.last_space + 1;
    while (starts != 0) {
        const auto start = static_cast<unsigned>(std::countr_zero(starts));
        const auto length = static_cast<unsigned>(std::countr_zero(classes.space >> start));
        std::int64_t value = 0;
        if (length <= 8) [[likely]] {
            value = static_cast<std::int64_t>(digits_value(load_word(base + start), length));
        } else if (scan_token(base + start, value) == nullptr) {
            advance = start;
            break;
        }
        *out++ = value;
        if (out == out_end) {
            advance = start + length;
            break;
        }
        starts &= starts - 1;
    }
    count += static_cast<std::size_t>(out - out_begin);
    pos += advance;
    return out != out_begin || advance != 0;
}

bool read_wide(const char* data, std::size_t& pos, std::span<std::int64_t> values, std::size_t& count) noexcept {
    const ByteClasses classes = classify(data + pos);
    WindowTokens tokens{};
    return window_tokens(classes, tokens) && read_window(data, pos, classes, tokens, values, count);
}

// count_line_feeds, 16 bytes at a time: a line feed compares as -1, which
// is subtracted in its byte lane for at most 255 blocks.
std::uint64_t count_line_feeds_wide(const char* begin, const char* end) noexcept {
    const __m128i feed = _mm_set1_epi8('\n');
    std::uint64_t total = 0;
    for (auto blocks = static_cast<std::size_t>(end - begin) / 16; blocks != 0;) {
        const std::size_t run = std::min(blocks, std::size_t{255});
        blocks -= run;
        __m128i lanes = _mm_setzero_si128();
        for (std::size_t i = 0; i < run; ++i, begin += 16) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(begin));
            lanes = _mm_sub_epi8(lanes, _mm_cmpeq_epi8(bytes, feed));
        }
        // Two sums of eight lanes, each below 2^16.
        const __m128i sums = _mm_sad_epu8(lanes, _mm_setzero_si128());
        total += static_cast<std::uint64_t>(_mm_extract_epi16(sums, 0) + _mm_extract_epi16(sums, 4));
    }
    return total + count_line_feeds(begin, end);
}
#endif

#if defined(OCCRANK_AVX512_WINDOWS)
constexpr bool kHaveAvx512Windows = true;
OCCRANK_AVX512_TEXT_BEGIN

// read_wide with AVX-512: one compare per class for the whole window, and
// the tokens converted eight at a time with no loop over them. The start
// and end of each token are squeezed out of the window's masks into one
// byte each; lane k of a vector then gathers token k's digits so that they
// end the lane, its leading bytes zero, and the lanes are combined pairwise
// by multiply-adds (two digits, four, eight). A window with a token longer
// than eight digits goes to read_window, classified as it is.
[[OCCRANK_AVX512_TEXT_TARGET]] bool read_wide_avx512(const char* data, std::size_t& pos, std::span<std::int64_t> values,
                                         std::size_t& count) noexcept {
    const char* const base = data + pos;
    const __m512i bytes = _mm512_loadu_si512(base);
    const std::uint64_t space = _mm512_cmpeq_epi8_mask(bytes, _mm512_set1_epi8(' ')) |
                                _mm512_cmple_epu8_mask(_mm512_sub_epi8(bytes, _mm512_set1_epi8('\t')), _mm512_set1_epi8(4));
    const __m512i offsets = _mm512_sub_epi8(bytes, _mm512_set1_epi8('0'));
    const std::uint64_t digit = _mm512_cmple_epu8_mask(offsets, _mm512_set1_epi8(9));
    const ByteClasses classes{space, ~(space | digit)};
    WindowTokens window{};
    if (!window_tokens(classes, window)) return false;
    const std::uint64_t starts = window.starts;
    const unsigned last_space = window.last_space;
    // Each token's last digit: a digit followed by whitespace, which no
    // digit after the last whitespace is.
    const std::uint64_t ends = digit & (space >> 1);

    // Byte k: where token k starts, and where it ends.
    alignas(64) static constexpr auto kIota = [] {
        std::array<char, 64> iota{};
        for (std::size_t i = 0; i < 64; ++i) iota[i] = static_cast<char>(i);
        return iota;
    }();
    const __m512i iota = _mm512_load_si512(kIota.data());
    const __m512i token_starts = _mm512_maskz_compress_epi8(starts, iota);
    const __m512i token_ends = _mm512_maskz_compress_epi8(ends, iota);
    // Longer tokens make the window read_window's.
    if (_mm512_cmpgt_epu8_mask(_mm512_sub_epi8(token_ends, token_starts), _mm512_set1_epi8(7)) != 0) {
        return read_window(data, pos, classes, window, values, count);
    }

    const auto tokens = static_cast<std::size_t>(std::popcount(starts));
    const std::size_t room = values.size() - count;
    const std::size_t taken = std::min(tokens, room);
    // Byte j of lane k: 8 * group + k, which token it serves; 7 - j, how far before its end.
    const __m512i lane_of_byte = _mm512_set_epi64(0x0707070707070707, 0x0606060606060606, 0x0505050505050505,
                                                  0x0404040404040404, 0x0303030303030303, 0x0202020202020202,
                                                  0x0101010101010101, 0);
    const __m512i before_end = _mm512_set1_epi64(0x0001020304050607);
    const __m512i tens_and_ones = _mm512_set1_epi16(0x010A);          // bytes 10, 1
    const __m512i hundreds_and_ones = _mm512_set1_epi32(0x00010064);  // 16-bit 100, 1
    std::int64_t* const out = values.data() + count;
    for (std::size_t group = 0; group * 8 < taken; ++group) {
        const __m512i lane = _mm512_add_epi8(lane_of_byte, _mm512_set1_epi8(static_cast<char>(8 * group)));
        const __m512i first = _mm512_permutexvar_epi8(lane, token_starts);
        const __m512i at = _mm512_sub_epi8(_mm512_permutexvar_epi8(lane, token_ends), before_end);
        // Bytes before the token's start (as signed bytes, since those
        // before the window's start are below 0) read as zero.
        const __mmask64 inside = _mm512_cmpge_epi8_mask(at, first);
        const __m512i lanes = _mm512_maskz_permutexvar_epi8(inside, at, offsets);
        const __m512i pairs = _mm512_maddubs_epi16(lanes, tens_and_ones);
        const __m512i fours = _mm512_madd_epi16(pairs, hundreds_and_ones);
        const __m512i eights =
            _mm512_add_epi64(_mm512_mul_epu32(fours, _mm512_set1_epi64(10000)), _mm512_srli_epi64(fours, 32));
        const std::size_t in_group = std::min<std::size_t>(8, taken - 8 * group);
        _mm512_mask_storeu_epi64(out + 8 * group, static_cast<__mmask8>((1u << in_group) - 1), eights);
    }
    count += taken;
    // When the values are full, up to the whitespace after the last token
    // taken; otherwise past the window's last whitespace.
    pos += taken == room ? static_cast<std::size_t>(std::countr_zero(_pdep_u64(std::uint64_t{1} << (taken - 1), ends))) + 1
                         : last_space + 1;
    return true;
}

// count_line_feeds, 64 bytes at a time: one compare into a mask, counted.
// The last few bytes are loaded under a mask, which reads nothing past end.
[[OCCRANK_AVX512_TEXT_TARGET]] std::uint64_t count_line_feeds_avx512(const char* begin, const char* end) noexcept {
    const __m512i feed = _mm512_set1_epi8('\n');
    std::uint64_t total = 0;
    for (; end - begin >= 64; begin += 64) {
        total += static_cast<std::uint64_t>(std::popcount(_mm512_cmpeq_epi8_mask(_mm512_loadu_si512(begin), feed)));
    }
    if (const auto left = static_cast<unsigned>(end - begin); left != 0) {
        const __mmask64 inside = ~std::uint64_t{0} >> (64 - left);
        const __m512i bytes = _mm512_maskz_loadu_epi8(inside, begin);
        total += static_cast<std::uint64_t>(std::popcount(_mm512_mask_cmpeq_epi8_mask(inside, bytes, feed)));
    }
    return total;
}

OCCRANK_AVX512_TEXT_END
#else
constexpr bool kHaveAvx512Windows = false;
bool read_wide_avx512(const char*, std::size_t&, std::span<std::int64_t>, std::size_t&) noexcept { return false; }
std::uint64_t count_line_feeds_avx512(const char* begin, const char* end) noexcept { return count_line_feeds(begin, end); }
#endif

#if !defined(__SSE2__)
constexpr bool kHaveWide = false;

bool read_wide(const char*, std::size_t&, std::span<std::int64_t>, std::size_t&) noexcept { return false; }
std::uint64_t count_line_feeds_wide(const char* begin, const char* end) noexcept { return count_line_feeds(begin, end); }
#endif

}  // namespace

IntegerReader::IntegerReader(ByteSource& source, std::size_t buffer_bytes, ScanMode mode)
    : source_(source),
      buffer_(std::max(buffer_bytes, kMinBuffer) + kPadding),
      capacity_(buffer_.size() - kPadding),
      scanner_(mode == ScanMode::fastest && kHaveAvx512Windows && detail::avx512_text_supported() ? Scanner::avx512
               : kHaveWide && (mode == ScanMode::fastest || mode == ScanMode::sse2) ? Scanner::sse2
                                                                                    : Scanner::words) {}

std::uint64_t IntegerReader::line_feeds(const char* begin, const char* end) const noexcept {
    switch (scanner_) {
        case Scanner::avx512:
            return count_line_feeds_avx512(begin, end);
        case Scanner::sse2:
            return count_line_feeds_wide(begin, end);
        case Scanner::words:
            break;
    }
    return count_line_feeds(begin, end);
}

void IntegerReader::fail(ReadStatus status, Position where) {
    problem_.status = status;
    problem_.where = where;
}

Position IntegerReader::position_at(std::size_t index) const {
    const char* begin = buffer_.data();
    const char* at = begin + index;
    std::uint64_t lines = lines_dropped_;
    std::uint64_t line_start = line_start_;
    if (const std::uint64_t feeds = line_feeds(begin, at); feeds != 0) {
        lines += feeds;
        line_start = base_offset_ + static_cast<std::uint64_t>(last_line_feed(at) - begin) + 1;
    }
    return {lines + 1, base_offset_ + index - line_start + 1};
}

// Drops the bytes before keep_from, moves the rest to the front and reads
// more after them.
bool IntegerReader::refill(std::size_t keep_from) {
    if (at_eof_) return false;
    if (keep_from != 0) {
        const char* begin = buffer_.data();
        const char* dropped_end = begin + keep_from;
        if (const std::uint64_t feeds = line_feeds(begin, dropped_end); feeds != 0) {
            lines_dropped_ += feeds;
            line_start_ = base_offset_ + static_cast<std::uint64_t>(last_line_feed(dropped_end) - begin) + 1;
        }
        std::memmove(buffer_.data(), dropped_end, end_ - keep_from);
        base_offset_ += keep_from;
        end_ -= keep_from;
        pos_ -= keep_from;
    }
    std::error_code error;
    const std::size_t got = source_.read(std::span<char>(buffer_.data() + end_, capacity_ - end_), error);
    if (!error) end_ += got;
    // The byte after the data stops every scan (see kPadding); at the end of
    // input it is a space, followed by one that is not.
    buffer_[end_] = '\0';
    if (error) {
        at_eof_ = true;
        problem_.error = error;
        fail(ReadStatus::read_failed, position_at(end_));
        return false;
    }
    if (got == 0) {
        at_eof_ = true;
        buffer_[end_] = ' ';
        buffer_[end_ + 1] = '\0';
        return false;
    }
    return true;
}

// The scanners' loop: from pos_ as far as whole tokens in the buffer allow.
template <IntegerReader::Scanner kScanner>
std::size_t IntegerReader::scan(std::span<std::int64_t> values) noexcept {
    const char* const data = buffer_.data();
    // Locals: stores through `values` could alias the members, which would
    // force them to memory on every byte.
    std::size_t pos = pos_;
    const std::size_t end = end_;
    std::size_t count = 0;
    std::size_t wide_from = pos;
    while (count < values.size()) {
        if constexpr (kScanner != Scanner::words) {
            if (pos >= wide_from && pos + kWideWindow <= end) {
                if (kScanner == Scanner::avx512 ? read_wide_avx512(data, pos, values, count)
                                                : read_wide(data, pos, values, count)) {
                    continue;
                }
                // Refusing a window costs about as much as scanning its
                // tokens, and the next windows likely hold signs too: the
                // next 256 bytes go to scan_token.
                wide_from = pos + 4 * kWideWindow;
            }
        }
        // No bounds check: the byte after the data, or the one after that,
        // is not whitespace.
        while (is_space(data[pos])) ++pos;
        if (pos >= end) break;
        // Through a local: handing scan_token the output slot itself cost a
        // tenth more CPU in whole runs, where other threads read the blocks.
        std::int64_t value = 0;
        const char* const next = scan_token(data + pos, value);
        if (next == nullptr) break;
        values[count++] = value;
        // The byte that ended the token is whitespace: step over it at once.
        pos = static_cast<std::size_t>(next - data) + 1;
    }
    pos_ = std::min(pos, end);
    return count;
}

bool IntegerReader::skip_space_careful() {
    for (;;) {
        while (pos_ < end_ && is_space(buffer_[pos_])) ++pos_;
        if (pos_ < end_) return true;
        if (!refill(pos_)) {
            if (problem_.status == ReadStatus::ok) fail(ReadStatus::end_of_input, position_at(pos_));
            return false;
        }
    }
}

// Takes one token byte by byte, refilling as it goes, so a token may be of
// any length (leading zeros are allowed) and may cross any buffer boundary.
// A bad one is read only as far as its report needs.
bool IntegerReader::read_careful(std::int64_t& value, Position* token_start) {
    if (problem_.status != ReadStatus::ok || !skip_space_careful()) return false;
    // Where the token starts is worked out only when it is asked for, or
    // before a refill would drop the token's first byte.
    const std::uint64_t start_offset = base_offset_ + pos_;
    std::optional<Position> start;
    const auto start_position = [&] {
        if (!start) start = position_at(static_cast<std::size_t>(start_offset - base_offset_));
        return *start;
    };
    std::string kept;
    bool negative = false;
    bool has_digits = false;
    bool bad = false;        // a byte that belongs in no integer
    bool too_large = false;  // digits beyond the range, which more digits cannot mend
    std::size_t length = 0;
    std::uint64_t magnitude = 0;
    while (!((bad || too_large) && length > kTokenKeep)) {
        if (pos_ == end_) {
            // A short token stays in the buffer, so its start can still be
            // found; only for a long one is the position worked out now.
            std::size_t keep_from = pos_;
            if (!start) {
                const auto start_index = static_cast<std::size_t>(start_offset - base_offset_);
                if (pos_ - start_index <= capacity_ / 2) {
                    keep_from = start_index;
                } else {
                    start_position();
                }
            }
            if (!refill(keep_from)) {
                if (problem_.status == ReadStatus::read_failed) return false;
                break;
            }
        }
        const char c = buffer_[pos_];
        if (is_space(c)) break;
        ++pos_;
        if (length < kTokenKeep) kept.push_back(c);
        if (length++ == 0 && (c == '-' || c == '+')) {
            negative = c == '-';
        } else if (is_digit(c)) {
            has_digits = true;
            const auto digit = static_cast<std::uint64_t>(c - '0');
            if (magnitude > (magnitude_limit(negative) - digit) / 10) {
                too_large = true;
            } else {
                magnitude = magnitude * 10 + digit;
            }
        } else {
            bad = true;
        }
    }
    if (bad || !has_digits || too_large) {
        problem_.token = std::move(kept);
        problem_.token_truncated = length > kTokenKeep;
        fail(too_large && !bad ? ReadStatus::out_of_range : ReadStatus::not_an_integer, start_position());
        return false;
    }
    if (token_start != nullptr) *token_start = start_position();
    value = to_signed(negative, magnitude);
    return true;
}

bool IntegerReader::read(std::int64_t& value, Position& start) { return read_careful(value, &start); }

bool IntegerReader::read(std::int64_t& value) { return read(std::span<std::int64_t>(&value, 1)) == 1; }

std::size_t IntegerReader::read(std::span<std::int64_t> values) {
    std::size_t count = 0;
    while (count < values.size() && problem_.status == ReadStatus::ok) {
        const std::span<std::int64_t> rest = values.subspan(count);
        count += scanner_ == Scanner::avx512 ? scan<Scanner::avx512>(rest)
                 : scanner_ == Scanner::sse2 ? scan<Scanner::sse2>(rest)
                                             : scan<Scanner::words>(rest);
        if (count == values.size()) break;
        // What the scan left: a token that the buffer does not hold whole, a
        // bad, long or out-of-range one, or the end of the input.
        if (!read_careful(values[count], nullptr)) break;
        ++count;
    }
    return count;
}

}  // namespace occrank
