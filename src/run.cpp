#include "occrank/run.hpp"

#if defined(__linux__)
#include <sched.h>
#elif defined(_WIN32)
#if !defined(NOMINMAX)
#define NOMINMAX
#endif
#if !defined(WIN32_LEAN_AND_MEAN)
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#endif

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "counter.hpp"
#include "handoff.hpp"
#include "reader.hpp"
#include "writer.hpp"

namespace occrank {

namespace {

// Values go through in blocks: parsing a block, then counting it, then
// formatting it keeps each loop's dependent memory traffic from stalling
// the others. Between threads every block costs a handoff, and on a
// virtual machine a thread woken for one costs tens of microseconds; with
// the stages at 1-3 ns a value, blocks of 4096 spent more on that than the
// threads saved (three threads took twice the CPU of one).
constexpr std::size_t kBlockValues = 16384;

std::string found(const ReadProblem& problem) {
    return problem.status == ReadStatus::end_of_input ? std::string("end of input") : quote_token(problem);
}

constexpr std::string_view kValueRange = "must fit in signed 64 bits";
constexpr std::string_view kCountRange = "must be from 0 to 4294967295";
static_assert(kMaxCount == 4294967295);

RunError content_error(Position where, std::string_view expected, std::string_view found_text,
                       std::string_view range = {}) {
    RunError error;
    error.side = RunError::Side::input;
    error.where = where;
    error.message = "expected " + std::string(expected) + ", found " + std::string(found_text);
    if (!range.empty()) error.message += " (out of range: " + std::string(range) + ")";
    return error;
}

RunError input_error(const ReadProblem& problem, std::string_view expected, std::string_view range) {
    if (problem.status == ReadStatus::read_failed) {
        RunError error;
        error.side = RunError::Side::input;
        error.message = problem.error.message();
        return error;
    }
    return content_error(problem.where, expected, found(problem),
                         problem.status == ReadStatus::out_of_range ? range : std::string_view{});
}

RunError output_error(const std::error_code& code) {
    RunError error;
    error.side = RunError::Side::output;
    error.message = code.message();
    return error;
}

}  // namespace

std::string quote_token(const ReadProblem& problem) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string quoted = "'";
    for (const char c : problem.token) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte >= 0x7f || c == '\'' || c == '\\') {
            quoted += "\\x";
            quoted += kHex[byte >> 4];
            quoted += kHex[byte & 15];
        } else {
            quoted += c;
        }
    }
    if (problem.token_truncated) quoted += "...";
    quoted += '\'';
    return quoted;
}

namespace {

// The first block of a run starts this small and doubles each time it is
// filled, so a run over a few values allocates for a few values.
constexpr std::size_t kFirstBlockValues = 64;

struct Block {
    explicit Block(std::size_t values_room = kBlockValues) { make_room(values_room); }

    void make_room(std::size_t values_room) {
        // Left uninitialised: a block is filled before it is read.
        values = std::make_unique_for_overwrite<std::int64_t[]>(values_room);
        ranks = std::make_unique_for_overwrite<std::uint32_t[]>(values_room);
        room = values_room;
    }

    std::unique_ptr<std::int64_t[]> values;
    std::unique_ptr<std::uint32_t[]> ranks;
    std::size_t room = 0;
    std::size_t size = 0;
};

// The cores this process may run on: the affinity mask, which taskset,
// cgroups and job objects narrow, rather than every core of the machine.
unsigned usable_cores() {
#if defined(__linux__)
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0) return static_cast<unsigned>(CPU_COUNT(&set));
#elif defined(_WIN32)
    DWORD_PTR process = 0;
    DWORD_PTR system = 0;
    if (::GetProcessAffinityMask(::GetCurrentProcess(), &process, &system) != 0) {
        return static_cast<unsigned>(std::popcount(static_cast<std::uint64_t>(process)));
    }
#endif
    // A mask too large for cpu_set_t, or a system without one.
    return std::max(1u, std::thread::hardware_concurrency());
}

// Each block goes through four stages in order. A plan splits them into
// groups of consecutive stages, one thread per group; the calling thread
// runs the first group, so parsing always runs there.
enum Stage : int { kParse, kFirstPass, kSecondPass, kEmit, kStages };
struct Plan {
    int groups;
    std::array<int, kStages> ends;  // group g runs the stages from ends[g - 1] (0 for g == 0) to ends[g]
};
// The second pass goes with formatting, which has become the lightest
// stage, so that the first pass alone is left to the counting thread.
constexpr Plan kThreeThreads{3, {kFirstPass, kSecondPass, kStages}};
// On two cores the split that balances depends on the passes and on how
// fast ranks are formatted. Measured on one core, in ms per million values
// spread over the dense range: parse (with the reads) 4-5, first pass 3,
// second pass 1.5, emit (formatting and writing) 3.6 sixteen ranks at a
// time, 7 one at a time. Against parsing apart, m even, the split after
// the first pass took max-even from 19.8-22.1 to 17.1-20.6 ms side by side
// and ten-million-even from 115 to 96-105.
constexpr Plan kTwoThreadsParseApart{2, {kFirstPass, kStages}};   // parse | pass, emit
constexpr Plan kTwoThreadsPassesApart{2, {kSecondPass, kStages}}; // parse, first pass | second pass, emit
constexpr Plan kTwoThreadsEmitApart{2, {kEmit, kStages}};         // parse, passes | emit (one rank at a time)

// Values that go through in line before any thread is started, so that a
// short input, or a header whose values never come, costs no threads.
constexpr std::uint64_t kInLineValues = kBlockValues;
// Threads pay off only for more than a few blocks.
constexpr std::uint64_t kThreadedValues = 3 * kBlockValues;
// Blocks in circulation between threads: enough that one stage stalling
// for a moment (a page fault, a slow write) does not stall the others.
// Measured with 4, 8 and 16 blocks of 4096 to 65,536 values: 8 of 16,384
// (1.5 MiB) took max-even from 20.6 to 12.8 ms and ten-million-even from
// 114 to 76; 4 of 32,768 came close, 4 of 65,536 lost on ten million.
constexpr std::size_t kBlocks = 8;

// The value loop and how it ended. While the stages run, each field marked
// with a stage below is touched only by the thread that runs that stage;
// the calling thread reads them after joining the others.
class ValueLoop {
public:
    ValueLoop(IntegerReader& reader, RankTransformer transformer, RankWriter writer, std::uint64_t count)
        : reader_(reader), transformer_(std::move(transformer)), writer_(std::move(writer)), count_(count) {}

    void run() {
        run_in_line(std::min(count_, kInLineValues));
        if (done_ == count_ || input_failed_ || stop_) return;
        const unsigned cores = usable_cores();
        if (count_ - done_ > kThreadedValues && cores > 1) {
            if (run_stages(plan_for(cores), count_)) return;
        }
        // One core, a short rest, or no thread to be had: the same stages in line.
        run_in_line(count_);
    }

    std::uint64_t count() const noexcept { return count_; }
    std::uint64_t done() const noexcept { return done_; }
    bool input_failed() const noexcept { return input_failed_; }
    bool output_failed() const noexcept { return output_failed_; }
    RankWriter& writer() noexcept { return writer_; }

private:
    // For two cores or more.
    const Plan& plan_for(unsigned cores) const noexcept {
        const bool fast_emit = writer_.formats_sixteen_at_a_time();
        // With one pass and ranks formatted sixteen at a time, the pass and
        // formatting together keep up with parsing, and a third thread only
        // adds handoffs: on all cores it took max-odd from 16.0 to 14.6 ms
        // and ten million values from 77-94 to 61-69, side by side.
        if (transformer_.passes() == 1) return fast_emit || cores == 2 ? kTwoThreadsParseApart : kThreeThreads;
        if (cores > 2) return kThreeThreads;
        return fast_emit ? kTwoThreadsPassesApart : kTwoThreadsEmitApart;
    }

    // The stages one after another on one block, with no handoff, until
    // parsing reaches parse_end or stops. The block grows while the values
    // keep filling it.
    void run_in_line(std::uint64_t parse_end) {
        if (blocks_.empty()) {
            blocks_.emplace_back(static_cast<std::size_t>(std::min<std::uint64_t>(count_, kFirstBlockValues)));
        }
        Block& block = blocks_.front();
        while (done_ < parse_end && !input_failed_ && !stop_) {
            for (int stage = kParse; stage < kStages; ++stage) run_stage(stage, block, parse_end);
            if (block.size == block.room && block.room < kBlockValues && done_ < parse_end) {
                block.make_room(std::min(2 * block.room, kBlockValues));
            }
        }
    }

    // Runs blocks through the plan's stages until parsing reaches parse_end
    // or stops. False, with nothing run, when a thread cannot be started.
    bool run_stages(const Plan& plan, std::uint64_t parse_end) {
        const std::size_t circulating = kBlocks;
        for (Block& block : blocks_) {
            if (block.room < kBlockValues) block.make_room(kBlockValues);
        }
        while (blocks_.size() < circulating) blocks_.emplace_back();
        detail::Handoff<Block*> free_blocks(circulating);
        // into_group[g - 1] feeds group g; it holds every block and the end mark.
        detail::Handoff<Block*> into_group[kStages - 1] = {detail::Handoff<Block*>(circulating + 1),
                                                           detail::Handoff<Block*>(circulating + 1),
                                                           detail::Handoff<Block*>(circulating + 1)};
        for (std::size_t i = 0; i < circulating; ++i) free_blocks.push(&blocks_[i]);
        std::exception_ptr failure;
        std::mutex failure_mutex;

        const auto work = [&](int group) {
            const int first = group == 0 ? kParse : plan.ends[static_cast<std::size_t>(group - 1)];
            const int last = plan.ends[static_cast<std::size_t>(group)];
            const bool ends_chain = group + 1 == plan.groups;
            detail::Handoff<Block*>& in = group == 0 ? free_blocks : into_group[group - 1];
            detail::Handoff<Block*>& out = ends_chain ? free_blocks : into_group[group];
            for (;;) {
                if (group == 0 && (done_ >= parse_end || input_failed_ || stop_)) break;
                Block* const block = in.pop();
                if (block == nullptr) break;
                if (!stop_) {
                    try {
                        for (int stage = first; stage < last; ++stage) run_stage(stage, *block, parse_end);
                    } catch (...) {
                        const std::lock_guard lock(failure_mutex);
                        if (!failure) failure = std::current_exception();
                        stop_ = true;
                    }
                }
                out.push(block);
            }
            if (!ends_chain) out.push(nullptr);
        };

        std::vector<std::thread> threads;
        threads.reserve(static_cast<std::size_t>(plan.groups - 1));
        try {
            for (int group = 1; group < plan.groups; ++group) threads.emplace_back(work, group);
        } catch (const std::system_error&) {
            // The groups already started end in turn, having seen no block.
            into_group[0].push(nullptr);
            for (std::thread& thread : threads) thread.join();
            return false;
        }
        work(0);
        for (std::thread& thread : threads) thread.join();
        if (failure) std::rethrow_exception(failure);
        return true;
    }

    // Parsing reads no value at or past parse_end, so that the values in
    // line are exactly as many as meant.
    void run_stage(int stage, Block& block, std::uint64_t parse_end) {
        switch (stage) {
            case kParse: {
                const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(block.room, parse_end - done_));
                block.size = reader_.read(std::span(block.values.get(), want));
                done_ += block.size;
                input_failed_ = block.size < want;
                break;
            }
            case kFirstPass:
                transformer_.first_pass(std::span(block.values.get(), block.size),
                                        std::span(block.ranks.get(), block.size));
                break;
            case kSecondPass:
                transformer_.second_pass(std::span(block.ranks.get(), block.size));
                break;
            default:  // kEmit
                output_failed_ = !writer_.write(std::span(block.ranks.get(), block.size));
                // Nothing more is read once the output has failed.
                if (output_failed_) stop_ = true;
                break;
        }
    }

    IntegerReader& reader_;          // parse
    RankTransformer transformer_;    // its first pass with the first-pass stage, its second with the second
    RankWriter writer_;              // emit
    const std::uint64_t count_;
    std::uint64_t done_ = 0;         // parse
    bool input_failed_ = false;      // parse
    bool output_failed_ = false;     // emit
    std::atomic<bool> stop_{false};  // every thread: set when a write fails or a stage throws
    std::deque<Block> blocks_;       // the calling thread, between runs of the stages; a block
                                     // itself goes with the handoffs, to one stage at a time
};

}  // namespace

std::optional<RunError> run(ByteSource& input, ByteSink& output, const RunOptions& options) {
    IntegerReader reader(input, options.input_buffer_bytes);

    std::int64_t n = 0;
    Position n_start;
    if (!reader.read(n, n_start)) return input_error(reader.problem(), "the value count n", kCountRange);
    if (n < 0 || n > kMaxCount) {
        std::string found_text = "'";
        found_text.append(std::to_string(n)).append("'");
        return content_error(n_start, "the value count n", found_text, kCountRange);
    }
    std::int64_t m = 0;
    if (!reader.read(m)) return input_error(reader.problem(), "the repetition count m", kValueRange);

    const auto count = static_cast<std::uint64_t>(n);
    ValueLoop loop(reader, RankTransformer(pass_count(m), count), RankWriter(output, options.output_buffer_bytes), count);
    loop.run();
    // A failed write comes first: the value loop stops at it, before reading on.
    if (loop.output_failed()) return output_error(loop.writer().error());
    if (loop.input_failed()) {
        const std::string what = "value " + std::to_string(loop.done() + 1) + " of " + std::to_string(loop.count());
        return input_error(reader.problem(), what, kValueRange);
    }
    if (!loop.writer().flush()) return output_error(loop.writer().error());
    return std::nullopt;
}

}  // namespace occrank
