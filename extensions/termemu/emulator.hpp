#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "core/result.hpp"
#include "extensions/termemu/parser.hpp"

namespace platform::pty {
class Master;
class Child;
}  // namespace platform::pty

// An emulated terminal: one program on a pseudo-terminal with an xterm screen of what it draws.
// A "termemu-reader" thread parses its output and writes back the answers to its queries; a
// "termemu-waiter" thread records how it ended. Every change wakes the waiters on one condition.
namespace termemu::emulator {

using Clock = std::chrono::steady_clock;

struct Options {
    std::string command;  // run by `bash -c`
    std::filesystem::path workdir;
    std::map<std::string, std::string> env;
    std::uint16_t rows = 24;
    std::uint16_t columns = 80;
};

struct ExitStatus {
    std::uint32_t code = 0;
    std::optional<std::string> signal;  // "SIGKILL" when a signal ended the program
};
// How the program ended, or the text of a failed wait for it.
using Exit = std::variant<ExitStatus, std::string>;

// Only read or changed under the Shared mutex.
struct State {
    std::unique_ptr<parser::Parser> parser;
    std::optional<Exit> exit;
    Clock::time_point output_at;
    bool closed = false;
    // Answers to the program's queries dropped because it did not read its input.
    std::uint64_t dropped_answers = 0;

    // True for an empty text, else when the text occurs in the visible screen's plain text.
    bool shows(std::string_view text) const;
    nlohmann::json report() const;
};

struct Shared {
    std::mutex mutex;
    std::condition_variable changed;
    State state;
};

struct Writer;
struct Killer;

class Emulator {
  public:
    static core::Result<std::shared_ptr<Emulator>> spawn(const Options& options);
    ~Emulator();  // kills a program that still runs

    const std::string& command() const { return command_; }
    std::unique_lock<std::mutex> lock() const { return std::unique_lock(shared_->mutex); }
    State& state() const { return shared_->state; }
    std::condition_variable& changed() const { return shared_->changed; }

    // All of `bytes`, or "the program is not reading its input" once `deadline` has passed
    // with bytes left (those written stay written); "the call was interrupted" when `interrupt`
    // is set while it waits.
    core::Result<void> write(std::string_view bytes,
                             Clock::time_point deadline = Clock::time_point::max(),
                             const std::atomic<bool>* interrupt = nullptr);
    core::Result<void> resize(std::uint16_t rows, std::uint16_t columns);
    // Until the output has been quiet for `quiet` since the later of the last output and
    // `since`, the output has closed, or `deadline` has come.
    core::Result<void> settle(Clock::time_point since, Clock::duration quiet,
                              Clock::time_point deadline, const std::atomic<bool>& interrupt);
    // Until `check` gives a value; "timed out" at the deadline.
    template <class T>
    core::Result<std::optional<T>> wait(Clock::time_point deadline,
                                        const std::atomic<bool>& interrupt,
                                        const std::function<std::optional<T>(State&)>& check);
    // Asks the program to end: a hang-up first, then a kill.
    void signal();
    // Signals and waits up to `grace` for the exit, twice at most; then ends every process the
    // program started, also those that outlived it, whatever group or session they moved to.
    void terminate(Clock::duration grace);
    // Lets go of the pseudo terminal of a program that has exited once its output has closed,
    // waiting up to `grace` for that, and keeps the screen to read; resizes then change only
    // the screen. Whether it has.
    bool release(Clock::duration grace);

  private:
    Emulator() = default;
    bool wait_slice(std::unique_lock<std::mutex>& lock, Clock::time_point until);

    std::string command_;
    std::shared_ptr<Writer> writer_;
    std::shared_ptr<Shared> shared_;
    std::shared_ptr<platform::pty::Master> master_;
    std::mutex master_mutex_;
    std::mutex send_mutex_;  // one write call at a time
    std::shared_ptr<Killer> killer_;
    bool watched_ = false;  // a thread waits for the program's end
};

inline constexpr std::string_view interrupted = "the call was interrupted";
inline constexpr std::string_view not_reading = "the program is not reading its input";

template <class T>
core::Result<std::optional<T>> Emulator::wait(
    Clock::time_point deadline, const std::atomic<bool>& interrupt,
    const std::function<std::optional<T>(State&)>& check) {
    auto guard = lock();
    for (;;) {
        if (auto value = check(shared_->state)) return value;
        if (interrupt.load()) return core::fail(std::string(interrupted));
        if (Clock::now() >= deadline) return std::optional<T>();  // timed out
        wait_slice(guard, deadline);
    }
}

}  // namespace termemu::emulator
