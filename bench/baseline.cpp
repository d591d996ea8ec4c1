// The yardstick: the transform written the plain way, with iostreams and two
// fixed tables. Only for measuring against; never installed. It trusts its
// input: values must lie in 0..1000004 and n must not exceed 1000004.
#include <cstdio>
#include <iostream>

namespace {
constexpr int kCapacity = 1'000'005;
int values[kCapacity];
int counts[kCapacity];
}  // namespace

int main(int argc, char** argv) {
    if (std::freopen(argc > 1 ? argv[1] : "a.in", "r", stdin) == nullptr) return 1;
    if (std::freopen(argc > 2 ? argv[2] : "a.out", "w", stdout) == nullptr) return 1;
    std::ios_base::sync_with_stdio(false);
    int n = 0;
    int m = 0;
    std::cin >> n >> m;
    for (int i = 1; i <= n; ++i) std::cin >> values[i];
    const int passes = 2 - (m & 1);
    for (int pass = 0; pass < passes; ++pass) {
        for (int& count : counts) count = 0;
        for (int i = 1; i <= n; ++i) values[i] = ++counts[values[i]];
    }
    for (int i = 1; i <= n; ++i) std::cout << values[i] << ' ';
    return 0;
}
