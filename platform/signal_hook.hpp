#pragma once

// The one place where korvel reacts to its own abnormal end: a crash (SIGABRT, SIGSEGV, SIGBUS,
// SIGILL, SIGFPE), `std::terminate`, a request to end (SIGINT, SIGTERM, SIGHUP, SIGQUIT), or any
// other signal whose default action ends the process (SIGUSR1, SIGALRM, SIGXCPU, SIGTRAP, the
// real-time signals and the like; those left ignored or handled elsewhere stay so). The joined
// actions run once, on whichever thread the end happens, and then the signal's default action
// ends the process. Everything that must be undone even then (the console's raw mode, the
// process groups of live children) joins here; nothing else installs handlers for these signals.
#include <filesystem>

namespace platform::signal_hook {

// An action must be async-signal-safe: no allocation, no locks, only calls such as write(2),
// tcsetattr(3) and kill(2) on data that was prepared beforehand.
using Action = void (*)() noexcept;

// Adds an action, installing the handlers on first use. At most eight actions can join.
void join(Action action);

// Gives the calling thread a stack of its own for the handlers, so that a crash by stack overflow
// on it still runs the actions; it is given back when the thread ends. Threads started through
// platform/thread.hpp have one.
void guard_thread();

// A folder removed with everything below it when a request to end (SIGTERM, SIGHUP, SIGINT) ends
// the process, after the joined actions have run (so the children that wrote in it are killed):
// what an ordinary end would have removed. At most eight folders at once, each path shorter than
// 4,096 bytes; returns false for one that does not fit, which is then left to its owner.
bool remove_at_end(const std::filesystem::path& folder);
// Forgets a folder given to `remove_at_end`, as its owner removes it itself.
void forget(const std::filesystem::path& folder);

}  // namespace platform::signal_hook
