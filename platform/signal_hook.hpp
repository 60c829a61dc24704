#pragma once

// The one place where korvel reacts to its own abnormal end: a crash (SIGABRT, SIGSEGV, SIGBUS,
// SIGILL, SIGFPE), `std::terminate`, or a request to end (SIGINT, SIGTERM, SIGHUP, SIGQUIT). The
// joined actions run once, on whichever thread the end happens, and then the signal's default
// action ends the process. Everything that must be undone even then (the console's raw mode, the
// process groups of live children) joins here; nothing else installs handlers for these signals.
namespace platform::signal_hook {

// An action must be async-signal-safe: no allocation, no locks, only calls such as write(2),
// tcsetattr(3) and kill(2) on data that was prepared beforehand.
using Action = void (*)() noexcept;

// Adds an action, installing the handlers on first use. At most eight actions can join.
void join(Action action);

}  // namespace platform::signal_hook
