// Writes results in the output format: each rank in decimal followed by one
// space, with no line break anywhere.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <system_error>
#include <vector>

#include "occrank/io.hpp"

namespace occrank {

// How ranks are formatted: with the widest vector instructions the processor
// has, or one at a time in plain code. Both give the same bytes; the tests
// run each.
enum class FormatMode { fastest, portable };

class RankWriter {
public:
    static constexpr std::size_t kDefaultBufferBytes = std::size_t{256} << 10;

    explicit RankWriter(ByteSink& sink, std::size_t buffer_bytes = kDefaultBufferBytes,
                        FormatMode mode = FormatMode::fastest);

    // Queues ranks for writing; false once the sink has failed (see error()).
    bool write(std::span<const std::uint32_t> ranks);
    // Hands everything queued to the sink.
    bool flush();

    const std::error_code& error() const noexcept { return error_; }
    // Whether the fastest mode was asked for and the processor has it.
    bool formats_sixteen_at_a_time() const noexcept { return sixteen_at_a_time_; }

private:
    ByteSink& sink_;
    std::vector<char> buffer_;
    std::size_t used_ = 0;
    bool sixteen_at_a_time_;
    std::error_code error_;
};

}  // namespace occrank
