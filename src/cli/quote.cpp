#include "quote.hpp"

#include <cstddef>
#include <cstdint>

namespace occrank::cli {

namespace {

enum class Kind {
    plain,    // needs nothing
    quoted,   // needs quotes around the name
    escaped,  // needs quotes and an escape
};

struct Piece {
    std::size_t length;  // bytes of one character, or of one bad byte
    Kind kind;
    // An apostrophe in the name puts it in double quotes when every piece
    // allows them, as GNU tools do.
    bool double_quotable;
};

bool is_plain_ascii(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '%' || c == '+' ||
           c == ',' || c == '-' || c == '.' || c == '/' || c == ']' || c == '_' || c == '@';
}

// A character of valid UTF-8 of more than one byte, or 0.
std::size_t utf8_length(std::string_view rest) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(rest[i]); };
    const unsigned char lead = byte(0);
    std::size_t length = 0;
    std::uint32_t code = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code = lead & 0x0Fu;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code = lead & 0x07u;
    } else {
        return 0;
    }
    if (rest.size() < length) return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) return 0;
        code = (code << 6) | (byte(i) & 0x3Fu);
    }
    const bool overlong = (length == 3 && code < 0x800) || (length == 4 && code < 0x10000);
    const bool surrogate = code >= 0xD800 && code <= 0xDFFF;
    // C1 controls act on a terminal as escape sequences do.
    const bool control = code >= 0x80 && code <= 0x9F;
    if (overlong || surrogate || control || code > 0x10FFFF) return 0;
    return length;
}

Piece classify(std::string_view name, std::size_t at) {
    const auto c = static_cast<unsigned char>(name[at]);
    if (is_plain_ascii(c)) return {1, Kind::plain, true};
    switch (c) {
        case ' ':
        case '\'':
            return {1, Kind::quoted, true};
        case '#':
        case '~':
            // Special only where a word starts.
            return at == 0 ? Piece{1, Kind::quoted, true} : Piece{1, Kind::plain, false};
        case '{':
        case '}':
            return name.size() == 1 ? Piece{1, Kind::quoted, true} : Piece{1, Kind::plain, false};
        case ':':
            // It would read as the end of the name in "NAME: message".
            return {1, Kind::quoted, true};
        case '!': case '"': case '$': case '&': case '(': case ')': case '*': case ';': case '<': case '=':
        case '>': case '?': case '[': case '\\': case '^': case '`': case '|':
            return {1, Kind::quoted, false};
        default:
            break;
    }
    if (c >= 0x80) {
        if (const std::size_t length = utf8_length(name.substr(at))) return {length, Kind::plain, true};
    }
    return {1, Kind::escaped, false};
}

char escape_letter(unsigned char c) {
    switch (c) {
        case '\a': return 'a';
        case '\b': return 'b';
        case '\f': return 'f';
        case '\n': return 'n';
        case '\r': return 'r';
        case '\t': return 't';
        case '\v': return 'v';
        default: return 0;
    }
}

}  // namespace

std::string quote_name(std::string_view name) {
    if (name.empty()) return "''";
    bool needs_quotes = false;
    bool has_single_quote = false;
    bool double_quotable = true;
    for (std::size_t at = 0; at < name.size();) {
        const Piece piece = classify(name, at);
        needs_quotes = needs_quotes || piece.kind != Kind::plain;
        has_single_quote = has_single_quote || name[at] == '\'';
        double_quotable = double_quotable && piece.double_quotable;
        at += piece.length;
    }
    if (!needs_quotes) return std::string(name);
    // An apostrophe reads better in double quotes, when nothing else in
    // the name is special there.
    if (has_single_quote && double_quotable) return '"' + std::string(name) + '"';

    std::string quoted = "'";
    bool in_escape = false;  // inside $'...'
    for (std::size_t at = 0; at < name.size();) {
        const Piece piece = classify(name, at);
        const auto c = static_cast<unsigned char>(name[at]);
        if (piece.kind == Kind::escaped) {
            if (!in_escape) quoted += "'$'";
            in_escape = true;
            quoted += '\\';
            if (const char letter = escape_letter(c)) {
                quoted += letter;
            } else {
                quoted += static_cast<char>('0' + (c >> 6));
                quoted += static_cast<char>('0' + ((c >> 3) & 7));
                quoted += static_cast<char>('0' + (c & 7));
            }
        } else if (c == '\'') {
            // Closes the quotes, whichever kind is open, and reopens plain ones.
            quoted += "'\\''";
            in_escape = false;
        } else {
            if (in_escape) quoted += "''";
            in_escape = false;
            quoted.append(name.substr(at, piece.length));
        }
        at += piece.length;
    }
    return quoted + '\'';
}

}  // namespace occrank::cli
