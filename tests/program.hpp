// Runs the built program in a scratch folder of a test's own, for the
// end-to-end tests.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace occrank_test {

// The example of the README and its result.
inline constexpr const char* kExample = "5 1\n1 1 2 1 2\n";
inline constexpr const char* kExampleResult = "1 2 1 3 2 ";

struct ProgramResult {
    int exit_code = -1;    // -1 when the program did not exit normally
    int signal = 0;        // the signal that ended it, if one did (9 for a kill on Windows too)
    long peak_rss_kib = 0;
    std::string out;
    std::string err;
};

struct ProgramRun {
    std::filesystem::path cwd;
    std::vector<std::string> arguments;
    const std::string* input = nullptr;  // standard input; empty when null
    std::vector<std::string> wrapper;    // a command that runs the program, such as setpriv (POSIX only)
};

// The program, started and not yet waited for.
class RunningProgram {
public:
    explicit RunningProgram(const ProgramRun& run);
    ~RunningProgram();
    RunningProgram(const RunningProgram&) = delete;
    RunningProgram& operator=(const RunningProgram&) = delete;

    void kill();
#if !defined(_WIN32)
    void send(int signal);
#endif
    ProgramResult wait();

private:
    std::filesystem::path prepare_io(const ProgramRun& run);

#if defined(_WIN32)
    void* process_ = nullptr;
#else
    int pid_ = -1;
#endif
    std::filesystem::path out_path_;
    std::filesystem::path err_path_;
};

// Starts the program and waits for it.
ProgramResult run_program(const ProgramRun& run);

// The system's own words, which differ between systems: for a missing
// file, and for a path through a missing folder.
std::string missing_file_text();
std::string missing_folder_text();

// A fresh, empty folder for the current test, under the build tree.
std::filesystem::path scratch_folder();

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& content);

// The names in a folder, sorted.
std::vector<std::string> folder_names(const std::filesystem::path& folder);

}  // namespace occrank_test
