// Micro-benchmarks of the reader, the passes and the writer, in ns per value
// (the reported time divided by items). Each checks its own work.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <charconv>
#include <limits>
#include <numeric>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "occrank/run.hpp"

#include "counter.hpp"
#include "reader.hpp"
#include "writer.hpp"

namespace {

constexpr std::size_t kValues = 1'000'004;
// Values handed over per call. As 1'000'004 = 244 * 4096 + 580, the last block is a short one of
// 580, which the loops below must allow for.
constexpr std::size_t kBlock = 4096;

// The seed is fixed, so benchmarks with the same range work on the same values, run after run.
std::vector<std::int64_t> random_values(std::int64_t low, std::int64_t high) {
    std::mt19937_64 rng(42);
    std::uniform_int_distribution<std::int64_t> uniform(low, high);
    std::vector<std::int64_t> values(kValues);
    for (auto& value : values) value = uniform(rng);
    return values;
}

// Puts a space after each value, the last included, and no header: the reader alone takes bare
// integers, and BM_WholeRun adds the header itself.
std::string as_text(const std::vector<std::int64_t>& values) {
    std::string text;
    char digits[24];
    for (const auto value : values) {
        text.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
        text += ' ';
    }
    return text;
}

// Aborts in release builds too, where an assert would be compiled out.
void check(bool ok) {
    if (!ok) std::abort();
}

// Reports the time per value, in seconds (shown with an n for nanoseconds).
void per_value(benchmark::State& state) {
    // The rate flag multiplies by the iterations and divides by the time; the invert flag turns
    // that over, giving time / (kValues * iterations). An iteration of 2 ms thus shows as about
    // 2n.
    state.counters["per_value"] = benchmark::Counter(static_cast<double>(kValues),
                                                     benchmark::Counter::kIsIterationInvariantRate |
                                                         benchmark::Counter::kInvert);
}

// Builds the text and the expected sum before the loop, so neither is timed.
void read_values(benchmark::State& state, occrank::ScanMode mode) {
    const auto values = state.range(0) == 0 ? random_values(std::numeric_limits<std::int64_t>::min(),
                                                            std::numeric_limits<std::int64_t>::max())
                                            : random_values(0, state.range(0));
    // The range sets the token length: up to 4 characters for 1000, 7 for 1'000'004, and 20 with
    // the sign for all of 64 bits.
    const std::string text = as_text(values);
    // Sums that wrap around, as values of all of 64 bits would overflow a signed one.
    const auto add = [](std::uint64_t sum, std::int64_t value) { return sum + static_cast<std::uint64_t>(value); };
    // The type of the initial value is the type accumulate sums in, so it must be the unsigned
    // one.
    const std::uint64_t expected_sum = std::accumulate(values.begin(), values.end(), std::uint64_t{0}, add);
    std::vector<std::int64_t> block(kBlock);
    for (auto _ : state) {
        // One iteration uses up the source, so each makes its own source and reader, and that cost
        // is part of the measured time.
        occrank::MemorySource source(text);
        occrank::IntegerReader reader(source, occrank::IntegerReader::kDefaultBufferBytes, mode);
        std::size_t total = 0;
        std::uint64_t sum = 0;
        // A bad token ends this loop as well as the end of input does; the total then falls short
        // and the check below aborts.
        while (const std::size_t got = reader.read(block)) {
            for (std::size_t i = 0; i < got; ++i) sum = add(sum, block[i]);
            total += got;
        }
        check(total == values.size() && sum == expected_sum);
    }
    per_value(state);
}

void BM_Reader(benchmark::State& state) { read_values(state, occrank::ScanMode::fastest); }
void BM_ReaderSse2(benchmark::State& state) { read_values(state, occrank::ScanMode::sse2); }
void BM_ReaderPortable(benchmark::State& state) { read_values(state, occrank::ScanMode::portable); }
// Argument: the value range, from 0 (0 means all of signed 64-bit).
BENCHMARK(BM_Reader)->Arg(1000)->Arg(1'000'004)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReaderSse2)->Arg(1000)->Arg(1'000'004)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReaderPortable)->Arg(1000)->Arg(1'000'004)->Arg(0)->Unit(benchmark::kMillisecond);

// A rank depends on all the values before it, so the blocks go in order through one transformer,
// and each iteration starts with a new one.
void BM_Passes(benchmark::State& state) {
    const int passes = static_cast<int>(state.range(0));
    const auto values = state.range(1) == 0 ? random_values(std::numeric_limits<std::int64_t>::min(),
                                                            std::numeric_limits<std::int64_t>::max())
                                            : random_values(0, state.range(1));
    std::vector<std::uint32_t> ranks(kBlock);
    for (auto _ : state) {
        occrank::RankTransformer transformer(passes, values.size());
        std::uint64_t sum = 0;
        for (std::size_t done = 0; done < values.size(); done += kBlock) {
            const std::size_t take = std::min(kBlock, values.size() - done);
            transformer.transform(std::span(values).subspan(done, take), ranks);
            // Stops at take, not at the size of ranks: after the short last block the rest of the
            // buffer is no part of its result.
            for (std::size_t i = 0; i < take; ++i) sum += ranks[i];
        }
        // A loose lower bound: every rank is at least 1, so the sum cannot be below the number of
        // values. One pass over distinct values would meet it exactly.
        check(sum >= values.size());
        benchmark::DoNotOptimize(sum);
    }
    per_value(state);
}
// Arguments: passes, value range (0 means all of signed 64-bit).
BENCHMARK(BM_Passes)
    ->Args({1, 1'000'004})
    ->Args({2, 1'000'004})
    ->Args({2, 1000})
    ->Args({2, 0})
    ->Unit(benchmark::kMillisecond);

// Keeps only the byte count and the last byte, so the sink costs next to nothing.
class CountingSink final : public occrank::ByteSink {
public:
    // Never sets the error, so a failed check in the callers does not come from the sink.
    void write(std::span<const char> bytes, std::error_code&) override {
        size += bytes.size();
        if (!bytes.empty()) last = bytes.back();
    }
    std::size_t size = 0;
    char last = 0;
};

// The bytes the output should take: the digits of each rank plus one space. Ranks 1, 2 and 10 give
// "1 2 10 ", 7 bytes.
std::size_t formatted_size(const std::vector<std::uint32_t>& ranks) {
    std::size_t size = 0;
    for (const auto rank : ranks) size += std::to_string(rank).size() + 1;
    return size;
}

// Formats random ranks, not results of the transform, so that the argument alone decides the mix
// of digit counts.
void write_ranks(benchmark::State& state, occrank::FormatMode mode) {
    std::mt19937_64 rng(7);
    std::vector<std::uint32_t> ranks(kValues);
    // The remainder lies in 0..range-1; adding 1 gives 1..range, as a rank is never 0.
    for (auto& rank : ranks) rank = static_cast<std::uint32_t>(1 + rng() % static_cast<std::uint64_t>(state.range(0)));
    const std::size_t expected_size = formatted_size(ranks);
    for (auto _ : state) {
        CountingSink sink;
        occrank::RankWriter writer(sink, occrank::RankWriter::kDefaultBufferBytes, mode);
        for (std::size_t done = 0; done < ranks.size(); done += kBlock) {
            writer.write(std::span(ranks).subspan(done, std::min(kBlock, ranks.size() - done)));
        }
        // The flush must come first: until then the sink may lack bytes the writer still holds,
        // and its size and last byte would be wrong.
        check(writer.flush() && sink.size == expected_size && sink.last == ' ');
    }
    per_value(state);
}
void BM_Writer(benchmark::State& state) { write_ranks(state, occrank::FormatMode::fastest); }
void BM_WriterPortable(benchmark::State& state) { write_ranks(state, occrank::FormatMode::portable); }
// Argument: ranks drawn from 1 to this.
BENCHMARK(BM_Writer)->Arg(9)->Arg(10)->Arg(1'000'000)->Unit(benchmark::kMillisecond);
// With 10, about one rank in ten has two digits, so lengths vary from rank to rank; with
// 1'000'000, nine in ten have six.
BENCHMARK(BM_WriterPortable)->Arg(10)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

void BM_WholeRun(benchmark::State& state) {
    const auto values = random_values(0, 1'000'004);
    // The header spells out kValues and must change with it. Its m is even, so the run makes two
    // passes, matching the 2 given to occurrence_rank below.
    const std::string text = "1000004 2\n" + as_text(values);
    const std::size_t expected_size = formatted_size(occrank::occurrence_rank(values, 2));
    for (auto _ : state) {
        occrank::MemorySource source(text);
        CountingSink sink;
        // The run returns an empty optional on success, hence the negation.
        check(!occrank::run(source, sink) && sink.size == expected_size);
    }
    per_value(state);
}
BENCHMARK(BM_WholeRun)->Unit(benchmark::kMillisecond);

}  // namespace

// Defines main, so it has to stand outside the unnamed namespace.
BENCHMARK_MAIN();
