#include "occrank/run.hpp"

#include <algorithm>
#include <array>
#include <string_view>
#include <vector>

#include "occrank/rank.hpp"
#include "occrank/writer.hpp"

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

std::optional<RunError> run(ByteSource& input, ByteSink& output) {
    IntegerReader reader(input);

    std::int64_t n = 0;
    Position n_start;
    if (!reader.read(n, n_start)) return input_error(reader.problem(), "the value count n", kCountRange);
    if (n < 0 || n > kMaxCount) {
        return content_error(n_start, "the value count n", "'" + std::to_string(n) + "'", kCountRange);
    }
    std::int64_t m = 0;
    if (!reader.read(m)) return input_error(reader.problem(), "the repetition count m", kValueRange);

    RankTransformer transformer(pass_count(m));
    RankWriter writer(output);
    std::vector<std::int64_t> values(kBlockValues);
    std::vector<std::uint32_t> ranks(kBlockValues);
    const auto count = static_cast<std::uint64_t>(n);
    for (std::uint64_t done = 0; done < count;) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kBlockValues, count - done));
        const std::size_t got = reader.read(std::span(values.data(), want));
        transformer.transform(std::span(values.data(), got), ranks);
        if (!writer.write(std::span(ranks.data(), got))) return output_error(writer.error());
        done += got;
        if (got < want) {
            const std::string what = "value " + std::to_string(done + 1) + " of " + std::to_string(count);
            return input_error(reader.problem(), what, kValueRange);
        }
    }
    if (!writer.flush()) return output_error(writer.error());
    return std::nullopt;
}

}  // namespace occrank
