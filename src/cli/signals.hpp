// Interruption without litter: a signal that ends the program (Ctrl-C,
// SIGTERM, SIGHUP, ...) first removes the temporary file of an output being
// replaced, then ends it as that signal would have, so callers see the usual
// status. On Windows the console's Ctrl-C, Ctrl-Break and close do the same.
#pragma once

#if !defined(_WIN32)
#include <signal.h>
#endif

#include <string>

namespace occrank::cli {

// Installs the handlers, once, early in main. Signals the caller has set to
// be ignored stay ignored.
void handle_interruptions();

// Names the file to remove if the program is interrupted from now on; the
// name is copied, so any thread may take the signal.
#if defined(_WIN32)
void remove_on_signal(const std::string& path);
void remove_on_signal(const std::wstring& path);
#else
// The name is one in `folder`, an open descriptor that must stay open.
void remove_on_signal(int folder, const std::string& name);
#endif

// The temporary file is gone or has become the output: leave it be.
void keep_on_signal();

// Holds back the signals above on the calling thread while it lives: one
// that comes meanwhile waits and takes effect when the hold ends. Creating
// the temporary file and naming it for removal happen under one, and so
// does replacing the output, so that a signal finds either the one thing
// or the other done, never half of it. A kept hold lasts until the program
// ends, which discards what waits: once the output is replaced, an
// interruption would undo nothing, and the status tells of success. On
// Windows, where the console's handler runs on a thread of its own, the
// handler waits for the hold instead. Holds do not nest.
class HeldSignals {
public:
    HeldSignals();
    ~HeldSignals();
    HeldSignals(const HeldSignals&) = delete;
    HeldSignals& operator=(const HeldSignals&) = delete;

    void keep() noexcept { kept_ = true; }

private:
    bool kept_ = false;
#if !defined(_WIN32)
    sigset_t previous_{};
#endif
};

}  // namespace occrank::cli
