#include "occrank/reader.hpp"

#include <algorithm>
#include <cstring>
#include <limits>

namespace occrank {

namespace {

// The fast path parses a token only when this many bytes are in the buffer
// (or the input has ended), so it never has to stop in the middle of a token:
// a sign, 19 digits and a delimiter fit.
constexpr std::size_t kFastWindow = 24;
constexpr std::size_t kMinBuffer = 4 * kFastWindow;

constexpr bool is_digit(char c) noexcept { return static_cast<unsigned char>(c - '0') < 10; }

constexpr std::uint64_t kMaxPositive = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
constexpr std::uint64_t kMaxNegative = kMaxPositive + 1;

std::int64_t to_signed(bool negative, std::uint64_t magnitude) noexcept {
    // Two's complement wrap-around gives INT64_MIN for 2^63 as well.
    return static_cast<std::int64_t>(negative ? std::uint64_t{0} - magnitude : magnitude);
}

}  // namespace

IntegerReader::IntegerReader(ByteSource& source, std::size_t buffer_bytes)
    : source_(source), buffer_(std::max(buffer_bytes, kMinBuffer)) {}

void IntegerReader::fail(ReadStatus status, Position where) {
    problem_.status = status;
    problem_.where = where;
}

Position IntegerReader::position_at(std::size_t index) const {
    const char* begin = buffer_.data();
    const char* at = begin + index;
    std::uint64_t lines = lines_dropped_;
    std::uint64_t line_start = line_start_;
    const auto feeds = static_cast<std::uint64_t>(std::count(begin, at, '\n'));
    if (feeds != 0) {
        lines += feeds;
        const char* last = at;
        while (*--last != '\n') {
        }
        line_start = base_offset_ + static_cast<std::uint64_t>(last - begin) + 1;
    }
    return {lines + 1, base_offset_ + index - line_start + 1};
}

// Keeps the unread bytes, drops the rest, and reads more after them.
bool IntegerReader::refill() {
    if (at_eof_) return false;
    if (pos_ != 0) {
        const char* begin = buffer_.data();
        const char* dropped_end = begin + pos_;
        const auto feeds = static_cast<std::uint64_t>(std::count(begin, dropped_end, '\n'));
        if (feeds != 0) {
            lines_dropped_ += feeds;
            const char* last = dropped_end;
            while (*--last != '\n') {
            }
            line_start_ = base_offset_ + static_cast<std::uint64_t>(last - begin) + 1;
        }
        std::memmove(buffer_.data(), dropped_end, end_ - pos_);
        base_offset_ += pos_;
        end_ -= pos_;
        pos_ = 0;
    }
    std::error_code error;
    const std::size_t got = source_.read(std::span<char>(buffer_).subspan(end_), error);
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
    return true;
}

bool IntegerReader::skip_space_slow() {
    for (;;) {
        while (pos_ < end_ && is_space(buffer_[pos_])) ++pos_;
        if (pos_ < end_) return true;
        if (!refill()) {
            if (problem_.status == ReadStatus::ok) fail(ReadStatus::end_of_input, position_at(pos_));
            return false;
        }
    }
}

// Takes one token byte by byte, refilling as it goes, so a token may be of
// any length (leading zeros are allowed) and may cross any buffer boundary.
bool IntegerReader::read_slow(std::int64_t& value, Position* token_start) {
    if (problem_.status != ReadStatus::ok || !skip_space_slow()) return false;
    const Position start = position_at(pos_);
    if (token_start != nullptr) *token_start = start;
    std::string kept;
    bool truncated = false;
    bool negative = false;
    bool valid = true;
    bool overflow = false;
    std::size_t length = 0;
    std::size_t digits = 0;
    std::uint64_t magnitude = 0;
    for (;;) {
        if (pos_ == end_ && !refill()) {
            if (problem_.status == ReadStatus::read_failed) return false;
            break;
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
        fail(ReadStatus::not_an_integer, start);
        return false;
    }
    if (overflow || magnitude > (negative ? kMaxNegative : kMaxPositive)) {
        problem_.token = std::move(kept);
        problem_.token_truncated = truncated;
        fail(ReadStatus::out_of_range, start);
        return false;
    }
    value = to_signed(negative, magnitude);
    return true;
}

bool IntegerReader::read(std::int64_t& value, Position& start) { return read_slow(value, &start); }

bool IntegerReader::read(std::int64_t& value) { return read(std::span<std::int64_t>(&value, 1)) == 1; }

std::size_t IntegerReader::read(std::span<std::int64_t> values) {
    std::size_t count = 0;
    if (problem_.status != ReadStatus::ok) return 0;
    const char* const data = buffer_.data();
    while (count < values.size()) {
        while (pos_ < end_ && is_space(data[pos_])) ++pos_;
        if (end_ - pos_ < kFastWindow && !at_eof_) {
            // Near the end of the buffer: let the careful path take this token.
            std::int64_t value = 0;
            if (!read_slow(value)) return count;
            values[count++] = value;
            continue;
        }
        const char* p = data + pos_;
        const char* const limit = data + end_;
        if (p == limit) {  // the input has ended
            fail(ReadStatus::end_of_input, position_at(pos_));
            return count;
        }
        const bool negative = *p == '-';
        p += static_cast<int>(negative || *p == '+');
        const char* const digits = p;
        std::uint64_t magnitude = 0;
        // Nineteen digits cannot overflow 64 unsigned bits.
        while (p < limit && is_digit(*p) && p - digits < 19) {
            magnitude = magnitude * 10 + static_cast<std::uint64_t>(*p - '0');
            ++p;
        }
        const bool clean_end = p == limit || is_space(*p);
        if (p == digits || !clean_end || magnitude > (negative ? kMaxNegative : kMaxPositive)) {
            // Bad, long or out-of-range token: the careful path decides and reports.
            std::int64_t value = 0;
            if (!read_slow(value)) return count;
            values[count++] = value;
            continue;
        }
        values[count++] = to_signed(negative, magnitude);
        pos_ = static_cast<std::size_t>(p - data);
    }
    return count;
}

}  // namespace occrank
