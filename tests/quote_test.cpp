// How file names appear in messages: as they are when plain, quoted so that
// they paste back into a shell otherwise, and never with a raw control byte.
#include <gtest/gtest.h>

#include <string>

#include "quote.hpp"

namespace {

using occrank::cli::quote_name;

TEST(QuoteName, QuotesOnlyWhatNeedsIt) {
    const struct {
        std::string name;
        std::string shown;
    } cases[] = {
        // Plain names, including the characters no shell treats specially.
        {"a.in", "a.in"},
        {"sub/dir/a-b_c,d%e+f@g]h", "sub/dir/a-b_c,d%e+f@g]h"},
        {"-v", "-v"},
        {"caf\xC3\xA9", "caf\xC3\xA9"},
        {"\xE6\x97\xA5\xE6\x9C\xAC", "\xE6\x97\xA5\xE6\x9C\xAC"},
        // Special only at the start of a word, or alone.
        {"a#b~", "a#b~"},
        {"#a", "'#a'"},
        {"~a", "'~a'"},
        {"{a}", "{a}"},
        {"{", "'{'"},
        // Blanks, shell specials, and the colon that ends a name in messages.
        {"", "''"},
        {"a b", "'a b'"},
        {"a:b", "'a:b'"},
        {"a=b", "'a=b'"},
        {"a$b", "'a$b'"},
        {"a\\b", "'a\\b'"},
        {"*?[!]", "'*?[!]'"},
        {"a\"b", "'a\"b'"},
        // An apostrophe: in double quotes when nothing else forbids them.
        {"it's", "\"it's\""},
        {"a b'c", "\"a b'c\""},
        {"a#'b", "'a#'\\''b'"},
        {"a$'b", "'a$'\\''b'"},
        // Control bytes, and bytes that are not UTF-8, as $'' escapes.
        {"a\nb", "'a'$'\\n''b'"},
        {"\n", "''$'\\n'"},
        {"a\t\r", "'a'$'\\t\\r'"},
        {"\x1B[31m", "''$'\\033''[31m'"},
        {"x\x7F", "'x'$'\\177'"},
        {"x\xFFy", "'x'$'\\377''y'"},
        {"x\xC2\x9By", "'x'$'\\302\\233''y'"},  // the C1 control CSI
        {"\xC0\xAF", "''$'\\300\\257'"},         // an overlong '/'
        {"a\n'b", "'a'$'\\n'\\''b'"},
    };
    for (const auto& c : cases) EXPECT_EQ(quote_name(c.name), c.shown) << c.name;
}

}  // namespace
