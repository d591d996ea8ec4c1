// Feeds arbitrary bytes through the whole transform and compares with a
// slow, plain model: the same success or failure, the same position and
// message on failure, the same bytes on success.
//
// The first byte picks how the input is delivered (chunk size) and the
// buffer sizes, so that small inputs still cross buffer boundaries. The
// reader is then checked alone against the same model.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "occrank/run.hpp"
#include "reader.hpp"

namespace {

struct Token {
    std::string_view text;
    std::size_t offset;
};

bool space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::vector<Token> tokens_of(std::string_view text) {
    // Room made once: growth would be most of the harness's allocations,
    // which sanitizers make dear.
    std::vector<Token> tokens;
    tokens.reserve(text.size() / 2 + 1);
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && space(text[i])) ++i;
        const std::size_t start = i;
        while (i < text.size() && !space(text[i])) ++i;
        if (i > start) tokens.push_back({text.substr(start, i - start), start});
    }
    return tokens;
}

std::string place(std::string_view text, std::size_t offset) {
    std::uint64_t line = 1;
    std::size_t line_start = 0;
    for (std::size_t i = 0; i < offset; ++i) {
        if (text[i] == '\n') {
            ++line;
            line_start = i + 1;
        }
    }
    return std::to_string(line) + ":" + std::to_string(offset - line_start + 1);
}

std::string quoted(std::string_view token) {
    std::string out = "'";
    for (std::size_t i = 0; i < token.size() && i < 40; ++i) {
        const auto byte = static_cast<unsigned char>(token[i]);
        if (byte < 0x20 || byte >= 0x7f || byte == '\'' || byte == '\\') {
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
            out += escaped;
        } else {
            out += token[i];
        }
    }
    if (token.size() > 40) out += "...";
    return out + "'";
}

enum class Parse { ok, not_an_integer, out_of_range };

// Decimal strings compared as strings: no arithmetic that could overflow.
// A token is bad at its first byte that belongs in no integer, or at the
// first digit that takes its significant digits out of range; it is read
// only up to there, or up to its 41st byte if that is further (the bytes a
// message shows). A bad byte among those read makes it not an integer.
Parse parse(std::string_view token, std::int64_t& value) {
    const bool negative = !token.empty() && token[0] == '-';
    const std::size_t first = !token.empty() && (token[0] == '-' || token[0] == '+') ? 1 : 0;
    const std::string_view limit = negative ? "9223372036854775808" : "9223372036854775807";
    std::size_t bad = token.size();
    for (std::size_t i = first; i < token.size() && bad == token.size(); ++i) {
        if (token[i] < '0' || token[i] > '9') bad = i;
    }
    std::size_t leading = first;
    while (leading < bad && token[leading] == '0') ++leading;
    // Significant digits [leading, i] first beyond the range at i, if at all.
    std::size_t beyond = token.size();
    if (bad - leading > limit.size()) beyond = leading + limit.size();
    if (bad - leading >= limit.size() && token.substr(leading, limit.size()) > limit) beyond = leading + limit.size() - 1;
    if (bad < token.size() && (beyond > bad || bad <= 40)) return Parse::not_an_integer;
    if (bad == first) return Parse::not_an_integer;
    if (beyond < token.size()) return Parse::out_of_range;
    std::uint64_t magnitude = 0;
    for (const char c : token.substr(first)) magnitude = magnitude * 10 + static_cast<std::uint64_t>(c - '0');
    value = static_cast<std::int64_t>(negative ? 0 - magnitude : magnitude);
    return Parse::ok;
}

struct Expected {
    bool ok = false;
    std::string output;
    std::string where;
    std::string message;
};

Expected model(std::string_view text, const std::vector<Token>& tokens) {
    Expected expected;
    const char* const count_range = " (out of range: must be from 0 to 4294967295)";
    const char* const value_range = " (out of range: must fit in signed 64 bits)";
    std::int64_t numbers[2] = {0, 0};
    const char* names[2] = {"the value count n", "the repetition count m"};
    for (std::size_t i = 0; i < 2; ++i) {
        const auto expect = [&] { return std::string("expected ") + names[i] + ", found "; };
        const char* const range = i == 0 ? count_range : value_range;
        if (i >= tokens.size()) {
            return {false, "", place(text, text.size()), expect() + "end of input"};
        }
        const Parse parsed = parse(tokens[i].text, numbers[i]);
        if (parsed != Parse::ok) {
            return {false, "", place(text, tokens[i].offset),
                    expect() + quoted(tokens[i].text) + (parsed == Parse::out_of_range ? range : "")};
        }
        if (i == 0 && (numbers[0] < 0 || numbers[0] > 4294967295)) {
            return {false, "", place(text, tokens[0].offset), expect() + "'" + std::to_string(numbers[0]) + "'" + range};
        }
    }
    const auto n = static_cast<std::uint64_t>(numbers[0]);
    std::vector<std::int64_t> values;
    values.reserve(tokens.size());
    for (std::uint64_t k = 0; k < n; ++k) {
        // Spelled out only for a failure: building it for every value would
        // make the model, not the program, most of what a run costs.
        const auto expect = [&] {
            return "expected value " + std::to_string(k + 1) + " of " + std::to_string(n) + ", found ";
        };
        if (2 + k >= tokens.size()) return {false, "", place(text, text.size()), expect() + "end of input"};
        const Token& token = tokens[static_cast<std::size_t>(2 + k)];
        std::int64_t value = 0;
        const Parse parsed = parse(token.text, value);
        if (parsed != Parse::ok) {
            return {false, "", place(text, token.offset),
                    expect() + quoted(token.text) + (parsed == Parse::out_of_range ? value_range : "")};
        }
        values.push_back(value);
    }
    const int passes = (numbers[1] % 2 != 0) ? 1 : 2;
    for (int pass = 0; pass < passes; ++pass) {
        std::map<std::int64_t, std::int64_t> seen;
        for (auto& value : values) value = ++seen[value];
    }
    expected.ok = true;
    expected.output.reserve(values.size() * 11);
    for (const auto value : values) expected.output += std::to_string(value) + " ";
    return expected;
}

[[noreturn]] void mismatch(const char* what, const std::string& got, const std::string& want) {
    std::fprintf(stderr, "mismatch in %s\n  got:  %s\n  want: %s\n", what, got.c_str(), want.c_str());
    std::abort();
}

std::string joined(const std::vector<std::int64_t>& values) {
    std::string out;
    for (const auto value : values) out += std::to_string(value) + " ";
    return out;
}

// What the reader alone should give: the values of the tokens before the
// first bad one, then that token's problem, or the end of input.
struct ReaderExpected {
    std::vector<std::int64_t> values;
    occrank::ReadStatus status = occrank::ReadStatus::end_of_input;
    std::string where;
    std::string_view token;
};

ReaderExpected reader_model(std::string_view text, const std::vector<Token>& tokens) {
    ReaderExpected want;
    want.values.reserve(tokens.size());
    want.where = place(text, text.size());
    for (const Token& t : tokens) {
        std::int64_t value = 0;
        const Parse parsed = parse(t.text, value);
        if (parsed != Parse::ok) {
            want.status = parsed == Parse::out_of_range ? occrank::ReadStatus::out_of_range
                                                        : occrank::ReadStatus::not_an_integer;
            want.where = place(text, t.offset);
            want.token = t.text;
            break;
        }
        want.values.push_back(value);
    }
    return want;
}

void check_reader(std::string_view text, std::size_t chunk, std::size_t buffer, std::size_t block,
                  occrank::ScanMode mode, const ReaderExpected& want) {
    occrank::MemorySource source(text, chunk);
    occrank::IntegerReader reader(source, buffer, mode);
    std::vector<std::int64_t> got;
    got.reserve(want.values.size() + block);
    std::vector<std::int64_t> values(block);
    for (;;) {
        const std::size_t n = reader.read(values);
        got.insert(got.end(), values.begin(), values.begin() + static_cast<std::ptrdiff_t>(n));
        if (n < block) break;
    }
    const char* scanner = mode == occrank::ScanMode::fastest ? "reader values (fastest)"
                          : mode == occrank::ScanMode::sse2  ? "reader values (sse2)"
                                                             : "reader values (portable)";
    if (got != want.values) mismatch(scanner, joined(got), joined(want.values));
    const occrank::ReadProblem& problem = reader.problem();
    const auto status_name = [](occrank::ReadStatus s) { return std::to_string(static_cast<int>(s)); };
    if (problem.status != want.status) mismatch("reader status", status_name(problem.status), status_name(want.status));
    const std::string got_where = std::to_string(problem.where.line) + ":" + std::to_string(problem.where.column);
    if (got_where != want.where) mismatch("reader position", got_where, want.where);
    const std::string_view kept = want.token.substr(0, occrank::IntegerReader::kTokenKeep);
    if (problem.token != kept || problem.token_truncated != (want.token.size() > kept.size())) {
        mismatch("reader token", quoted(problem.token), quoted(want.token));
    }
}

}  // namespace

bool occrank_fuzz_every_scanner = false;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::uint8_t knobs = data[0];
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    // Half the time the source hands out a few bytes per read, half the time
    // all it can, which lets the 64-byte fast path run.
    const std::size_t chunk = (knobs & 8u) != 0 ? 1 + (knobs & 7u) : static_cast<std::size_t>(-1);
    occrank::MemorySource source(text, chunk);
    occrank::StringSink sink;
    const occrank::RunOptions options{.input_buffer_bytes = 96 + (knobs >> 4) * 23u,
                                      // The largest leaves room to format sixteen ranks at a time.
                                      .output_buffer_bytes = (knobs >> 4) == 15 ? 256u : 44 + (knobs >> 4) * 3u};
    const auto error = occrank::run(source, sink, options);
    // The models depend on the text alone: worked out once, for every check.
    const std::vector<Token> tokens = tokens_of(text);
    // The reader alone: while fuzzing, one scanner per input, in turn, as
    // another read would cost a fifth of the executions (the three scanners
    // meet every block size below, 13 being prime to 3); on a replay, each.
    const ReaderExpected read = reader_model(text, tokens);
    const occrank::ScanMode modes[] = {occrank::ScanMode::fastest, occrank::ScanMode::sse2, occrank::ScanMode::portable};
    for (std::size_t i = 0; i < 3; ++i) {
        if (occrank_fuzz_every_scanner || size % 3 == i) {
            check_reader(text, chunk, options.input_buffer_bytes, 1 + size % 13, modes[i], read);
        }
    }
    const Expected expected = model(text, tokens);
    if (expected.ok != !error) mismatch("outcome", error ? error->message : "success", expected.ok ? "success" : expected.message);
    if (expected.ok) {
        if (sink.str() != expected.output) mismatch("output", sink.str(), expected.output);
        return 0;
    }
    const std::string where =
        error->where ? std::to_string(error->where->line) + ":" + std::to_string(error->where->column) : "none";
    if (where != expected.where) mismatch("position", where, expected.where);
    if (error->message != expected.message) mismatch("message", error->message, expected.message);
    return 0;
}
