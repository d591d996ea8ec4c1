#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "signals.hpp"

namespace occrank::cli {

namespace {

// Every signal that ends a process by default and may reach it from a user,
// a terminal or the system while it writes: SIGPIPE when an error message
// meets a closed pipe, SIGXFSZ when the temporary file outgrows `ulimit -f`,
// the real-time signals too. Those that mean the program itself went wrong
// (SIGSEGV, SIGABRT, ...) are left to end it as they do.
std::vector<int> ending_signals() {
    std::vector<int> signals = {SIGHUP,  SIGINT,  SIGQUIT, SIGPIPE,   SIGALRM, SIGTERM,
                                SIGUSR1, SIGUSR2, SIGPROF, SIGVTALRM, SIGXCPU, SIGXFSZ};
#if defined(SIGPOLL)
    signals.push_back(SIGPOLL);
#endif
#if defined(SIGPWR)
    signals.push_back(SIGPWR);
#endif
#if defined(SIGSTKFLT)
    signals.push_back(SIGSTKFLT);
#endif
#if defined(SIGRTMIN) && defined(SIGRTMAX)
    for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX; ++signal_number) signals.push_back(signal_number);
#endif
    return signals;
}

sigset_t ending_signal_set() {
    sigset_t set;
    sigemptyset(&set);
    for (const int signal_number : ending_signals()) sigaddset(&set, signal_number);
    return set;
}

// A file to remove: a name in an open folder.
struct Doomed {
    int folder;
    std::unique_ptr<char[]> name;
};

// The handler reads only this pointer and what it points to. Records are
// never freed while the program runs, since a handler on another thread may
// still be reading one; there is one per output.
std::atomic<const Doomed*> g_doomed{nullptr};
static_assert(std::atomic<const Doomed*>::is_always_lock_free);

// Never destroyed, not even at exit, for the same reason.
std::mutex g_records_mutex;
std::vector<std::unique_ptr<Doomed>>& records() {
    static auto* const kept = new std::vector<std::unique_ptr<Doomed>>;
    return *kept;
}

extern "C" void on_ending_signal(int signal_number) {
    // Only async-signal-safe calls from here on.
    if (const Doomed* doomed = g_doomed.exchange(nullptr)) (void)::unlinkat(doomed->folder, doomed->name.get(), 0);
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
    handler.sa_mask = ending_signal_set();
    for (const int signal_number : ending_signals()) {
        struct sigaction current {};
        if (::sigaction(signal_number, nullptr, &current) != 0 || current.sa_handler == SIG_IGN) continue;
        (void)::sigaction(signal_number, &handler, nullptr);
    }
}

void remove_on_signal(int folder, const std::string& name) {
    auto doomed = std::make_unique<Doomed>(Doomed{folder, std::make_unique<char[]>(name.size() + 1)});
    std::memcpy(doomed->name.get(), name.c_str(), name.size() + 1);
    const std::lock_guard lock(g_records_mutex);
    g_doomed.store(doomed.get());
    records().push_back(std::move(doomed));
}

void keep_on_signal() { g_doomed.store(nullptr); }

HeldSignals::HeldSignals() {
    const sigset_t held = ending_signal_set();
    (void)::pthread_sigmask(SIG_BLOCK, &held, &previous_);
}

HeldSignals::~HeldSignals() {
    if (!kept_) (void)::pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

}  // namespace occrank::cli
