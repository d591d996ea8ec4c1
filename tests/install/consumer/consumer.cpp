// Uses the installed library's public interface: the whole run over memory,
// and the transform on its own.
#include <cstdint>
#include <cstdio>
#include <vector>

#include "occrank/io.hpp"
#include "occrank/rank.hpp"
#include "occrank/run.hpp"
#include "occrank/version.hpp"

// Runs the library over memory twice, once on good input and once on malformed input, then calls
// the transform directly. Only a failure of the first run changes the exit status; the other
// results show in the printed text alone.
int main() {
    occrank::MemorySource input("5 2\n1 1 2 1 2\n", 3);
    occrank::StringSink output;
    // The returned value tests true on failure and then carries the message.
    if (const auto failure = occrank::run(input, output)) {
        std::fprintf(stderr, "run failed: %s\n", failure->message.c_str());
        return 1;
    }
    std::printf("run: [%s]\n", output.str().c_str());

    occrank::MemorySource bad("2 1\n7 x\n");
    occrank::StringSink unused;
    const auto failure = occrank::run(bad, unused);
    std::printf("error: %s\n", failure ? "reported" : "missed");

    // The smallest 64-bit value is written as a subtraction because its digits without the sign do
    // not fit the signed type.
    const std::vector<std::int64_t> values = {-9'223'372'036'854'775'807 - 1, 5, -9'223'372'036'854'775'807 - 1};
    std::printf("passes: %d\nranks:", occrank::pass_count(7));
    for (const std::uint32_t rank : occrank::occurrence_rank(values, occrank::pass_count(7))) std::printf(" %u", rank);
    std::printf("\nversion: %s\n", occrank::kVersion);
    return 0;
}
