#include "program.hpp"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

namespace occrank_test {

namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

void write_file(const fs::path& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

std::vector<std::string> folder_names(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

fs::path scratch_folder() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const fs::path folder = fs::path(OCCRANK_SCRATCH_DIR) / (std::string(info->test_suite_name()) + "." + info->name());
    std::error_code ignored;
    fs::permissions(folder, fs::perms::all, fs::perm_options::add, ignored);
    fs::remove_all(folder);
    fs::create_directories(folder / "work");
    fs::create_directories(folder / "io");
    return folder;
}

RunningProgram::RunningProgram(const ProgramRun& run) {
    // Captured output goes to files beside the working folder, so the
    // working folder holds only what the program itself made.
    const fs::path io = run.cwd.parent_path() / "io";
    const fs::path in_path = io / "stdin";
    out_path_ = io / "stdout";
    err_path_ = io / "stderr";
    write_file(in_path, run.input != nullptr ? *run.input : std::string());

    std::vector<std::string> argv_strings = run.wrapper;
    argv_strings.emplace_back(OCCRANK_PROGRAM);
    argv_strings.insert(argv_strings.end(), run.arguments.begin(), run.arguments.end());
    std::vector<char*> argv;
    for (auto& argument : argv_strings) argv.push_back(argument.data());
    argv.push_back(nullptr);

    pid_ = ::fork();
    if (pid_ == 0) {
        const int in = ::open(in_path.c_str(), O_RDONLY);
        const int out = ::open(out_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = ::open(err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || out < 0 || err < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0 ||
            ::chdir(run.cwd.c_str()) != 0) {
            ::_exit(127);
        }
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
}

RunningProgram::~RunningProgram() {
    if (pid_ > 0) {
        kill();
        wait();
    }
}

void RunningProgram::kill() {
    if (pid_ > 0) ::kill(pid_, SIGKILL);
}

ProgramResult RunningProgram::wait() {
    ProgramResult result;
    int status = 0;
    rusage usage{};
    if (pid_ > 0 && ::wait4(pid_, &status, 0, &usage) == pid_) {
        if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
        if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
        result.peak_rss_kib = usage.ru_maxrss;
    }
    pid_ = -1;
    result.out = read_file(out_path_);
    result.err = read_file(err_path_);
    return result;
}

ProgramResult run_program(const ProgramRun& run) { return RunningProgram(run).wait(); }

}  // namespace occrank_test
