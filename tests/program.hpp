// Runs the built program in a scratch folder of a test's own, for the
// end-to-end tests.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace occrank_test {

struct ProgramResult {
    int exit_code = -1;  // -1 when the program did not exit normally
    std::string out;
    std::string err;
};

struct ProgramRun {
    std::filesystem::path cwd;
    std::vector<std::string> arguments;
    const std::string* input = nullptr;  // standard input; empty when null
};

// Starts the program and waits for it.
ProgramResult run_program(const ProgramRun& run);

// A fresh, empty folder for the current test, under the build tree.
std::filesystem::path scratch_folder();

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& content);

// The names in a folder, sorted.
std::vector<std::string> folder_names(const std::filesystem::path& folder);

}  // namespace occrank_test
