/*
 * Opens the master side of a terminal in non-blocking mode and starts programs that have the slave
 * side as their standard streams. Reads and writes try the system call first and go to sleep in
 * wait only when the terminal has nothing to give or no room. For a new program, spawn lays out
 * all strings and pointer arrays in the parent and passes them with the start function to the
 * keeper; what comes back is held by Child, whose other methods forward to it.
 */
#include "platform/pty.hpp"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <map>

#include "platform/keeper_posix.hpp"

extern char** environ;

namespace platform::pty {
namespace {

std::error_code last_error() {
    return std::error_code(errno, std::system_category());
}

// Closes the parent's copy of the slave on every way out of spawn. A copy left open would count as
// a holder of the slave side, and Master::read would not see the end of output.
struct Descriptor {
    int fd = -1;
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
};

// Drops each inherited entry whose name has a change, then appends the names that were given a
// value. With A=1 and B=2 inherited, setting A to 3 and removing B leaves only A=3.
std::vector<std::string> environment_with(
    const std::vector<std::pair<std::string, std::optional<std::string>>>& changes) {
    std::map<std::string_view, const std::optional<std::string>*> last;
    // The map refers into `changes` instead of copying, and overwriting an entry lets the last
    // change of a name win.
    for (const auto& [name, value] : changes)
        last[name] = &value;
    std::vector<std::string> entries;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        std::string_view text(*entry);
        // For an entry without "=", find gives npos and the whole text is taken as the name.
        if (!last.contains(text.substr(0, text.find('=')))) entries.emplace_back(text);
    }
    for (const auto& [name, value] : last)
        if (*value) entries.push_back(std::string(name) + "=" + **value);
    return entries;
}

// The result points into `texts`, which must stay alive and unchanged while the array is used. The
// closing null is how execve finds the end.
std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> result;
    for (auto& text : texts)
        result.push_back(text.data());
    result.push_back(nullptr);
    return result;
}

// What the program does before it starts, prepared before the fork.
struct Start {
    int slave;
    const char* directory;
    const char* program;
    char* const* argv;
    char* const* envp;
};

// In the forked child: only async-signal-safe calls until execve.
int start(const void* context) noexcept {
    const auto& start = *static_cast<const Start*>(context);
    // setsid comes first because only a session leader can take a controlling terminal.
    if (::setsid() < 0 || ::ioctl(start.slave, TIOCSCTTY, 0) < 0) return errno;
    // The copies made by dup2 do not carry close-on-exec, so they stay open across execve although
    // the slave was opened with that flag.
    for (int stream = 0; stream < 3; ++stream)
        if (::dup2(start.slave, stream) < 0) return errno;
    if (::chdir(start.directory) < 0) return errno;
    ::execve(start.program, start.argv, start.envp);
    // Reached only when execve failed, since on success it does not return.
    return errno;
}

}  // namespace

std::expected<Master, std::error_code> Master::open(std::uint16_t rows, std::uint16_t columns) {
    // Non-blocking, so that a write can give up when the program reads nothing; the blocking
    // calls below wait in poll instead.
    int fd = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::unexpected(last_error());
    // Owns the descriptor from here on, so the error returns below close it.
    Master master(fd);
    // The slave stays locked until unlockpt, so this has to happen before spawn opens it.
    if (::grantpt(fd) != 0 || ::unlockpt(fd) != 0) return std::unexpected(last_error());
    if (auto resized = master.resize(rows, columns); !resized)
        return std::unexpected(resized.error());
    return master;
}

Master::~Master() {
    if (fd_ >= 0) ::close(fd_);
}

std::expected<std::size_t, std::error_code> Master::read(std::span<char> buffer) {
    for (;;) {
        auto n = ::read(fd_, buffer.data(), buffer.size());
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno == EINTR) continue;
        if (errno == EIO) return 0;  // every holder of the slave side has closed it
        if (errno != EAGAIN) return std::unexpected(last_error());
        // Nothing to read yet: sleep without a deadline, then let read itself tell output from the
        // end or an error.
        if (auto ready = wait(true, false, std::nullopt); !ready)
            return std::unexpected(ready.error());
    }
}

std::expected<void, std::error_code> Master::write(std::string_view data) {
    while (!data.empty()) {
        // May take a part, or 0 bytes when the queue is full; what is left waits for room and is
        // tried again.
        auto n = write_some(data);
        if (!n) return std::unexpected(n.error());
        data.remove_prefix(*n);
        if (data.empty()) break;
        if (auto ready = wait(false, true, std::nullopt); !ready)
            return std::unexpected(ready.error());
    }
    return {};
}

std::expected<std::size_t, std::error_code> Master::write_some(std::string_view data) {
    for (;;) {
        auto n = ::write(fd_, data.data(), data.size());
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno == EINTR) continue;
        // A full queue is an answer of 0, not an error, which `write` relies on to wait and retry.
        if (errno == EAGAIN) return 0;
        return std::unexpected(last_error());
    }
}

std::expected<Master::Ready, std::error_code> Master::wait(
    bool output, bool input, std::optional<Clock::time_point> deadline) {
    short events = static_cast<short>((output ? POLLIN : 0) | (input ? POLLOUT : 0));
    for (;;) {
        int timeout = -1;
        if (deadline) {
            auto left = *deadline - Clock::now();
            // A deadline already passed returns before poll, so nothing is reported ready even if
            // output is there.
            if (left <= Clock::duration::zero()) return Ready{};
            // rounded up, so that the wait never ends early
            auto millis = std::chrono::ceil<std::chrono::milliseconds>(left).count();
            // With 1.2 ms left, millis is 2. poll takes an int, so a very long wait is cut to
            // INT_MAX milliseconds.
            timeout = static_cast<int>(std::min<decltype(millis)>(millis, INT_MAX));
        }
        pollfd entry{fd_, events, 0};
        int ready = ::poll(&entry, 1, timeout);
        if (ready < 0) {
            // Going round again computes the timeout afresh from the deadline, so signals do not
            // stretch the wait.
            if (errno == EINTR) continue;
            return std::unexpected(last_error());
        }
        if (ready == 0) {
            // A wait that was cut short can run out before the deadline; the loop then polls for
            // the rest.
            if (!deadline || Clock::now() >= *deadline) return Ready{};
            continue;
        }
        // A hang-up or an error is answered by the next read or write.
        bool ended = (entry.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
        // poll reports a hang-up or error unasked, but it marks only the sides the caller asked
        // for: a hang-up while waiting for output alone gives output true and input false.
        return Ready{output && ((entry.revents & POLLIN) != 0 || ended),
                     input && ((entry.revents & POLLOUT) != 0 || ended)};
    }
}

std::expected<void, std::error_code> Master::resize(std::uint16_t rows, std::uint16_t columns) {
    struct winsize size {};
    size.ws_row = rows;
    size.ws_col = columns;
    // When the size changes, the kernel sends SIGWINCH to the terminal's foreground process group,
    // which is how a running program learns of it.
    if (::ioctl(fd_, TIOCSWINSZ, &size) != 0) return std::unexpected(last_error());
    return {};
}

std::expected<Child, std::error_code> Child::spawn(const Master& master, const Command& command) {
    char name[128];
    // This form fills a local buffer, where ptsname would share a static one between threads.
    if (::ptsname_r(master.fd_, name, sizeof name) != 0) return std::unexpected(last_error());
    // O_NOCTTY keeps the slave from becoming this process's own controlling terminal; the child
    // claims it in `start`.
    Descriptor slave{::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC)};
    if (slave.fd < 0) return std::unexpected(last_error());

    // The program's path goes in as argv[0], so the command's arguments begin at argv[1].
    std::vector<std::string> arguments{command.program.string()};
    arguments.insert(arguments.end(), command.arguments.begin(), command.arguments.end());
    auto argv = pointers(arguments);
    auto variables = environment_with(command.environment);
    auto envp = pointers(variables);
    std::string directory = command.directory.string();
    std::string program = command.program.string();
    // Only borrows: the strings, arrays and descriptor belong to locals here, which live until
    // Keeper::start has returned.
    Start starting{slave.fd, directory.c_str(), program.c_str(), argv.data(), envp.data()};
    auto kept = process::Keeper::start(start, &starting);
    if (!kept) return std::unexpected(kept.error());
    return Child(std::move(*kept));
}

std::expected<void, std::error_code> Child::wait_exited() {
    auto ended = kept_.exited();
    if (!ended) return std::unexpected(ended.error());
    return {};
}

std::expected<process::ExitStatus, std::error_code> Child::reap() {
    if (auto status = kept_.status()) return *status;
    return std::unexpected(std::make_error_code(std::errc::no_child_process));
}

std::expected<process::ExitStatus, std::error_code> Child::end() {
    return kept_.end();
}

void Child::hang_up() {
    kept_.hang_up();
}

void Child::kill() {
    kept_.kill();
}

std::string signal_name(int signal) {
    // The library gives the name without its prefix, "HUP" for SIGHUP, and null where it knows
    // none, which leads to the plain number.
    if (const char* name = ::sigabbrev_np(signal)) return std::string("SIG") + name;
    return std::to_string(signal);
}

}  // namespace platform::pty
