/// \file
/// The whole transform from input bytes to output bytes: the header, the
/// values, one or two passes and the formatting, with every failure
/// described.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "occrank/io.hpp"

namespace occrank {

/// The largest value count `n` the input may announce: every rank must fit
/// 32 bits.
inline constexpr std::int64_t kMaxCount = 4'294'967'295;

/// A place in the input. Lines and columns count from 1; only line feeds
/// end a line, and columns count bytes.
struct Position {
    std::uint64_t line = 1;
    std::uint64_t column = 1;
    friend bool operator==(const Position&, const Position&) = default;
};

/// Writes a position as `LINE:COLUMN`, the form messages use.
template <typename Stream>
Stream& operator<<(Stream& out, const Position& position) {
    out << position.line << ':' << position.column;
    return out;
}

/// Why a run failed.
struct RunError {
    /// Which side failed: the input (its content or reading it) or the output.
    enum class Side { input, output };
    Side side = Side::input;
    /// Where the offending token starts, or where the input ended; set only
    /// for faults in the input's content, not for read errors.
    std::optional<Position> where;
    /// What was wrong, in the words of a message: lower case, no final period,
    /// without the program's or the file's name (for example "expected value
    /// 3 of 5, found 'x'").
    std::string message;
};

/// Buffer sizes; the defaults suit files. Small buffers make tests and
/// fuzzers cross buffer boundaries often, with the same results.
struct RunOptions {
    std::size_t input_buffer_bytes = std::size_t{256} << 10;
    std::size_t output_buffer_bytes = std::size_t{256} << 10;
};

/// Reads `n`, `m` and `n` values from `input` and writes their ranks to
/// `output`, each followed by one space. Returns nothing on success. Bytes
/// after the `n`-th value are never read. On failure part of the result may
/// already have reached `output`: a caller that must not show half a result
/// writes to a temporary place and keeps it only on success.
std::optional<RunError> run(ByteSource& input, ByteSink& output, const RunOptions& options = {});

}  // namespace occrank
