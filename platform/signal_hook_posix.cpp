#include <signal.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <exception>
#include <mutex>

#include "platform/signal_hook.hpp"

namespace platform::signal_hook {

namespace {

constexpr std::array signals{SIGABRT, SIGSEGV, SIGBUS,  SIGILL, SIGFPE,
                             SIGTERM, SIGHUP,  SIGQUIT, SIGINT};

std::array<std::atomic<Action>, 8> actions{};
std::atomic<bool> fired{false};
std::terminate_handler previous_terminate = nullptr;

void run_actions() noexcept {
    if (fired.exchange(true)) return;
    for (auto& slot : actions)
        if (Action action = slot.load()) action();
}

void on_signal(int signal) {
    run_actions();
    // SA_RESETHAND has put the default action back; the signal is blocked until we return, so
    // the raised copy ends the process then (a fault instead repeats and ends it the same way).
    ::raise(signal);
}

[[noreturn]] void on_terminate() {
    run_actions();
    if (previous_terminate) previous_terminate();
    std::abort();
}

void install() {
    struct sigaction action {};
    action.sa_handler = on_signal;
    action.sa_flags = SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    for (int signal : signals)
        ::sigaction(signal, &action, nullptr);
    previous_terminate = std::set_terminate(on_terminate);
}

}  // namespace

void join(Action action) {
    static std::once_flag installed;
    static std::mutex joining;
    {
        std::lock_guard lock(joining);
        auto free = std::find_if(actions.begin(), actions.end(),
                                 [](const std::atomic<Action>& slot) { return !slot.load(); });
        if (free == actions.end()) std::abort();  // more users than the table was made for
        free->store(action);
    }
    std::call_once(installed, install);
}

}  // namespace platform::signal_hook
