// A plain model of the transform for checking outputs on inputs the baseline
// cannot take (values beyond its table). Slow and obviously right.
#include <cstdint>
#include <fstream>
#include <unordered_map>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    std::ifstream in(argv[1]);
    std::ofstream out(argv[2]);
    std::int64_t n = 0;
    std::int64_t m = 0;
    if (!(in >> n >> m)) return 1;
    std::vector<std::int64_t> values(static_cast<std::size_t>(n));
    for (auto& value : values) {
        if (!(in >> value)) return 1;
    }
    for (int pass = 0; pass < ((m & 1) != 0 ? 1 : 2); ++pass) {
        std::unordered_map<std::int64_t, std::int64_t> seen;
        for (auto& value : values) value = ++seen[value];
    }
    for (const auto value : values) out << value << ' ';
    return out ? 0 : 1;
}
