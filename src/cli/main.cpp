#include <cerrno>
#include <cstdio>
#include <exception>
#include <new>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#else
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include "command_line.hpp"
#include "files.hpp"
#include "occrank/run.hpp"
#include "quote.hpp"
#include "signals.hpp"
#include "text.hpp"

namespace {

using occrank::cli::CommandLine;

constexpr int kExitTrouble = 1;
constexpr int kExitUsage = 2;

std::string display_name(const std::string& path, bool input) {
    if (path == "-") return input ? "standard input" : "standard output";
    return occrank::cli::quote_name(path);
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

// Help and version text, with a failed write reported as GNU tools do; a
// full buffer may fail on any call, the last one at the flush.
int print(const char* text) {
    errno = 0;
    std::fputs(text, stdout);
    if (std::fflush(stdout) == 0 && std::ferror(stdout) == 0) return 0;
    const int code = errno;
    if (code == 0) {
        std::fputs("occrank: write error\n", stderr);
    } else {
        std::fprintf(stderr, "occrank: write error: %s\n", std::generic_category().message(code).c_str());
    }
    return kExitTrouble;
}

#if !defined(_WIN32)
// Started with descriptor 0, 1 or 2 closed, the program would hand that
// number to the next file it opens, and read its own temporary file as
// standard input or print messages into its output. Each closed one gets a
// stand-in that refuses reading and writing with EBADF, just as the closed
// descriptor would have, and that cannot be opened again by name either
// (/dev/stdin, /dev/fd/N): a path-only descriptor of an unconnected socket,
// which open() refuses with ENXIO. A pipe end would refuse the wrong
// direction too, but /dev/stdin would then open the other end of the same
// pipe and wait for ever.
void occupy_closed_standard_descriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        const int socket = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (socket < 0) return;
        int stand_in = socket;
#if defined(O_PATH)
        const std::string name = "/proc/self/fd/" + std::to_string(socket);
        if (const int path_only = ::open(name.c_str(), O_PATH); path_only >= 0) stand_in = path_only;
#endif
        if (stand_in != fd) {
            (void)::dup2(stand_in, fd);
            ::close(stand_in);
        }
        if (socket != fd && socket != stand_in) ::close(socket);
    }
}
#endif

int run_command_line(const std::vector<std::string_view>& arguments) {
    const CommandLine line = occrank::cli::parse_command_line(arguments);
    switch (line.action) {
        case CommandLine::Action::help:
            return print(occrank::cli::usage_text().data());
        case CommandLine::Action::version:
            return print(occrank::cli::version_text().c_str());
        case CommandLine::Action::usage_error:
            std::fprintf(stderr, "occrank: %s\nTry 'occrank --help' for more information.\n", line.error.c_str());
            return kExitUsage;
        case CommandLine::Action::transform:
            break;
    }
    occrank::cli::handle_interruptions();
    return transform(line);
}

}  // namespace

int main(int argc, char** argv) {
#if !defined(_WIN32)
    occupy_closed_standard_descriptors();
#endif
    // Caught here, so that every destructor runs on the way: an output being
    // replaced removes its temporary file and leaves the old one whole.
    try {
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
        return run_command_line(arguments);
    } catch (const std::bad_alloc&) {
        std::fputs("occrank: memory exhausted\n", stderr);
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "occrank: %s\n", failure.what());
    } catch (...) {
        std::fputs("occrank: unexpected failure\n", stderr);
    }
    return kExitTrouble;
}
