// Reads whitespace-separated decimal integers from a byte source, keeping
// enough track of lines and columns to say where a bad token starts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "occrank/io.hpp"
#include "occrank/run.hpp"

namespace occrank {

enum class ReadStatus {
    ok,
    end_of_input,    // no token left
    not_an_integer,  // a token that is not an optional sign followed by digits
    out_of_range,    // an integer outside signed 64-bit
    read_failed,     // the source reported an error
};

struct ReadProblem {
    ReadStatus status = ReadStatus::ok;
    Position where;      // start of the bad token, or where the input ended
    std::string token;   // the bad token's first bytes (see token_truncated)
    bool token_truncated = false;
    std::error_code error;  // read_failed only
};

// Whitespace is space, tab, line feed, carriage return, vertical tab and form
// feed; any other byte belongs to a token.
constexpr bool is_space(char c) noexcept {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// How the reader scans its buffer: with the fastest scanner this build and
// processor have (AVX-512 windows of 64 bytes where both have it, else
// SSE2), with SSE2 windows where the target has SSE2, or with the portable
// scanner (words of eight bytes) that every target runs. All give the same
// values and the same problems; the tests and the fuzzer run each.
enum class ScanMode { fastest, sse2, portable };

class IntegerReader {
public:
    static constexpr std::size_t kDefaultBufferBytes = std::size_t{256} << 10;
    static constexpr std::size_t kTokenKeep = 40;  // bytes of a bad token kept for messages

    explicit IntegerReader(ByteSource& source, std::size_t buffer_bytes = kDefaultBufferBytes,
                           ScanMode mode = ScanMode::fastest);

    // Reads the next integer; false if there is none (see problem()).
    bool read(std::int64_t& value);
    // Reads up to values.size() integers and returns how many were read;
    // fewer means a problem stopped the reading.
    std::size_t read(std::span<std::int64_t> values);
    // Reads the next integer and tells where its token starts, for checks
    // that the caller makes on the value.
    bool read(std::int64_t& value, Position& start);

    // Once set, the problem stays and nothing more is read. A token is bad
    // from its first byte that belongs in no integer, or from the digit that
    // takes it out of range (leading zeros never do); it is read on only as
    // far as its report shows (kTokenKeep bytes and one more), so an endless
    // bad token ends the reading too. A bad byte among those makes it
    // not_an_integer rather than out_of_range.
    const ReadProblem& problem() const noexcept { return problem_; }

private:
    enum class Scanner { words, sse2, avx512 };
    template <Scanner kScanner>
    std::size_t scan(std::span<std::int64_t> values) noexcept;
    bool read_careful(std::int64_t& value, Position* start);
    bool skip_space_careful();
    bool refill(std::size_t keep_from);
    Position position_at(std::size_t index) const;
    std::uint64_t line_feeds(const char* begin, const char* end) const noexcept;
    void fail(ReadStatus status, Position where);

    ByteSource& source_;
    std::vector<char> buffer_;  // the data, then kPadding bytes of slack
    std::size_t capacity_;      // bytes of buffer_ the data may fill
    std::size_t pos_ = 0;       // next unread byte in buffer_
    std::size_t end_ = 0;       // end of the bytes held in buffer_
    bool at_eof_ = false;
    Scanner scanner_;
    ReadProblem problem_;

    // Line bookkeeping for the bytes already dropped from the buffer.
    std::uint64_t base_offset_ = 0;      // input offset of buffer_[0]
    std::uint64_t lines_dropped_ = 0;    // line feeds before base_offset_
    std::uint64_t line_start_ = 0;       // input offset where the current line starts, if before base_offset_
};

// A bad token as it appears in messages: quoted, with unprintable bytes
// escaped, cut where the reader cut it.
std::string quote_token(const ReadProblem& problem);

}  // namespace occrank
