#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <new>

#include "platform/signal_hook.hpp"

namespace platform::signal_hook {

namespace {

constexpr std::array crashes{SIGABRT, SIGSEGV, SIGBUS, SIGILL, SIGFPE};
constexpr std::array requests{SIGTERM, SIGHUP, SIGQUIT, SIGINT};
// The other signals whose default action ends the process: those that dump a core may come from
// a fault of the process itself, the others are sent to it.
constexpr std::array other_faults{SIGTRAP, SIGSYS, SIGXCPU};
constexpr std::array other_ends{SIGUSR1,  SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGPWR, SIGIO,
#ifdef SIGSTKFLT
                                SIGSTKFLT
#endif
};

std::array<std::atomic<Action>, 8> actions{};
std::atomic<bool> fired{false};
std::terminate_handler previous_terminate = nullptr;

// A slot is free (0), being filled or emptied (1), or holds a folder (2).
struct Folder {
    std::atomic<int> state{0};
    std::array<char, 4096> path{};
};
std::array<Folder, 8> folders{};

bool dot_or_dots(const char* name) {
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// Removes `name` in the folder `parent`, and below it to `depth` levels, with calls that are safe
// in a signal handler; symbolic links are removed, never followed.
void remove_tree(int parent, const char* name, int depth) noexcept {
    if (::unlinkat(parent, name, 0) == 0 || depth == 0) return;
    int folder = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder < 0) return;
    // Removing entries while reading may skip some: a few passes until the folder goes.
    for (int pass = 0; pass < 4; ++pass) {
        ::lseek(folder, 0, SEEK_SET);
        alignas(struct dirent64) char buffer[2048];
        for (;;) {
            ssize_t read = ::getdents64(folder, buffer, sizeof buffer);
            if (read <= 0) break;
            for (ssize_t at = 0; at < read;) {
                auto* entry = reinterpret_cast<struct dirent64*>(buffer + at);
                at += entry->d_reclen;
                if (!dot_or_dots(entry->d_name)) remove_tree(folder, entry->d_name, depth - 1);
            }
        }
        if (::unlinkat(parent, name, AT_REMOVEDIR) == 0) break;
    }
    ::close(folder);
}

void remove_folders() noexcept {
    // The killed children may still finish a write or two: a second sweep shortly after.
    for (int sweep = 0; sweep < 2; ++sweep) {
        if (sweep > 0) {
            struct timespec pause {
                0, 50'000'000
            };
            ::nanosleep(&pause, nullptr);
        }
        for (auto& folder : folders)
            if (folder.state.load() == 2) remove_tree(AT_FDCWD, folder.path.data(), 64);
    }
}

// Whether this call ran them: they run once, whatever ends the process.
bool run_actions() noexcept {
    if (fired.exchange(true)) return false;
    for (auto& slot : actions)
        if (Action action = slot.load()) action();
    return true;
}

bool requests_end(int signal) {
    return signal == SIGTERM || signal == SIGHUP || signal == SIGINT;
}

void on_signal(int signal) {
    if (run_actions() && requests_end(signal)) remove_folders();
    // SA_RESETHAND has put the default action back; the signal is blocked until we return, so
    // the raised copy ends the process then (a fault instead repeats and ends it the same way).
    ::raise(signal);
}

[[noreturn]] void on_terminate() {
    (void)run_actions();
    if (previous_terminate) previous_terminate();
    std::abort();
}

// Takes over a signal that would end the process by its default action; one that is ignored
// (as `nohup` or a parent may leave it) or that another part handles stays as it is.
void take_default(int signal, const struct sigaction& action) {
    struct sigaction current {};
    if (::sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_DFL &&
        (current.sa_flags & SA_SIGINFO) == 0)
        ::sigaction(signal, &action, nullptr);
}

void install() {
    struct sigaction action {};
    action.sa_handler = on_signal;
    action.sa_flags = SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    // Removing folders needs more stack than a handler's own stack has; a request to end is
    // never the stack running out.
    for (int signal : requests)
        ::sigaction(signal, &action, nullptr);
    for (int signal : other_ends)
        take_default(signal, action);
    for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal)
        take_default(signal, action);
    action.sa_flags |= SA_ONSTACK;
    for (int signal : crashes)
        ::sigaction(signal, &action, nullptr);
    for (int signal : other_faults)
        take_default(signal, action);
    previous_terminate = std::set_terminate(on_terminate);
}

// A thread's stack for the handlers, given back before its memory when the thread ends.
class HandlerStack {
  public:
    HandlerStack() : memory_(new (std::nothrow) char[size]) {
        if (!memory_) return;
        stack_t stack{};
        stack.ss_sp = memory_.get();
        stack.ss_size = size;
        if (::sigaltstack(&stack, nullptr) != 0) memory_.reset();
    }
    HandlerStack(const HandlerStack&) = delete;
    HandlerStack& operator=(const HandlerStack&) = delete;
    ~HandlerStack() {
        if (!memory_) return;
        stack_t stack{};
        stack.ss_flags = SS_DISABLE;
        ::sigaltstack(&stack, nullptr);
    }

  private:
    static constexpr std::size_t size = 64 * 1024;
    std::unique_ptr<char[]> memory_;
};

std::once_flag installed;

}  // namespace

void guard_thread() {
    thread_local HandlerStack stack;
}

void join(Action action) {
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

bool remove_at_end(const std::filesystem::path& folder) {
    const auto& text = folder.native();
    if (text.empty() || text.size() >= Folder{}.path.size() || text.find('\0') != std::string::npos)
        return false;
    for (auto& slot : folders) {
        int free = 0;
        if (!slot.state.compare_exchange_strong(free, 1)) continue;
        std::memcpy(slot.path.data(), text.c_str(), text.size() + 1);
        slot.state.store(2);
        std::call_once(installed, install);
        return true;
    }
    return false;
}

void forget(const std::filesystem::path& folder) {
    for (auto& slot : folders) {
        int held = 2;
        if (!slot.state.compare_exchange_strong(held, 1)) continue;
        if (folder.native() == slot.path.data()) {
            slot.path[0] = '\0';
            slot.state.store(0);
            return;
        }
        slot.state.store(2);
    }
}

}  // namespace platform::signal_hook
