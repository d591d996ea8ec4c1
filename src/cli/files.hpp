// File-backed sources and sinks. A regular output file is written to a
// temporary file beside it and renamed over it only when the run succeeded,
// so a failure never leaves it half written; where a rename cannot replace
// it as a shell's redirection would write it, the finished result is copied
// into it instead.
#pragma once

#include <memory>
#include <string>
#include <system_error>

#include "occrank/io.hpp"

namespace occrank::cli {

// "-" names standard input.
std::unique_ptr<ByteSource> open_input(const std::string& path, std::error_code& error);

class OutputFile : public ByteSink {
public:
    // Removes the temporary file, if any is left.
    ~OutputFile() override = default;
    // Makes the written bytes the output's content.
    virtual std::error_code commit() = 0;
};

// "-" names standard output. Outputs that are not regular files once links
// are followed (devices, pipes, /dev/fd/N) are opened by the name given,
// written directly and never replaced. Refuses what the shell would refuse.
std::unique_ptr<OutputFile> open_output(const std::string& path, std::error_code& error);

}  // namespace occrank::cli
