#include "reader.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <optional>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace occrank {

namespace {

// The fast path parses a token only when this many bytes are in the buffer,
// so it never stops in the middle of a token: a sign and three words of
// eight digits fit, and so do a sign, 19 digits and a delimiter.
constexpr std::size_t kFastWindow = 32;
constexpr std::size_t kMinBuffer = 4 * kFastWindow;

// Line feeds in [begin, end), eight bytes at a time: a byte of the word
// xor '\n' is zero exactly for a line feed, and the zero test below never
// carries between bytes. Byte lanes are summed for at most 255 words.
std::uint64_t count_line_feeds(const char* begin, const char* end) noexcept {
    constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7F;
    std::uint64_t total = 0;
    while (end - begin >= 8) {
        std::uint64_t lanes = 0;
        for (int i = 0; i < 255 && end - begin >= 8; ++i, begin += 8) {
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

constexpr std::uint64_t kMaxPositive = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
constexpr std::uint64_t kMaxNegative = kMaxPositive + 1;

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

struct Digits {
    const char* end;  // nullptr: not a run of 1 to 19 digits ended by whitespace
    std::uint64_t value;
};

// Digits at p, up to 19 (which cannot overflow 64 bits), ended by
// whitespace. The buffer holds kFastWindow bytes from the token's start, so
// the three words read here are all inside it.
inline Digits parse_digits(const char* p) noexcept {
    std::uint64_t word = load_word(p);
    unsigned run = digit_run(word);
    if (run == 0) return {nullptr, 0};
    std::uint64_t value = digits_value(word, run);
    const char* q = p + run;
    // Values up to eight digits, the common case, are done after one word.
    for (int more = 0; run == 8 && more < 2; ++more) {
        word = load_word(q);
        run = digit_run(word);
        if (run == 0) break;
        value = value * kPowersOfTen[run] + digits_value(word, run);
        q += run;
    }
    if (q - p > 19 || !is_space(*q)) return {nullptr, 0};
    return {q, value};
}

// The last token of the input, too close to the end for whole words.
bool parse_tail(const char*& p, const char* limit, bool& negative, std::uint64_t& magnitude) noexcept {
    const char* q = p;
    negative = *q == '-';
    q += static_cast<int>(negative || *q == '+');
    const char* const digits = q;
    std::uint64_t value = 0;
    while (q < limit && is_digit(*q) && q - digits < 19) {
        value = value * 10 + static_cast<std::uint64_t>(*q - '0');
        ++q;
    }
    if (q == digits || (q < limit && !is_space(*q))) return false;
    magnitude = value;
    p = q;
    return true;
}

// Tokens of unsigned digits, 64 bytes at a time: bit masks of the whitespace
// give each token's start and length with no branch per byte, which makes
// short tokens several times cheaper. Reads up to kWideWindow bytes from
// data + pos, which must not be inside a token. Returns false, having done
// nothing, when the window holds a sign, another byte that belongs in no
// integer, or no whitespace at all; the token-by-token path then takes over.
#if defined(__SSE2__)
constexpr std::size_t kWideWindow = 64 + kFastWindow;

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

bool read_wide(const char* data, std::size_t& pos, std::span<std::int64_t> values, std::size_t& count) noexcept {
    const char* const base = data + pos;
    const ByteClasses classes = classify(base);
    if (classes.space == 0) return false;
    // Only tokens that end inside the window: up to its last whitespace byte.
    const auto last_space = static_cast<unsigned>(63 - std::countl_zero(classes.space));
    const std::uint64_t upto = last_space == 63 ? ~std::uint64_t{0} : (std::uint64_t{2} << last_space) - 1;
    if ((classes.other & upto) != 0) return false;
    std::uint64_t starts = ~classes.space & ((classes.space << 1) | 1) & upto;
    // Locals, so the loop keeps them in registers rather than behind the references.
    std::int64_t* out = values.data() + count;
    std::int64_t* const out_end = values.data() + values.size();
    std::int64_t* const out_begin = out;
    std::size_t advance = last_space + 1;
    while (starts != 0) {
        const auto start = static_cast<unsigned>(std::countr_zero(starts));
        const auto length = static_cast<unsigned>(std::countr_zero(classes.space >> start));
        std::uint64_t value = 0;
        if (length <= 8) [[likely]] {
            value = digits_value(load_word(base + start), length);
        } else {
            const Digits digits = parse_digits(base + start);
            if (digits.end == nullptr || digits.value > kMaxPositive) {
                advance = start;
                break;
            }
            value = digits.value;
        }
        *out++ = static_cast<std::int64_t>(value);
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
#else
constexpr std::size_t kWideWindow = static_cast<std::size_t>(-1);

bool read_wide(const char*, std::size_t&, std::span<std::int64_t>, std::size_t&) noexcept { return false; }
#endif

std::int64_t to_signed(bool negative, std::uint64_t magnitude) noexcept {
    // Two's complement wrap-around gives INT64_MIN for 2^63 as well.
    return static_cast<std::int64_t>(negative ? std::uint64_t{0} - magnitude : magnitude);
}

}  // namespace

// One byte more than the data can fill, for a sentinel that is not whitespace.
IntegerReader::IntegerReader(ByteSource& source, std::size_t buffer_bytes)
    : source_(source), buffer_(std::max(buffer_bytes, kMinBuffer) + 1) {}

void IntegerReader::fail(ReadStatus status, Position where) {
    problem_.status = status;
    problem_.where = where;
}

Position IntegerReader::position_at(std::size_t index) const {
    const char* begin = buffer_.data();
    const char* at = begin + index;
    std::uint64_t lines = lines_dropped_;
    std::uint64_t line_start = line_start_;
    if (const std::uint64_t feeds = count_line_feeds(begin, at); feeds != 0) {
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
        if (const std::uint64_t feeds = count_line_feeds(begin, dropped_end); feeds != 0) {
            lines_dropped_ += feeds;
            line_start_ = base_offset_ + static_cast<std::uint64_t>(last_line_feed(dropped_end) - begin) + 1;
        }
        std::memmove(buffer_.data(), dropped_end, end_ - keep_from);
        base_offset_ += keep_from;
        end_ -= keep_from;
        pos_ -= keep_from;
        buffer_[end_] = '\0';
    }
    std::error_code error;
    const std::size_t got = source_.read(std::span<char>(buffer_.data() + end_, buffer_.size() - 1 - end_), error);
    if (error) {
        at_eof_ = true;
        problem_.error = error;
        fail(ReadStatus::read_failed, position_at(end_));
        return false;
    }
    if (got == 0) {
        at_eof_ = true;
        return false;
    }
    end_ += got;
    buffer_[end_] = '\0';
    return true;
}

bool IntegerReader::skip_space_slow() {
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
bool IntegerReader::read_slow(std::int64_t& value, Position* token_start) {
    if (problem_.status != ReadStatus::ok || !skip_space_slow()) return false;
    // Where the token starts is worked out only when it is asked for, or
    // before a refill would drop the token's first byte.
    const std::uint64_t start_offset = base_offset_ + pos_;
    std::optional<Position> start;
    const auto start_position = [&] {
        if (!start) start = position_at(static_cast<std::size_t>(start_offset - base_offset_));
        return *start;
    };
    std::string kept;
    bool truncated = false;
    bool negative = false;
    bool valid = true;
    bool overflow = false;
    std::size_t length = 0;
    std::size_t digits = 0;
    std::uint64_t magnitude = 0;
    for (;;) {
        if (pos_ == end_) {
            if (at_eof_) break;
            // A short token stays in the buffer, so its start can still be
            // found; only for a long one is the position worked out now.
            std::size_t keep_from = pos_;
            if (!start) {
                const auto start_index = static_cast<std::size_t>(start_offset - base_offset_);
                if (pos_ - start_index <= buffer_.size() / 2) {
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
        if (kept.size() < kTokenKeep) {
            kept.push_back(c);
        } else {
            truncated = true;
        }
        if (length++ == 0 && (c == '-' || c == '+')) {
            negative = c == '-';
        } else if (is_digit(c)) {
            ++digits;
            const auto digit = static_cast<std::uint64_t>(c - '0');
            if (magnitude > (kMaxNegative - digit) / 10) {
                overflow = true;
            } else {
                magnitude = magnitude * 10 + digit;
            }
        } else {
            valid = false;
        }
    }
    if (!valid || digits == 0) {
        problem_.token = std::move(kept);
        problem_.token_truncated = truncated;
        fail(ReadStatus::not_an_integer, start_position());
        return false;
    }
    if (overflow || magnitude > (negative ? kMaxNegative : kMaxPositive)) {
        problem_.token = std::move(kept);
        problem_.token_truncated = truncated;
        fail(ReadStatus::out_of_range, start_position());
        return false;
    }
    if (token_start != nullptr) *token_start = start_position();
    value = to_signed(negative, magnitude);
    return true;
}

bool IntegerReader::read(std::int64_t& value, Position& start) { return read_slow(value, &start); }

bool IntegerReader::read(std::int64_t& value) { return read(std::span<std::int64_t>(&value, 1)) == 1; }

std::size_t IntegerReader::read(std::span<std::int64_t> values) {
    std::size_t count = 0;
    if (problem_.status != ReadStatus::ok) return 0;
    const char* const data = buffer_.data();
    // A local cursor: stores through `values` could alias the member, which
    // would force it to memory on every byte.
    std::size_t pos = pos_;
    const std::size_t end = end_;
    while (count < values.size()) {
        if (end - pos >= kWideWindow && read_wide(data, pos, values, count)) continue;
        // No bounds check: the byte after the data is never whitespace.
        while (is_space(data[pos])) ++pos;
        if (end - pos < kFastWindow) break;
        const char* const p = data + pos;
        // Unsigned tokens are the common case; a sign costs a second try.
        Digits digits = parse_digits(p);
        bool negative = false;
        if (digits.end == nullptr) {
            negative = *p == '-';
            if (!negative && *p != '+') break;
            digits = parse_digits(p + 1);
            if (digits.end == nullptr) break;
        }
        if (digits.value > (negative ? kMaxNegative : kMaxPositive)) break;
        values[count++] = to_signed(negative, digits.value);
        // The byte that ended the token is whitespace: step over it at once.
        pos = static_cast<std::size_t>(digits.end - data) + 1;
    }
    pos_ = pos;
    // What is left: a token near the buffer's end (refilled, or the input's
    // last), a bad, long or out-of-range one, or the end of the input. The
    // careful path decides and reports.
    while (count < values.size()) {
        if (at_eof_) {
            while (pos_ < end_ && is_space(data[pos_])) ++pos_;
            const char* p = data + pos_;
            bool negative = false;
            std::uint64_t magnitude = 0;
            if (pos_ < end_ && parse_tail(p, data + end_, negative, magnitude) &&
                magnitude <= (negative ? kMaxNegative : kMaxPositive)) {
                values[count++] = to_signed(negative, magnitude);
                pos_ = static_cast<std::size_t>(p - data);
                continue;
            }
        }
        std::int64_t value = 0;
        if (!read_slow(value)) return count;
        values[count++] = value;
        if (!at_eof_ && end_ - pos_ >= kFastWindow) return count + read(values.subspan(count));
    }
    return count;
}

}  // namespace occrank
