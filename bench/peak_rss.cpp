// Runs a command several times and prints the median of its peak resident
// memory in KiB, as the kernel accounts it for the child.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: occrank_peak_rss RUNS COMMAND [ARG]...\n");
        return 2;
    }
    const int runs = std::max(1, std::atoi(argv[1]));
    std::vector<long> peaks;
    for (int run = 0; run < runs; ++run) {
        const pid_t child = ::fork();
        if (child == 0) {
            ::execvp(argv[2], argv + 2);
            ::_exit(127);
        }
        int status = 0;
        rusage usage{};
        if (child < 0 || ::wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) ||
            WEXITSTATUS(status) != 0) {
            std::fprintf(stderr, "occrank_peak_rss: %s failed\n", argv[2]);
            return 1;
        }
        peaks.push_back(usage.ru_maxrss);
    }
    std::sort(peaks.begin(), peaks.end());
    std::printf("%ld\n", peaks[peaks.size() / 2]);
    return 0;
}
