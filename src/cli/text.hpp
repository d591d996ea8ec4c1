// UTF-8 inside the program, UTF-16 at the Windows interfaces.
#pragma once

#include <string>
#include <vector>

namespace occrank::cli {

#if defined(_WIN32)
std::wstring widen(const std::string& utf8);
std::string narrow(const std::wstring& utf16);
// The command line as UTF-8, whatever the console's code page.
std::vector<std::string> utf8_arguments();
#endif

}  // namespace occrank::cli
