#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/kept_child.hpp"
#include "platform/process.hpp"

// Pseudo-terminals: the master side held here, a program started on the slave side as the
// leader of its own session and process group, with the slave as its controlling terminal.
namespace platform::pty {

// The master side; closed when destroyed. Reads, writes and resizes may come from different
// threads at once.
class Master {
  public:
    static std::expected<Master, std::error_code> open(std::uint16_t rows, std::uint16_t columns);

    Master(Master&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Master& operator=(Master&&) = delete;
    ~Master();

    using Clock = std::chrono::steady_clock;

    // Blocks until some output is there; 0 once no process holds the slave side any more.
    std::expected<std::size_t, std::error_code> read(std::span<char> buffer);
    // All of `data`, blocking while the terminal's input queue is full.
    std::expected<void, std::error_code> write(std::string_view data);
    // What fits into the terminal's input queue now, without blocking: the bytes written.
    std::expected<std::size_t, std::error_code> write_some(std::string_view data);

    // Which sides are ready: output to read (or its end), room in the input queue.
    struct Ready {
        bool output = false;
        bool input = false;
    };
    // Until a side asked for is ready or `deadline` has passed (then neither is).
    std::expected<Ready, std::error_code> wait(bool output, bool input,
                                               std::optional<Clock::time_point> deadline);
    std::expected<void, std::error_code> resize(std::uint16_t rows, std::uint16_t columns);

  private:
    friend class Child;
    explicit Master(int fd) : fd_(fd) {}
    int fd_ = -1;
};

struct Command {
    std::filesystem::path program;  // an absolute path: no PATH search
    std::vector<std::string> arguments;
    // Changes to the inherited environment, in order: a value sets the variable, none removes
    // it; a later change of a name wins.
    std::vector<std::pair<std::string, std::optional<std::string>>> environment;
    std::filesystem::path directory;
};

// A program started on a terminal, under a keeper (kept_child.hpp) that holds whatever it
// starts, whatever group or session that moves to, until the program's tree is ended.
class Child {
  public:
    // Fails with the error of whatever kept the program from starting (the working directory,
    // the executable), reported from the child through a close-on-exec pipe.
    static std::expected<Child, std::error_code> spawn(const Master& master,
                                                       const Command& command);

    Child(Child&& other) noexcept = default;
    Child& operator=(Child&&) = delete;
    ~Child() = default;  // ends the tree as `end` does, when `end` did not

    // Blocks until the program has ended. It is reaped only by `end`, so that its group stays
    // safe to signal.
    std::expected<void, std::error_code> wait_exited();
    // How the ended program ended; after `wait_exited`.
    std::expected<process::ExitStatus, std::error_code> reap();
    // SIGHUP to the group, as when a terminal window closes; SIGKILL to the group.
    void hang_up();
    void kill();
    // Kills every process left of the program's tree, whatever group or session it moved to,
    // and waits until all are reaped; answers how the program ended. Not while another thread
    // waits in `wait_exited`.
    std::expected<process::ExitStatus, std::error_code> end();

  private:
    explicit Child(process::KeptChild kept) : kept_(std::move(kept)) {}
    process::KeptChild kept_;
};

// "SIGHUP" for SIGHUP; the number for a signal without a name.
std::string signal_name(int signal);

}  // namespace platform::pty
