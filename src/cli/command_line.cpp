/*
 * Turns the argument list into a CommandLine and supplies the help and version texts.
 * parse_command_line makes one pass from left to right and returns early at the first bad option,
 * or at a help or version option. Otherwise it fills input and then output, and the defaults in
 * CommandLine stand for whatever wasn't given. Nothing is printed here: errors travel back as an
 * action with a message.
 */
#include "command_line.hpp"

#include <array>
#include <optional>

#include "occrank/version.hpp"

namespace occrank::cli {

namespace {

// Names without their dashes. The parser takes a match other than "help" to mean version, so a
// name added here also needs its own action there.
constexpr std::array<std::string_view, 2> kLongOptions = {"help", "version"};

CommandLine usage_error(std::string message) {
    CommandLine line;
    line.action = CommandLine::Action::usage_error;
    line.error = std::move(message);
    return line;
}

}  // namespace

// The program name must not be in `arguments`, as a first element without a dash becomes the input
// path.
CommandLine parse_command_line(std::span<const std::string_view> arguments) {
    CommandLine line;
    bool options_ended = false;
    int operands = 0;
    // As with getopt_long, every option before "--" is met before the
    // operands are judged: a path too many is reported only once no later
    // option has acted or been found wrong.
    std::optional<std::string_view> extra_operand;
    for (const std::string_view argument : arguments) {
        // Only the first "--" is dropped. After it "-x", "--help" and even a second "--" are
        // operands.
        if (!options_ended && argument == "--") {
            options_ended = true;
        } else if (!options_ended && argument.starts_with("--")) {
            // Without '=' the count is npos - 2, which substr cuts to the end. With "--help=x",
            // '=' is at 6 and the count of 4 gives "help".
            const std::string_view name = argument.substr(2, argument.find('=') - 2);
            // As with getopt_long, any unambiguous prefix names an option.
            std::string_view match;
            int matches = 0;
            for (const std::string_view option : kLongOptions) {
                // An exact name wins outright, even if it also begins a longer option.
                if (option == name) {
                    match = option;
                    matches = 1;
                    break;
                }
                if (option.starts_with(name)) {
                    match = option;
                    ++matches;
                }
            }
            // An empty name, as in "--=x", begins every option and would otherwise count as
            // ambiguous.
            if (name.empty()) matches = 0;
            if (matches == 0) return usage_error("unrecognized option '" + std::string(argument) + "'");
            if (matches > 1) return usage_error("option '" + std::string(argument) + "' is ambiguous");
            if (argument.find('=') != std::string_view::npos) {
                return usage_error("option '--" + std::string(match) + "' doesn't allow an argument");
            }
            // As in coreutils, --help and --version act at once: what follows is not looked at.
            line.action = match == "help" ? CommandLine::Action::help : CommandLine::Action::version;
            return line;
        } else if (!options_ended && argument.size() > 1 && argument.front() == '-') {
            // Only the first letter is reported: "-abc" names 'a'. A lone "-" fails the size test
            // and becomes an operand.
            return usage_error("invalid option -- '" + std::string(argument.substr(1, 1)) + "'");
        } else {
            if (operands == 2) {
                // Keeps the first one too many: "a b c d" reports 'c'.
                if (!extra_operand) extra_operand = argument;
            } else {
                (operands++ == 0 ? line.input : line.output) = std::string(argument);
            }
        }
    }
    if (extra_operand) return usage_error("extra operand '" + std::string(*extra_operand) + "'");
    return line;
}

// The view is of a string literal, so it stays valid for the whole run.
std::string_view usage_text() {
    return "Usage: occrank [OPTION]... [INPUT [OUTPUT]]\n"
           "Replace each value of INPUT by the number of times it has occurred so far,\n"
           "once when the repetition count m is odd and twice when it is even, and\n"
           "write the results to OUTPUT.\n"
           "\n"
           "INPUT defaults to 'a.in' and OUTPUT to 'a.out', both in the working\n"
           "directory; '-' names standard input or standard output.\n"
           "\n"
           "INPUT holds whitespace-separated integers: the value count n (0 to\n"
           "4294967295), the repetition count m, then n values (each within signed\n"
           "64-bit). OUTPUT receives the n results, each followed by one space, with no\n"
           "line break. A regular OUTPUT file is replaced only when the whole run has\n"
           "succeeded.\n"
           "\n"
           "      --help     display this help and exit\n"
           "      --version  output version information and exit\n"
           "\n"
           "Exit status is 0 on success, 1 for bad input or a file error, 2 for a\n"
           "usage error.\n";
}

std::string version_text() {
    return std::string("occrank ") + kVersion +
           "\n"
           "Copyright (C) 2026 the occrank developers.\n"
           "License MIT: <https://opensource.org/licenses/MIT>.\n"
           "This is free software: you are free to change and redistribute it.\n"
           "There is NO WARRANTY, to the extent permitted by law.\n";
}

}  // namespace occrank::cli
