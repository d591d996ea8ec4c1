/*
 * Reads from and appends to memory, so neither call sets its error.
 */
#include "occrank/io.hpp"

#include <algorithm>

namespace occrank {

std::size_t MemorySource::read(std::span<char> buffer, std::error_code& /*error*/) {
    // Zero once bytes_ is empty, which IntegerReader takes as end of input.
    const std::size_t n = std::min({buffer.size(), bytes_.size(), chunk_});
    std::copy_n(bytes_.data(), n, buffer.data());
    bytes_.remove_prefix(n);
    return n;
}

void StringSink::write(std::span<const char> bytes, std::error_code& /*error*/) {
    bytes_.append(bytes.data(), bytes.size());
}

}  // namespace occrank
