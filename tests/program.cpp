/*
 * Runs the program under test as a child process with its standard streams tied to files, then
 * reports how it ended, its peak memory and what it wrote. The constructor starts the child, and
 * wait() reaps it and reads the captured files once they are complete. The process handle or pid
 * doubles as the mark of a child still to be reaped: wait() clears it, and the destructor kills
 * and reaps whatever is left. The working folder needs a sibling named "io", which
 * scratch_folder() creates.
 */
#include "program.hpp"

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <psapi.h>
#else
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#endif

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

namespace occrank_test {

namespace fs = std::filesystem;

// A file that cannot be opened reads as an empty string, so use folder_names() to tell a missing
// file from an empty one.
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

// Sorted because directory iteration has no specified order and the tests compare against literal
// lists.
std::vector<std::string> folder_names(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

#if defined(_WIN32)
std::string missing_file_text() { return std::error_code(ERROR_FILE_NOT_FOUND, std::system_category()).message(); }
std::string missing_folder_text() { return std::error_code(ERROR_PATH_NOT_FOUND, std::system_category()).message(); }
#else
std::string missing_file_text() { return std::make_error_code(std::errc::no_such_file_or_directory).message(); }
std::string missing_folder_text() { return missing_file_text(); }
#endif

// Call it only while a test is running, since the folder is named after the current suite and
// test.
fs::path scratch_folder() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const fs::path folder = fs::path(OCCRANK_SCRATCH_DIR) / (std::string(info->test_suite_name()) + "." + info->name());
    std::error_code ignored;
    // A folder left by an earlier run may lack the permissions that removal needs. On a first run
    // there is no folder, hence the ignored error.
    fs::permissions(folder, fs::perms::all, fs::perm_options::add, ignored);
    fs::remove_all(folder);
    fs::create_directories(folder / "work");
    fs::create_directories(folder / "io");
    return folder;
}

// Captured output goes to files beside the working folder, so the working
// folder holds only what the program itself made. Returns standard input's file.
fs::path RunningProgram::prepare_io(const ProgramRun& run) {
    const fs::path io = run.cwd.parent_path() / "io";
    out_path_ = io / "stdout";
    err_path_ = io / "stderr";
    // Without input the child gets an empty file, so reading standard input ends at once.
    write_file(io / "stdin", run.input != nullptr ? *run.input : std::string());
    return io / "stdin";
}

#if defined(_WIN32)

RunningProgram::RunningProgram(const ProgramRun& run) {
    const fs::path in_path = prepare_io(run);

    // Each argument quoted, with quotes and the backslashes before them
    // escaped, as CommandLineToArgvW reads them back.
    const auto quote = [](const std::wstring& argument) {
        std::wstring quoted = L"\"";
        std::size_t backslashes = 0;
        for (const wchar_t c : argument) {
            if (c == L'\\') {
                ++backslashes;
                continue;
            }
            // Backslashes are held back until the next character is known: before a quote n of
            // them become 2n + 1, elsewhere they stay n. So a\"b is passed as "a\\\"b".
            quoted.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
            backslashes = 0;
            quoted += c;
        }
        quoted.append(2 * backslashes, L'\\');
        return quoted + L"\"";
    };
    std::wstring command = quote(fs::path(OCCRANK_PROGRAM).wstring());
    for (const auto& argument : run.arguments) command += L" " + quote(fs::u8path(argument).wstring());

    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    const auto open = [&](const fs::path& path, DWORD access, DWORD disposition) {
        return ::CreateFileW(path.wstring().c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                             disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    };
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = open(in_path, GENERIC_READ, OPEN_EXISTING);
    startup.hStdOutput = open(out_path_, GENERIC_WRITE, CREATE_ALWAYS);
    startup.hStdError = open(err_path_, GENERIC_WRITE, CREATE_ALWAYS);
    PROCESS_INFORMATION process{};
    const std::wstring cwd = run.cwd.wstring();
    // CreateProcessW may modify the command line, so it gets the string's own writable buffer.
    if (::CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, cwd.c_str(), &startup,
                         &process)) {
        process_ = process.hProcess;
        ::CloseHandle(process.hThread);
    }
    ::CloseHandle(startup.hStdInput);
    ::CloseHandle(startup.hStdOutput);
    ::CloseHandle(startup.hStdError);
}

RunningProgram::~RunningProgram() {
    if (process_ != nullptr) {
        kill();
        wait();
    }
}

// The abrupt end that Windows offers: no handler runs, as with SIGKILL.
void RunningProgram::kill() {
    // 137 is 128 + 9, the code by which wait() recognises this kill and reports it as signal 9
    // with exit code -1, as on POSIX.
    if (process_ != nullptr) ::TerminateProcess(process_, 137);
}

ProgramResult RunningProgram::wait() {
    ProgramResult result;
    if (process_ != nullptr) {
        ::WaitForSingleObject(process_, INFINITE);
        DWORD code = 0;
        if (::GetExitCodeProcess(process_, &code)) result.exit_code = static_cast<int>(code);
        if (code == 137) {
            result.exit_code = -1;
            result.signal = 9;
        }
        PROCESS_MEMORY_COUNTERS memory{};
        if (::GetProcessMemoryInfo(process_, &memory, sizeof memory)) {
            result.peak_rss_kib = static_cast<long>(memory.PeakWorkingSetSize / 1024);
        }
        ::CloseHandle(process_);
        process_ = nullptr;
    }
    result.out = read_file(out_path_);
    result.err = read_file(err_path_);
    return result;
}

#else

RunningProgram::RunningProgram(const ProgramRun& run) {
    const fs::path in_path = prepare_io(run);

    // A wrapper comes first and receives the program's path and arguments as its own. execv
    // searches no PATH, so its first entry must be a path.
    std::vector<std::string> argv_strings = run.wrapper;
    argv_strings.emplace_back(OCCRANK_PROGRAM);
    argv_strings.insert(argv_strings.end(), run.arguments.begin(), run.arguments.end());
    std::vector<char*> argv;
    // These pointers refer into argv_strings, which must not grow or change from here on.
    for (auto& argument : argv_strings) argv.push_back(argument.data());
    argv.push_back(nullptr);

    // The argument list is built before the fork because the test may have other threads: until
    // execv the child should make only async-signal-safe calls, so no allocation.
    pid_ = ::fork();
    if (pid_ == 0) {
        const int in = ::open(in_path.c_str(), O_RDONLY);
        const int out = ::open(out_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = ::open(err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // The files are opened before chdir, so relative paths still resolve from the parent's
        // folder. A failed setup ends with 127, like a failed execv, and _exit leaves the stream
        // buffers copied from the parent unflushed.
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
    // The guard matters: kill() with pid -1 would signal every process the caller may signal.
    if (pid_ > 0) ::kill(pid_, SIGKILL);
}

// A child that has ended but is not yet reaped keeps its pid, so a late signal cannot reach
// another process.
void RunningProgram::send(int signal) {
    if (pid_ > 0) ::kill(pid_, signal);
}

ProgramResult RunningProgram::wait() {
    ProgramResult result;
    int status = 0;
    rusage usage{};
    // wait4 also returns the resource usage of this one child, where getrusage would combine all
    // children reaped so far.
    if (pid_ > 0 && ::wait4(pid_, &status, 0, &usage) == pid_) {
        if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
        if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
        result.peak_rss_kib = usage.ru_maxrss;
    }
    // Once reaped, the pid may be reused, so neither the destructor nor a later send() may use it.
    pid_ = -1;
    result.out = read_file(out_path_);
    result.err = read_file(err_path_);
    return result;
}

#endif  // _WIN32

ProgramResult run_program(const ProgramRun& run) { return RunningProgram(run).wait(); }

}  // namespace occrank_test
