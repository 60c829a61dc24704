#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace platform::process {

using Clock = std::chrono::steady_clock;
using Deadline = Clock::time_point;

// What one standard stream of a child is connected to.
enum class Stdio {
    Inherit,  // the same stream as this process's
    Pipe,     // a pipe whose other end the parent holds
    Null,     // the null device
    Merged,   // for the error stream: the same as the output stream, so both keep their order
};

// A pipe a child gets beside its standard streams.
enum class Extra {
    ChildReads,   // the parent holds the writing end
    ChildWrites,  // the parent holds the reading end
};

// A program name, argument, working directory or environment variable holding a NUL byte is
// refused before anything starts, with an error equal to std::errc::invalid_argument whose
// message names which it is.
struct Command {
    // A program name without "/" is looked up in PATH.
    std::filesystem::path program;
    std::vector<std::string> arguments;  // after the program name
    // Changes to the inherited environment: a value sets the variable, none removes it.
    std::vector<std::pair<std::string, std::optional<std::string>>> environment;
    std::optional<std::filesystem::path> directory;  // the working directory; ours by default
    Stdio input = Stdio::Inherit;
    Stdio output = Stdio::Inherit;
    Stdio error = Stdio::Inherit;
    // False: the child starts with `environment`'s values alone.
    bool inherit_environment = true;
    // Pipes at the child's descriptors 3, 4, … in this order, which nothing else gets; the
    // parent's ends are `Child::extra`.
    std::vector<Extra> extra;
};

// A wake-up that ends the waits of `Pipe::read` and `Pipe::write` from another thread. Once
// signalled it stays signalled.
class Wakeup {
  public:
    static std::expected<Wakeup, std::error_code> make();
    Wakeup(Wakeup&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Wakeup& operator=(Wakeup&&) = delete;
    ~Wakeup();

    void signal() const;
    bool signalled() const;

  private:
    friend class Pipe;
    explicit Wakeup(int fd) : fd_(fd) {}
    int fd_ = -1;
};

// The parent's end of a pipe to or from a child; closed when destroyed.
class Pipe {
  public:
    Pipe(Pipe&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Pipe& operator=(Pipe&& other) noexcept;
    ~Pipe() { close(); }

    // Up to buffer.size() bytes as soon as some are there; 0 at the end of the stream.
    // Fails with std::errc::timed_out when nothing came before `deadline`, and with
    // std::errc::operation_canceled once `wakeup` is signalled.
    std::expected<std::size_t, std::error_code> read(std::span<char> buffer,
                                                     std::optional<Deadline> deadline = {},
                                                     const Wakeup* wakeup = nullptr);
    // All of `data`. Fails with std::errc::broken_pipe (and no SIGPIPE) once the child has
    // closed its end, with std::errc::timed_out when `deadline` passes first, and with
    // std::errc::operation_canceled once `wakeup` is signalled.
    std::expected<void, std::error_code> write(std::string_view data,
                                               std::optional<Deadline> deadline = {},
                                               const Wakeup* wakeup = nullptr);
    void close();
    bool is_open() const { return fd_ >= 0; }

    // Both ends of a new pipe within this process: the reading end, then the writing end.
    static std::expected<std::pair<Pipe, Pipe>, std::error_code> make();

  private:
    friend class Child;
    friend class KeptChild;
    explicit Pipe(int fd) : fd_(fd) {}
    int fd_ = -1;
};

// How a child ended: with an exit code, or killed by a signal.
struct ExitStatus {
    std::optional<int> code;
    std::optional<int> signal;

    bool success() const { return code == 0; }
    friend bool operator==(const ExitStatus&, const ExitStatus&) = default;
};

// "exit status 3" or "signal SIGSEGV".
std::string describe(const ExitStatus& status);
// The signal's name without "SIG" ("TERM"), or none for a number that names no signal.
std::optional<std::string> signal_name(int signal);

// A running child process, leader of a process group of its own (so that killing it reaches
// what it started). Destroying a child that was not waited for kills its group and reaps it.
class Child {
  public:
    static std::expected<Child, std::error_code> spawn(const Command& command);

    Child(Child&& other) noexcept;
    Child& operator=(Child&& other) noexcept;
    ~Child();

    int id() const { return pid_; }

    // The parent's ends of the streams that the command asked to be piped.
    std::optional<Pipe> input;
    std::optional<Pipe> output;
    std::optional<Pipe> error;
    // The parent's ends of the command's extra pipes, in its order.
    std::vector<Pipe> extra;

    // Sends SIGKILL to the child's process group.
    void kill();
    // Sends SIGTERM to the child's process group.
    void terminate();
    // Whether some process of the child's group, a zombie included, still exists.
    bool group_alive() const;
    // Once the child was reaped: reaps the ended processes of its group that were left to this
    // process (see `adopt_orphans`); never the processes of other owners.
    void reap_group();
    // Waits until the child has ended or `deadline` has passed, without reaping it, so that its
    // group stays safe to signal; true once it has ended.
    std::expected<bool, std::error_code> exited(std::optional<Deadline> deadline = {});
    // How the child ended, once it has, without reaping it; none while it runs.
    std::expected<std::optional<ExitStatus>, std::error_code> peek_status();
    // Waits until the child has ended; fails with std::errc::timed_out when `deadline` passes
    // first. Once it has answered, it answers the same status again.
    std::expected<ExitStatus, std::error_code> wait(std::optional<Deadline> deadline = {});

  private:
    explicit Child(int pid) : pid_(pid) {}
    void release();

    int pid_ = -1;
    std::optional<ExitStatus> status_;
};

// Whether some process of the group, a zombie included, still exists.
bool group_alive(int group);

// Runs the program to its end in this process's own group, so that it may read and set up the
// terminal in the foreground (a child in a group of its own is stopped when it reads it). For
// programs the user talks to; its streams should be inherited.
std::expected<ExitStatus, std::error_code> run_attached(const Command& command);

// Starts the program in a session of its own that is left alone when this process ends (see
// `groups`): for the user's own programs, such as the browser that an opener starts, which
// must outlive it. The program is waited for when it ends; its session is remembered while
// its group lives. Fails with std::errc::resource_unavailable_try_again when too many such
// sessions live at once.
std::expected<void, std::error_code> start_apart(const Command& command);

// Makes the processes that children leave behind when they end children of this process rather
// than of init, so that `Child::reap_group` can collect them and a group can be seen to be empty.
// A thread of its own reaps those that end and that nobody waits for, so that none stays a
// zombie.
void adopt_orphans();

// The one registry of live process groups. Every spawned child's group joins it until the child
// is destroyed (or its group was seen empty), and the keeper of a kept child (kept_child.hpp,
// also for pty children) until it is reaped. At exit, and when korvel is ended by a signal (see
// signal_hook.hpp), every registered group is killed, and with them every other descendant of
// this process: those that left a group or a session on purpose (`setsid`), which come back to
// this process as orphans (see `adopt_orphans`).
// Processes in the sessions of `start_apart` and what they started are left alone.
namespace groups {
void add(int group);
void remove(int group);
bool registered(int group);
// Sends SIGKILL to every registered group and every descendant; async-signal-safe.
void kill_all() noexcept;
}  // namespace groups

// The path of the running program's executable.
std::expected<std::filesystem::path, std::error_code> current_executable();

// What the children waited for so far used together: CPU time, and the peak resident memory of
// the largest one. For measuring a child: the difference of the CPU times before and after it.
struct ChildrenUsage {
    std::chrono::microseconds user{0};
    std::chrono::microseconds system{0};
    std::size_t peak_resident = 0;  // bytes
};
ChildrenUsage children_usage();

}  // namespace platform::process
