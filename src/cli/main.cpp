#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif

#include "command_line.hpp"
#include "files.hpp"
#include "occrank/run.hpp"
#include "occrank/version.hpp"
#include "text.hpp"

namespace {

using occrank::cli::CommandLine;

constexpr int kExitTrouble = 1;
constexpr int kExitUsage = 2;

std::string display_name(const std::string& path, bool input) {
    if (path == "-") return input ? "standard input" : "standard output";
    return path;
}

int fail(const std::string& file, const std::string& message) {
    std::fprintf(stderr, "occrank: %s: %s\n", file.c_str(), message.c_str());
    return kExitTrouble;
}

int transform(const CommandLine& line) {
    const std::string input_name = display_name(line.input, true);
    const std::string output_name = display_name(line.output, false);

    std::error_code error;
    auto input = occrank::cli::open_input(line.input, error);
    if (!input) return fail(input_name, error.message());
    const auto output = occrank::cli::open_output(line.output, error);
    if (!output) return fail(output_name, error.message());

    if (const auto failure = occrank::run(*input, *output)) {
        if (failure->side == occrank::RunError::Side::output) return fail(output_name, failure->message);
        std::string where = input_name;
        if (failure->where) {
            where += ':' + std::to_string(failure->where->line) + ':' + std::to_string(failure->where->column);
        }
        return fail(where, failure->message);
    }
    // Windows will not replace a file that is still open, and the output may
    // be the input itself; everything needed has been read by now.
    input.reset();
    if (const std::error_code commit_error = output->commit()) return fail(output_name, commit_error.message());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
#if defined(_WIN32)
    // Messages end in a plain line feed, as everywhere else; paths come in
    // as UTF-8 whatever the console's code page.
    (void)_setmode(_fileno(stdout), _O_BINARY);
    (void)_setmode(_fileno(stderr), _O_BINARY);
    const std::vector<std::string> argument_strings = occrank::cli::utf8_arguments();
    std::vector<std::string_view> arguments(argument_strings.begin(), argument_strings.end());
    if (!arguments.empty()) arguments.erase(arguments.begin());
    (void)argc;
    (void)argv;
#else
    const std::vector<std::string_view> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
#endif
    const CommandLine line = occrank::cli::parse_command_line(arguments);
    switch (line.action) {
        case CommandLine::Action::help:
            std::fputs(occrank::cli::usage_text().data(), stdout);
            return std::fflush(stdout) == 0 ? 0 : kExitTrouble;
        case CommandLine::Action::version:
            std::fputs(occrank::cli::version_text().c_str(), stdout);
            return std::fflush(stdout) == 0 ? 0 : kExitTrouble;
        case CommandLine::Action::usage_error:
            std::fprintf(stderr, "occrank: %s\nTry 'occrank --help' for more information.\n", line.error.c_str());
            return kExitUsage;
        case CommandLine::Action::transform:
            break;
    }
    return transform(line);
}
