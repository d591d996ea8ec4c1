#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "command_line.hpp"
#include "files.hpp"
#include "occrank/run.hpp"
#include "occrank/version.hpp"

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
    const auto input = occrank::cli::open_input(line.input, error);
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
    if (const std::error_code commit_error = output->commit()) return fail(output_name, commit_error.message());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string_view> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    const CommandLine line = occrank::cli::parse_command_line(arguments);
    switch (line.action) {
        case CommandLine::Action::help:
            std::fputs(occrank::cli::usage_text().data(), stdout);
            return std::fflush(stdout) == 0 ? 0 : kExitTrouble;
        case CommandLine::Action::version:
            std::printf("occrank %s\n", occrank::kVersion);
            return std::fflush(stdout) == 0 ? 0 : kExitTrouble;
        case CommandLine::Action::usage_error:
            std::fprintf(stderr, "occrank: %s\nTry 'occrank --help' for more information.\n", line.error.c_str());
            return kExitUsage;
        case CommandLine::Action::transform:
            break;
    }
    return transform(line);
}
