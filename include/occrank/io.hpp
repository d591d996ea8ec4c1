/// \file
/// Where bytes come from and go to. The library never touches files itself:
/// a program supplies file-backed sources and sinks, tests and fuzzers
/// in-memory ones.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

namespace occrank {

/// A stream of input bytes.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    /// Fills a prefix of `buffer` and returns its length; 0 means the end of
    /// the input. On failure sets `error` and returns 0.
    virtual std::size_t read(std::span<char> buffer, std::error_code& error) = 0;
};

/// A stream of output bytes.
class ByteSink {
public:
    virtual ~ByteSink() = default;
    /// Writes all of `bytes`, or sets `error`.
    virtual void write(std::span<const char> bytes, std::error_code& error) = 0;
};

/// A source over bytes held in memory, handed out at most `chunk` bytes at a
/// time so that tests can force tokens across buffer boundaries. The bytes
/// must outlive the source.
class MemorySource final : public ByteSource {
public:
    explicit MemorySource(std::string_view bytes, std::size_t chunk = static_cast<std::size_t>(-1))
        : bytes_(bytes), chunk_(chunk == 0 ? 1 : chunk) {}
    std::size_t read(std::span<char> buffer, std::error_code& error) override;

private:
    std::string_view bytes_;
    std::size_t chunk_;
};

/// A sink that collects everything written to it in a string.
class StringSink final : public ByteSink {
public:
    void write(std::span<const char> bytes, std::error_code& error) override;
    /// Everything written so far.
    const std::string& str() const noexcept { return bytes_; }

private:
    std::string bytes_;
};

}  // namespace occrank
