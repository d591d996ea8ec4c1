// Interruption without litter: a signal that ends the program (Ctrl-C,
// SIGTERM, SIGHUP, ...) first removes the temporary file of an output being
// replaced, then ends it as that signal would have, so callers see the usual
// status. On Windows the console's Ctrl-C, Ctrl-Break and close do the same.
#pragma once

#include <string>

namespace occrank::cli {

// Installs the handlers, once, early in main. Signals the caller has set to
// be ignored stay ignored.
void handle_interruptions();

// Names the file to remove if the program is interrupted from now on; the
// name is copied, so any thread may take the signal.
void remove_on_signal(const std::string& path);
#if defined(_WIN32)
void remove_on_signal(const std::wstring& path);
#endif

// The temporary file is gone or has become the output: leave it be.
void keep_on_signal();

}  // namespace occrank::cli
