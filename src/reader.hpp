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

class IntegerReader {
public:
    static constexpr std::size_t kDefaultBufferBytes = std::size_t{256} << 10;
    static constexpr std::size_t kTokenKeep = 40;  // bytes of a bad token kept for messages

    explicit IntegerReader(ByteSource& source, std::size_t buffer_bytes = kDefaultBufferBytes);

    // Reads the next integer; false if there is none (see problem()).
    bool read(std::int64_t& value);
    // Reads up to values.size() integers and returns how many were read;
    // fewer means a problem stopped the reading.
    std::size_t read(std::span<std::int64_t> values);
    // Reads the next integer and tells where its token starts, for checks
    // that the caller makes on the value.
    bool read(std::int64_t& value, Position& start);

    // Once set, the problem stays and nothing more is read.
    const ReadProblem& problem() const noexcept { return problem_; }

private:
    bool refill(std::size_t keep_from);
    bool read_slow(std::int64_t& value, Position* start = nullptr);
    bool skip_space_slow();
    Position position_at(std::size_t index) const;
    void fail(ReadStatus status, Position where);

    ByteSource& source_;
    std::vector<char> buffer_;
    std::size_t pos_ = 0;  // next unread byte in buffer_
    std::size_t end_ = 0;  // end of the bytes held in buffer_
    bool at_eof_ = false;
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
