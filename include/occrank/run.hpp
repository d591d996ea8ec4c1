// The whole transform from input bytes to output bytes: header, values,
// passes and formatting, with every failure described.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "occrank/io.hpp"
#include "occrank/reader.hpp"
#include "occrank/writer.hpp"

namespace occrank {

// The largest value count: every rank must fit 32 bits.
inline constexpr std::int64_t kMaxCount = 4'294'967'295;

struct RunError {
    enum class Side { input, output };
    Side side = Side::input;
    std::optional<Position> where;  // set for faults in the input's content
    std::string message;
};

struct RunOptions {
    // Small buffers make tests and fuzzers cross buffer boundaries often.
    std::size_t input_buffer_bytes = IntegerReader::kDefaultBufferBytes;
    std::size_t output_buffer_bytes = RankWriter::kDefaultBufferBytes;
};

// Reads n, m and n values from input and writes their ranks to output.
// Returns nothing on success. Bytes after the n-th value are never read.
std::optional<RunError> run(ByteSource& input, ByteSink& output, const RunOptions& options = {});

// A token as it appears in messages: quoted, with unprintable bytes escaped.
std::string quote_token(const ReadProblem& problem);

}  // namespace occrank
