#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "signals.hpp"
#include "text.hpp"

namespace occrank::cli {

namespace {

// The handler runs on a thread of its own while the others go on, so names
// are never freed while the program runs, as on POSIX.
std::atomic<const wchar_t*> g_doomed{nullptr};

std::mutex g_names_mutex;
std::vector<std::unique_ptr<wchar_t[]>>& names() {
    static auto* const kept = new std::vector<std::unique_ptr<wchar_t[]>>;
    return *kept;
}

// What HeldSignals holds: the handler waits for it. Never destroyed, since
// a kept hold lasts until the process ends.
std::mutex& hold() {
    static auto* const held = new std::mutex;
    return *held;
}

BOOL WINAPI on_console_event(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) return FALSE;
    {
        // Behind a kept hold this waits until the process has ended with
        // its own status.
        const std::lock_guard lock(hold());
        // The temporary file is open for writing, with deletion shared: it
        // goes when the process ends and its handle closes.
        if (const wchar_t* path = g_doomed.exchange(nullptr)) (void)::DeleteFileW(path);
    }
    // The default handler ends the process as Ctrl-C always does.
    return FALSE;
}

}  // namespace

void handle_interruptions() { (void)::SetConsoleCtrlHandler(on_console_event, TRUE); }

void remove_on_signal(const std::wstring& path) {
    auto name = std::make_unique<wchar_t[]>(path.size() + 1);
    std::memcpy(name.get(), path.c_str(), (path.size() + 1) * sizeof(wchar_t));
    const std::lock_guard lock(g_names_mutex);
    g_doomed.store(name.get());
    names().push_back(std::move(name));
}

void remove_on_signal(const std::string& path) { remove_on_signal(widen(path)); }

void keep_on_signal() { g_doomed.store(nullptr); }

HeldSignals::HeldSignals() { hold().lock(); }

HeldSignals::~HeldSignals() {
    if (!kept_) hold().unlock();
}

}  // namespace occrank::cli
