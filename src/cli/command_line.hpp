// The command line: occrank [OPTION]... [INPUT [OUTPUT]]
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace occrank::cli {

struct CommandLine {
    enum class Action { transform, help, version, usage_error };
    Action action = Action::transform;
    std::string input = "a.in";
    std::string output = "a.out";
    std::string error;  // for usage_error: what was wrong, without the program name
};

CommandLine parse_command_line(std::span<const std::string_view> arguments);

std::string_view usage_text();

// What --version prints: the version, the copyright and the licence.
std::string version_text();

}  // namespace occrank::cli
