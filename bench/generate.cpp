// Writes the benchmark inputs into a folder, skipping those already there.
// Seeded, so every machine measures the same bytes.
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

// One file to make: a header line with count and m, then count values drawn evenly from low to
// high, both ends included. The name doubles as the file name.
struct Input {
    const char* name;
    std::uint64_t count;
    std::int64_t m;
    std::int64_t low;
    std::int64_t high;
    std::uint64_t seed;  // max-even and max-odd share theirs: the same values
};

constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

constexpr Input kInputs[] = {
    {"max-even", 1'000'004, 2, 0, 1'000'004, 1},
    {"max-odd", 1'000'004, 1, 0, 1'000'004, 1},
    {"small-even", 1'000'004, 2, 0, 1000, 2},
    {"i64-even", 1'000'004, 2, kMin, kMax, 3},
    {"ten-million-even", 10'000'000, 2, 0, 1'000'004, 4},
    {"equal-even", 10'000'000, 2, 7, 7, 5},
};

// Writes under a ".part" name and renames at the end, so a run cut short leaves nothing under the
// final name for main to mistake for a finished input. The next run overwrites the leftover.
bool write_input(const Input& input, const std::filesystem::path& path) {
    // A fresh generator for each file makes its content depend on its own row alone, whichever
    // other files were skipped.
    std::mt19937_64 rng(input.seed);
    std::uniform_int_distribution<std::int64_t> uniform(input.low, input.high);
    const std::string temporary = path.string() + ".part";
    std::FILE* file = std::fopen(temporary.c_str(), "wb");
    if (file == nullptr) return false;
    std::string text = std::to_string(input.count) + " " + std::to_string(input.m) + "\n";
    // The longest value, -9223372036854775808, takes 20 characters, and to_chars adds no
    // terminator.
    char digits[24];
    for (std::uint64_t i = 0; i < input.count; ++i) {
        text.append(digits, std::to_chars(digits, digits + sizeof digits, uniform(rng)).ptr);
        // Sixteen values to a line: the breaks follow i = 15, 31, 47 and so on.
        text += (i % 16 == 15) ? '\n' : ' ';
        if (text.size() > (1u << 20)) {
            std::fwrite(text.data(), 1, text.size(), file);
            text.clear();
        }
    }
    text += '\n';
    const bool ok = std::fwrite(text.data(), 1, text.size(), file) == text.size() && std::fclose(file) == 0;
    if (ok) std::filesystem::rename(temporary, path);
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: occrank_generate FOLDER\n");
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    std::filesystem::create_directories(folder);
    for (const Input& input : kInputs) {
        const auto path = folder / input.name;
        // Only the name is compared. After changing a row of kInputs, delete its old file or the
        // benchmarks keep measuring the former values.
        if (std::filesystem::exists(path)) continue;
        std::printf("generating %s\n", path.string().c_str());
        if (!write_input(input, path)) {
            std::fprintf(stderr, "occrank_generate: %s: cannot write\n", path.string().c_str());
            return 1;
        }
    }
    return 0;
}
