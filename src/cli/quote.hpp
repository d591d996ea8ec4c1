// File names in messages, quoted only when they need it, as GNU tools do:
// a plain name stays as it is; one with blanks, shell specials or a colon
// goes in single quotes; control bytes and bytes that are not UTF-8 are
// written as $'\n' escapes, so a name can neither break a message in two
// nor reach the terminal as a command. What comes out can be pasted back
// into a shell.
#pragma once

#include <string>
#include <string_view>

namespace occrank::cli {

std::string quote_name(std::string_view name);

}  // namespace occrank::cli
