#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <utility>

#include "platform/signal_hook.hpp"
#include "platform/terminal.hpp"

namespace platform::terminal {

namespace {

int descriptor(Stream stream) {
    switch (stream) {
        case Stream::Input:
            return STDIN_FILENO;
        case Stream::Output:
            return STDOUT_FILENO;
        case Stream::Error:
            return STDERR_FILENO;
    }
    return -1;
}

std::error_code last_error() {
    return {errno, std::generic_category()};
}

// There is one tty, so one saved copy of its settings. It is written only by RawMode::enable
// while no raw mode is active, and read by the restore paths.
termios saved{};
std::atomic<bool> raw_active{false};

// What the crash restore writes, and where; filled before `armed` is set, read only after
// taking it.
std::array<char, 256> restore_bytes{};
std::size_t restore_length = 0;
int restore_fd = STDOUT_FILENO;
std::atomic<bool> armed{false};

// The settings that a prompt's key mode or a secret's echo-off replaced.
struct PromptSaved {
    termios settings{};
    std::atomic<bool> active{false};
};
PromptSaved key_saved;
PromptSaved echo_saved;

void write_all(int fd, const char* data, std::size_t length) noexcept {
    while (length > 0) {
        ssize_t n = ::write(fd, data, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        data += n;
        length -= static_cast<std::size_t>(n);
    }
}

// The one restore of every screen korvel sets up, the interface's and the prompts': the bytes
// that give back the modes it set, then the settings that raw mode, key mode or echo-off
// replaced, each once. Runs inside signal handlers: write(2) and tcsetattr(3) only.
void crash_restore() noexcept {
    int saved_errno = errno;
    if (armed.exchange(false)) write_all(restore_fd, restore_bytes.data(), restore_length);
    if (raw_active.exchange(false)) ::tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    if (echo_saved.active.exchange(false)) ::tcsetattr(STDIN_FILENO, TCSANOW, &echo_saved.settings);
    if (key_saved.active.exchange(false)) ::tcsetattr(STDIN_FILENO, TCSANOW, &key_saved.settings);
    errno = saved_errno;
}

void join_crash_restore() {
    static std::once_flag joined;
    std::call_once(joined, [] { signal_hook::join(crash_restore); });
}

// The suspend's texts and the raw settings it puts back; filled before `suspend_armed` is set.
struct Text {
    std::array<char, 256> bytes{};
    std::size_t length = 0;
    void set(std::string_view text) {
        std::copy(text.begin(), text.end(), bytes.begin());
        length = text.size();
    }
};
Text leave_text, back_text;
termios raw_settings{};
std::atomic<bool> suspend_armed{false};
std::atomic<bool> left{false};  // the terminal was given back for a stop
std::atomic<int> stopping{0};   // stop handlers that have not gone on after their stop yet
std::atomic<std::uint64_t> continue_signals{0};
std::atomic<std::uint64_t> continues{0};

// The parent, process group and session of a process, as /proc/<pid>/stat gives them.
struct Lineage {
    pid_t parent = 0;
    pid_t group = 0;
    pid_t session = 0;
};

// Parses a decimal number at `at`, moving past it; false when there is none.
bool number(const char*& at, const char* end, pid_t& out) noexcept {
    if (at == end || *at < '0' || *at > '9') return false;
    long value = 0;
    for (; at != end && *at >= '0' && *at <= '9'; ++at)
        value = value * 10 + (*at - '0');
    out = static_cast<pid_t>(value);
    return true;
}

// Runs inside a signal handler: open(2), read(2) and close(2) only.
bool lineage(pid_t pid, Lineage& out) noexcept {
    char path[32] = "/proc/";
    char digits[16];
    int count = 0;
    for (pid_t rest = pid; rest > 0 && count < 16; rest /= 10)
        digits[count++] = static_cast<char>('0' + rest % 10);
    std::size_t at = 6;
    while (count > 0)
        path[at++] = digits[--count];
    for (char c : std::string_view("/stat"))
        path[at++] = c;
    path[at] = '\0';
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char buffer[512];
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    ::close(fd);
    if (n <= 0) return false;
    // "pid (name) state parent group session ...": the name may hold anything but ends at the last
    // ")" of the line
    const char* end = buffer + n;
    const char* cursor = end;
    while (cursor != buffer && cursor[-1] != ')')
        --cursor;
    if (cursor == buffer || end - cursor < 3) return false;
    cursor += 2;  // " S", the state
    if (cursor == end || *cursor++ != ' ' || !number(cursor, end, out.parent)) return false;
    if (cursor == end || *cursor++ != ' ' || !number(cursor, end, out.group)) return false;
    return cursor != end && *cursor++ == ' ' && number(cursor, end, out.session);
}

// Whether a stop of this process would be dropped. The kernel drops the stop of an orphaned
// process group (one with no member whose parent is in another group of the same session: korvel
// run by `exec` as the command of a tmux window or of `ssh -t`), and the process would run on
// with the terminal given back. The ancestors within the process group are followed to the
// first one outside it; when that cannot be told, the stop is tried.
bool stop_dropped() noexcept {
    pid_t group = ::getpgrp();
    pid_t session = ::getsid(0);
    pid_t pid = ::getppid();
    for (int step = 0; step < 64 && pid > 0; ++step) {
        Lineage ancestor;
        if (!lineage(pid, ancestor)) return false;
        if (ancestor.session != session) return true;
        if (ancestor.group != group) return false;
        pid = ancestor.parent;
    }
    return false;
}

// Runs inside a signal handler: write(2) and tcsetattr(3) only. Whichever thread comes first
// takes the terminal back, once.
void take_back() noexcept {
    if (!left.exchange(false) || !suspend_armed.load()) return;
    ::tcsetattr(STDIN_FILENO, TCSANOW, &raw_settings);
    write_all(STDOUT_FILENO, back_text.bytes.data(), back_text.length);
    continues.fetch_add(1);
}

void on_stop_request(int) noexcept;

void install_stop_handler() noexcept {
    struct sigaction action {};
    action.sa_handler = on_stop_request;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGTSTP, &action, nullptr);
}

// Runs inside a signal handler: write(2), tcsetattr(3), sigaction(2), pthread_sigmask(3),
// raise(3), and what `stop_dropped` reads.
void on_stop_request(int) noexcept {
    // First of all: a continue that comes after this is looked for below.
    auto seen = continue_signals.load();
    int saved_errno = errno;
    // A stop that would be dropped is ignored: the terminal stays as it is.
    if (stop_dropped()) {
        errno = saved_errno;
        return;
    }
    stopping.fetch_add(1);
    if (suspend_armed.load()) {
        write_all(STDOUT_FILENO, leave_text.bytes.data(), leave_text.length);
        ::tcsetattr(STDIN_FILENO, TCSANOW, &saved);
        left.store(true);
    }
    // The default action stops the process once the signal, raised while this handler blocks
    // it, is unblocked; it goes on from there once continued. A continue that comes before the
    // unblocking drops the stop, as it drops every pending one; one that came before the raise
    // drops it here.
    struct sigaction stop {};
    stop.sa_handler = SIG_DFL;
    sigemptyset(&stop.sa_mask);
    ::sigaction(SIGTSTP, &stop, nullptr);
    ::raise(SIGTSTP);
    if (continue_signals.load() != seen) {
        stop.sa_handler = SIG_IGN;  // discards the pending stop
        ::sigaction(SIGTSTP, &stop, nullptr);
    } else {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGTSTP);
        ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    }
    install_stop_handler();
    stopping.fetch_sub(1);
    // Continued, or the stop did not happen at all: the terminal is korvel's again at once.
    take_back();
    errno = saved_errno;
}

// Runs inside a signal handler: write(2) and tcsetattr(3) only.
void on_continue(int) noexcept {
    // Only what was given back is taken again: the modes pushed once more would stay pushed. A
    // stop handler still at work takes the terminal back itself once it goes on.
    continue_signals.fetch_add(1);
    if (stopping.load() > 0) return;
    int saved_errno = errno;
    take_back();
    errno = saved_errno;
}

}  // namespace

bool is_terminal(Stream stream) {
    return ::isatty(descriptor(stream)) == 1;
}

std::expected<void, std::error_code> write_output(std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(STDOUT_FILENO, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(last_error());
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

std::optional<Size> size(Stream stream) {
    winsize window{};
    if (::ioctl(descriptor(stream), TIOCGWINSZ, &window) != 0 || window.ws_col == 0)
        return std::nullopt;
    return Size{window.ws_col, window.ws_row};
}

void ignore_write_signals() {
    ::signal(SIGPIPE, SIG_IGN);
    ::signal(SIGXFSZ, SIG_IGN);
}

std::expected<Size, std::error_code> console_size() {
    winsize window{};
    if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &window) != 0) return std::unexpected(last_error());
    return Size{window.ws_col, window.ws_row};
}

std::expected<RawMode, std::error_code> RawMode::enable() {
    if (raw_active.load()) std::abort();  // one raw mode at a time: there is one tty
    termios current{};
    if (::tcgetattr(STDIN_FILENO, &current) != 0) return std::unexpected(last_error());
    termios raw = current;
    raw.c_iflag &= ~tcflag_t(ICRNL | INLCR | IGNCR | IXON | IXOFF);
    raw.c_oflag &= ~tcflag_t(OPOST);
    raw.c_lflag &= ~tcflag_t(ICANON | ECHO | ISIG | IEXTEN);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    join_crash_restore();
    saved = current;
    if (::tcsetattr(STDIN_FILENO, TCSANOW, &raw) != 0) {
        auto error = last_error();
        ::tcsetattr(STDIN_FILENO, TCSANOW, &saved);
        return std::unexpected(error);
    }
    raw_active.store(true);
    RawMode mode;
    mode.active_ = true;
    return mode;
}

RawMode::RawMode(RawMode&& other) noexcept : active_(std::exchange(other.active_, false)) {}

RawMode::~RawMode() {
    if (!active_) return;
    ::tcsetattr(STDIN_FILENO, TCSADRAIN, &saved);
    raw_active.store(false);
}

void arm_crash_restore(Stream stream, std::string_view bytes) {
    if (bytes.size() > restore_bytes.size()) std::abort();
    join_crash_restore();
    armed.store(false);
    std::copy(bytes.begin(), bytes.end(), restore_bytes.begin());
    restore_length = bytes.size();
    restore_fd = descriptor(stream);
    armed.store(true);
}

void disarm_crash_restore() {
    armed.store(false);
}

void arm_suspend(const RawMode& raw, std::string_view leave, std::string_view back) {
    if (!raw.active() || leave.size() > Text{}.bytes.size() || back.size() > Text{}.bytes.size())
        std::abort();
    suspend_armed.store(false);
    leave_text.set(leave);
    back_text.set(back);
    ::tcgetattr(STDIN_FILENO, &raw_settings);
    static std::once_flag installed;
    std::call_once(installed, [] {
        install_stop_handler();
        struct sigaction action {};
        action.sa_handler = on_continue;
        action.sa_flags = SA_RESTART;
        sigemptyset(&action.sa_mask);
        ::sigaction(SIGCONT, &action, nullptr);
    });
    suspend_armed.store(true);
}

void disarm_suspend() {
    suspend_armed.store(false);
}

std::uint64_t continued() {
    return continues.load();
}

std::expected<std::shared_ptr<Reader>, std::error_code> Reader::open() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return std::unexpected(last_error());
    return std::shared_ptr<Reader>(new Reader(fds[0], fds[1]));
}

Reader::~Reader() {
    ::close(wake_read_);
    ::close(wake_write_);
}

std::expected<std::size_t, std::error_code> Reader::read(std::span<char> buffer) {
    if (buffer.empty()) return 0;
    for (;;) {
        std::array<pollfd, 2> entries{{{wake_read_, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}}};
        if (::poll(entries.data(), entries.size(), -1) < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(last_error());
        }
        if (entries[0].revents != 0) return 0;  // stopped: what is waiting stays in the tty
        if (entries[1].revents == 0) continue;
        ssize_t n = ::read(STDIN_FILENO, buffer.data(), buffer.size());
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno == EINTR || errno == EAGAIN) continue;
        if (errno == EIO) return 0;
        return std::unexpected(last_error());
    }
}

void Reader::stop() {
    char byte = 0;
    // The pipe is never read, so once one byte is in it every wait ends; a full pipe is as good.
    [[maybe_unused]] auto n = ::write(wake_write_, &byte, 1);
}

namespace {

std::expected<void, std::error_code> replace_settings(PromptSaved& slot, void (*change)(termios&)) {
    if (slot.active.load()) std::abort();  // one at a time: there is one tty
    join_crash_restore();
    termios current{};
    if (::tcgetattr(STDIN_FILENO, &current) != 0) return std::unexpected(last_error());
    termios changed = current;
    change(changed);
    slot.settings = current;
    if (::tcsetattr(STDIN_FILENO, TCSANOW, &changed) != 0) {
        auto error = last_error();
        ::tcsetattr(STDIN_FILENO, TCSANOW, &current);
        return std::unexpected(error);
    }
    slot.active.store(true);
    return {};
}

void put_back(PromptSaved& slot) {
    if (slot.active.exchange(false)) ::tcsetattr(STDIN_FILENO, TCSADRAIN, &slot.settings);
}

}  // namespace

std::expected<KeyMode, std::error_code> KeyMode::enable() {
    auto done = replace_settings(key_saved, [](termios& t) {
        t.c_iflag &= ~tcflag_t(ICRNL | INLCR | IXON);
        t.c_lflag &= ~tcflag_t(ICANON | ECHO | ISIG | IEXTEN);
        t.c_cc[VMIN] = 1;
        t.c_cc[VTIME] = 0;
    });
    if (!done) return std::unexpected(done.error());
    KeyMode mode;
    mode.active_ = true;
    return mode;
}

KeyMode::KeyMode(KeyMode&& other) noexcept : active_(std::exchange(other.active_, false)) {}

KeyMode::~KeyMode() {
    if (active_) put_back(key_saved);
}

std::expected<Echo, std::error_code> Echo::disable() {
    auto done = replace_settings(echo_saved, [](termios& t) {
        t.c_lflag &= ~tcflag_t(ECHO | ISIG);
        t.c_cc[VEOL] = 0x03;
    });
    if (!done) return std::unexpected(done.error());
    Echo echo;
    echo.active_ = true;
    return echo;
}

Echo::Echo(Echo&& other) noexcept : active_(std::exchange(other.active_, false)) {}

Echo::~Echo() {
    if (active_) put_back(echo_saved);
}

std::expected<void, std::error_code> discard_input() {
    if (::tcflush(STDIN_FILENO, TCIFLUSH) != 0) return std::unexpected(last_error());
    return {};
}

std::expected<std::size_t, std::error_code> read_keys(std::span<char> buffer) {
    if (buffer.empty()) return 0;
    pollfd entry{STDIN_FILENO, POLLIN, 0};
    int ready = ::poll(&entry, 1, 100);
    if (ready < 0) {
        if (errno == EINTR) return 0;
        return std::unexpected(last_error());
    }
    if (ready == 0) return 0;
    ssize_t n = ::read(STDIN_FILENO, buffer.data(), buffer.size());
    // The input ended: waiting again would return at once, forever.
    if (n == 0) return std::unexpected(std::make_error_code(std::errc::io_error));
    if (n > 0) return static_cast<std::size_t>(n);
    if (errno == EINTR || errno == EAGAIN) return 0;
    return std::unexpected(last_error());
}

std::optional<Size> tty_size() {
    int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    winsize window{};
    int result = ::ioctl(fd, TIOCGWINSZ, &window);
    ::close(fd);
    if (result != 0 || window.ws_col == 0 || window.ws_row == 0) return std::nullopt;
    return Size{window.ws_col, window.ws_row};
}

}  // namespace platform::terminal
