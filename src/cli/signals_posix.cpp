#include <signal.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "signals.hpp"

namespace occrank::cli {

namespace {

// What ends a process by default and may reach it from a user, a terminal
// or the system while it writes: SIGPIPE when an error message meets a
// closed pipe, SIGXFSZ when the temporary file outgrows `ulimit -f`.
constexpr std::array kEndingSignals = {SIGHUP, SIGINT, SIGQUIT, SIGPIPE, SIGALRM, SIGTERM, SIGXCPU, SIGXFSZ};

// The handler reads only this pointer and the bytes it points to. Names are
// never freed while the program runs, since a handler on another thread may
// still be reading one; there is one per output.
std::atomic<const char*> g_doomed{nullptr};
static_assert(std::atomic<const char*>::is_always_lock_free);

// Never destroyed, not even at exit, for the same reason.
std::mutex g_names_mutex;
std::vector<std::unique_ptr<char[]>>& names() {
    static auto* const kept = new std::vector<std::unique_ptr<char[]>>;
    return *kept;
}

extern "C" void on_ending_signal(int signal_number) {
    // Only async-signal-safe calls from here on.
    if (const char* path = g_doomed.exchange(nullptr)) (void)::unlink(path);
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    (void)::sigaction(signal_number, &fallback, nullptr);
    // Still blocked while this handler runs: delivered, with its default
    // effect, as soon as the handler returns.
    (void)::raise(signal_number);
}

}  // namespace

void handle_interruptions() {
    struct sigaction handler {};
    handler.sa_handler = on_ending_signal;
    sigemptyset(&handler.sa_mask);
    for (const int signal_number : kEndingSignals) sigaddset(&handler.sa_mask, signal_number);
    for (const int signal_number : kEndingSignals) {
        struct sigaction current {};
        if (::sigaction(signal_number, nullptr, &current) != 0 || current.sa_handler == SIG_IGN) continue;
        (void)::sigaction(signal_number, &handler, nullptr);
    }
}

void remove_on_signal(const std::string& path) {
    auto name = std::make_unique<char[]>(path.size() + 1);
    std::memcpy(name.get(), path.c_str(), path.size() + 1);
    const std::lock_guard lock(g_names_mutex);
    g_doomed.store(name.get());
    names().push_back(std::move(name));
}

void keep_on_signal() { g_doomed.store(nullptr); }

}  // namespace occrank::cli
