#include "occrank/run.hpp"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include "counter.hpp"
#include "handoff.hpp"
#include "reader.hpp"
#include "writer.hpp"

namespace occrank {

namespace {

// Values go through in blocks: parsing a block, then counting it, then
// formatting it keeps each loop's dependent memory traffic from stalling
// the others.
constexpr std::size_t kBlockValues = 4096;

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

struct Block {
    std::vector<std::int64_t> values = std::vector<std::int64_t>(kBlockValues);
    std::vector<std::uint32_t> ranks = std::vector<std::uint32_t>(kBlockValues);
    std::size_t size = 0;
};

// What the value loop needs, and how it ended.
struct ValueLoop {
    IntegerReader& reader;
    RankTransformer transformer;
    RankWriter writer;
    std::uint64_t count;
    std::uint64_t done = 0;
    bool input_failed = false;
    bool output_failed = false;

    // Parses the next block; false once the input has failed.
    bool parse(Block& block) {
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(kBlockValues, count - done));
        block.size = reader.read(std::span(block.values.data(), want));
        done += block.size;
        input_failed = block.size < want;
        return !input_failed;
    }
    void transform(Block& block) {
        transformer.transform(std::span(block.values.data(), block.size), block.ranks);
    }
    void emit(const Block& block) {
        if (!output_failed) output_failed = !writer.write(std::span(block.ranks.data(), block.size));
    }

    void run_in_line() {
        Block block;
        while (done < count && !output_failed) {
            const bool parsed = parse(block);
            transform(block);
            emit(block);
            if (!parsed) break;
        }
    }

    // Parsing, counting and formatting take about a third of the time each
    // and each needs only its own state, so they run as a pipeline on three
    // threads, handing blocks along. Counting stays in order on one thread.
    void run_pipelined() {
        constexpr std::size_t kBlocks = 8;
        std::vector<Block> blocks(kBlocks);
        detail::Handoff<Block*> free_blocks(kBlocks), to_count(kBlocks + 1), to_emit(kBlocks + 1);
        for (Block& block : blocks) free_blocks.push(&block);
        std::atomic<bool> stop{false};
        std::exception_ptr failure;
        std::mutex failure_mutex;
        const auto guarded = [&](auto&& work) {
            try {
                work();
            } catch (...) {
                const std::lock_guard lock(failure_mutex);
                if (!failure) failure = std::current_exception();
                stop = true;
            }
        };

        std::thread emitter([&] {
            while (Block* block = to_emit.pop()) {
                if (!stop) guarded([&] { emit(*block); });
                if (output_failed) stop = true;
                free_blocks.push(block);
            }
        });
        std::thread counter;
        try {
            counter = std::thread([&] {
                while (Block* block = to_count.pop()) {
                    if (!stop) guarded([&] { transform(*block); });
                    to_emit.push(block);
                }
                to_emit.push(nullptr);
            });
        } catch (...) {
            to_emit.push(nullptr);
            emitter.join();
            throw;
        }
        guarded([&] {
            while (done < count && !stop) {
                Block* block = free_blocks.pop();
                const bool parsed = parse(*block);
                to_count.push(block);
                if (!parsed) break;
            }
        });
        to_count.push(nullptr);
        counter.join();
        emitter.join();
        if (failure) std::rethrow_exception(failure);
    }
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
    ValueLoop loop{reader, RankTransformer(pass_count(m), count), RankWriter(output, options.output_buffer_bytes), count};
    // Threads pay off only for more than a few blocks, and only with cores to run them.
    if (loop.count > 4 * kBlockValues && std::thread::hardware_concurrency() > 1) {
        loop.run_pipelined();
    } else {
        loop.run_in_line();
    }
    // A failed write comes first: the value loop stops at it, before reading on.
    if (loop.output_failed) return output_error(loop.writer.error());
    if (loop.input_failed) {
        const std::string what = "value " + std::to_string(loop.done + 1) + " of " + std::to_string(loop.count);
        return input_error(reader.problem(), what, kValueRange);
    }
    if (!loop.writer.flush()) return output_error(loop.writer.error());
    return std::nullopt;
}

}  // namespace occrank
