#include "platform/kept_child.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "platform/descendants_posix.hpp"
#include "platform/keeper_posix.hpp"
#include "platform/poll_timeout_posix.hpp"
#include "platform/proc_file_posix.hpp"

namespace platform::process {

namespace {

using namespace std::chrono_literals;

// What the keeper reports: first the child's id, then how the child ended.
struct Report {
    enum Kind : std::int32_t { Started, Exited, Killed, NotForked };
    std::int32_t kind;
    std::int32_t value;
};

// How long the keeper may take to kill and reap the tree once released, before it is killed
// itself (its orphans then come back to this process).
constexpr auto keeper_limit = 2s;

std::error_code last_error() {
    return {errno, std::system_category()};
}

// ---------------------------------------------------------------------------------------------
// In the keeper: a fork of a process with threads, so only async-signal-safe calls.

// The keeper's walks; its own copy once forked.
descendants::Walk keeper_walk;

void on_child_ended(int) {}

void send(int fd, Report report) noexcept {
    while (::write(fd, &report, sizeof report) < 0 && errno == EINTR) {
    }
}

Report ending_of(const siginfo_t& info) noexcept {
    return {info.si_code == CLD_EXITED ? Report::Exited : Report::Killed, info.si_status};
}

// Reaps the children that have ended, except `child`, which stays a zombie until the end so
// that its group's id stays its own.
void reap_others(int self, int child) noexcept {
    keeper_walk.count = 0;
    keeper_walk.add_children_of(self);
    for (std::size_t i = 0; i < keeper_walk.count; ++i)
        if (keeper_walk.found[i] != child) (void)::waitpid(keeper_walk.found[i], nullptr, WNOHANG);
}

void close_all_but(int one, int other) noexcept {
    int low = std::min(one, other), high = std::max(one, other);
    if (low > 0) ::close_range(0, static_cast<unsigned>(low - 1), 0);
    if (high > low + 1)
        ::close_range(static_cast<unsigned>(low + 1), static_cast<unsigned>(high - 1), 0);
    ::close_range(static_cast<unsigned>(high + 1), ~0U, 0);
}

void default_signals() noexcept {
    struct sigaction standard {};
    standard.sa_handler = SIG_DFL;
    for (int s = 1; s < NSIG; ++s)
        ::sigaction(s, &standard, nullptr);
}

// A number in `base` (up to 16, lower-case digits) at `text`; moves `text` past it.
std::uintptr_t number(const char*& text, const char* end, unsigned base) noexcept {
    std::uintptr_t value = 0;
    for (; text < end; ++text) {
        unsigned digit = *text >= '0' && *text <= '9'   ? static_cast<unsigned>(*text - '0')
                         : *text >= 'a' && *text <= 'f' ? static_cast<unsigned>(*text - 'a' + 10)
                                                        : base;
        if (digit >= base) break;
        value = value * base + digit;
    }
    return value;
}

thread_local char thread_marker;

// What stays around the two places the keeper runs on, its stack and its thread-local storage
// (and with it the stack guard): the kernel may have merged them with the mappings next to them.
constexpr std::uintptr_t kept_window = std::uintptr_t{1} << 20;

// Gives up [start, stop) but for the whole windows around `kept`'s places.
void forget_range(std::uintptr_t start, std::uintptr_t stop,
                  const std::uintptr_t (&kept)[2]) noexcept {
    std::uintptr_t low[2], high[2];
    for (int i = 0; i < 2; ++i) {
        low[i] = (kept[i] - kept_window) & ~(kept_window - 1);
        high[i] = (kept[i] + 2 * kept_window - 1) & ~(kept_window - 1);
    }
    if (low[1] < low[0]) {
        std::swap(low[0], low[1]);
        std::swap(high[0], high[1]);
    }
    std::uintptr_t at = start;
    for (int i = 0; i < 2; ++i) {
        if (high[i] <= at || low[i] >= stop) continue;
        if (low[i] > at) ::madvise(reinterpret_cast<void*>(at), low[i] - at, MADV_DONTNEED);
        at = std::max(at, high[i]);
    }
    if (at < stop) ::madvise(reinterpret_cast<void*>(at), stop - at, MADV_DONTNEED);
}

// One line of /proc/self/maps: "start-end perms offset device inode [name]". A private,
// writable mapping of no file (the heap, malloc's arenas, other threads' stacks) is given up,
// but for what the keeper runs on, unless it is small (what libraries keep beyond their files).
void forget_mapping(const char* line, const char* end) noexcept {
    auto start = number(line, end, 16);
    if (line == end || *line++ != '-') return;
    auto stop = number(line, end, 16);
    char perms[4] = {};
    if (++line + 4 > end) return;
    for (char& perm : perms)
        perm = *line++;
    for (int field = 0; field < 3 && line < end; ++field) {  // offset, device, inode
        while (line < end && *line == ' ')
            ++line;
        const char* at = line;
        while (line < end && *line != ' ')
            ++line;
        if (field == 2 && !(line - at == 1 && *at == '0')) return;  // a file's
    }
    while (line < end && *line == ' ')
        ++line;
    std::string_view name(line, static_cast<std::size_t>(end - line));
    if (!name.empty() && name != "[heap]") return;
    if (perms[0] != 'r' || perms[1] != 'w' || perms[3] != 'p') return;
    if (stop - start < (1u << 20)) return;
    const std::uintptr_t kept[2] = {reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0)),
                                    reinterpret_cast<std::uintptr_t>(&thread_marker)};
    forget_range(start, stop, kept);
}

// The fork left the keeper a copy of this program's memory, shared until one side writes a
// page; a keeper that lives as long as a server would keep every page this program wrote since.
// It gives up what it does not run on, once the child was forked with its own copy.
void forget_memory() noexcept {
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizer's own state lives in such mappings, and the keeper still runs its code.
    return;
#endif
    int fd = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    char buffer[4096];
    std::size_t held = 0;
    for (;;) {
        ssize_t got = ::read(fd, buffer + held, sizeof buffer - held);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        held += static_cast<std::size_t>(got);
        std::size_t line = 0;
        for (std::size_t i = 0; i < held; ++i) {
            if (buffer[i] != '\n') continue;
            forget_mapping(buffer + line, buffer + i);
            line = i + 1;
        }
        std::memmove(buffer, buffer + line, held - line);
        held -= line;
        if (held == sizeof buffer) held = 0;  // no line is this long
    }
    ::close(fd);
}

[[noreturn]] void keep(Keeper::Exec exec, const void* context, int release, int report,
                       int started) noexcept {
    // The handlers copied from this program must not run here.
    default_signals();
    sigset_t all;
    sigfillset(&all);
    ::sigprocmask(SIG_SETMASK, &all, nullptr);
    struct sigaction ended {};
    ended.sa_handler = on_child_ended;
    ended.sa_flags = SA_NOCLDSTOP;
    ::sigaction(SIGCHLD, &ended, nullptr);
    // A group of its own, so that the signals meant for the child or for this program's group
    // miss it; the reaper of all that the child leaves.
    ::setpgid(0, 0);
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    ::prctl(PR_SET_NAME, "korvel-keeper");
    int self = static_cast<int>(::getpid());

    pid_t child = ::_Fork();
    if (child < 0) {
        send(report, {Report::NotForked, errno});
        ::_exit(1);
    }
    if (child == 0) {
        default_signals();
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        int failed = exec(context);
        (void)!::write(started, &failed, sizeof failed);
        ::_exit(127);
    }
    // The memory goes before the start is told, so that the owner never sees it held.
    close_all_but(release, report);
    forget_memory();
    send(report, {Report::Started, static_cast<std::int32_t>(child)});

    // Until released (or until this program is gone, which closes the release pipe too).
    bool reported = false;
    sigset_t waiting;
    sigfillset(&waiting);
    sigdelset(&waiting, SIGCHLD);
    for (;;) {
        siginfo_t info{};
        if (!reported &&
            ::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
            info.si_pid == child) {
            send(report, ending_of(info));
            reported = true;
        }
        reap_others(self, child);
        pollfd entry{release, POLLIN, 0};
        if (::ppoll(&entry, 1, nullptr, &waiting) > 0) break;
    }

    // Nothing of the tree stays: each reaped process may have left orphans, which come here.
    for (;;) {
        keeper_walk.kill_below(self, 64, 0);
        siginfo_t info{};
        if (::waitid(P_ALL, 0, &info, WEXITED) != 0) {
            if (errno == EINTR) continue;
            break;  // no child left
        }
        if (info.si_pid == child && !reported) {
            send(report, ending_of(info));
            reported = true;
        }
    }
    ::_exit(0);
}

// ---------------------------------------------------------------------------------------------

struct Descriptor {
    int fd = -1;
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
    int release() { return std::exchange(fd, -1); }
};

std::expected<void, std::error_code> make_pipe(Descriptor& read, Descriptor& write) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(last_error());
    read.fd = fds[0];
    write.fd = fds[1];
    return {};
}

// The state and the process group in /proc/PID/stat, whose program name may hold any character.
std::optional<std::pair<char, int>> state_and_group(int pid) {
    std::string text = proc::read_whole("/proc/" + std::to_string(pid) + "/stat");
    auto end = text.rfind(')');
    if (end == std::string::npos) return std::nullopt;
    char state = 0;
    int parent = 0, group = 0;
    if (std::sscanf(text.c_str() + end + 1, " %c %d %d", &state, &parent, &group) != 3)
        return std::nullopt;
    return std::pair(state, group);
}

}  // namespace

std::expected<KeptChild, std::error_code> Keeper::start(Exec exec, const void* context) {
    Descriptor release_read, release_write, report_read, report_write, started_read, started_write;
    if (auto made = make_pipe(release_read, release_write); !made)
        return std::unexpected(made.error());
    if (auto made = make_pipe(report_read, report_write); !made)
        return std::unexpected(made.error());
    if (auto made = make_pipe(started_read, started_write); !made)
        return std::unexpected(made.error());

    pid_t keeper = ::_Fork();
    if (keeper < 0) return std::unexpected(last_error());
    if (keeper == 0) keep(exec, context, release_read.fd, report_write.fd, started_write.fd);
    groups::add(keeper);
    ::close(release_read.release());
    ::close(report_write.release());
    ::close(started_write.release());

    KeptChild kept;
    kept.keeper_ = keeper;
    kept.release_ = release_write.release();
    kept.report_ = report_read.release();
    Report first{};
    ssize_t got;
    while ((got = ::read(kept.report_, &first, sizeof first)) < 0 && errno == EINTR) {
    }
    if (got != static_cast<ssize_t>(sizeof first) || first.kind != Report::Started) {
        int failed = got == static_cast<ssize_t>(sizeof first) ? first.value : ECHILD;
        return std::unexpected(std::error_code(failed, std::system_category()));
    }
    kept.pid_ = first.value;
    // Closed by the program's start, or given the errno that kept it from starting.
    int failed = 0;
    while ((got = ::read(started_read.fd, &failed, sizeof failed)) < 0 && errno == EINTR) {
    }
    if (got == static_cast<ssize_t>(sizeof failed))
        return std::unexpected(std::error_code(failed, std::system_category()));
    return kept;
}

KeptChild::KeptChild(KeptChild&& other) noexcept
    : input(std::move(other.input)),
      output(std::move(other.output)),
      error(std::move(other.error)),
      pid_(std::exchange(other.pid_, -1)),
      keeper_(std::exchange(other.keeper_, -1)),
      release_(std::exchange(other.release_, -1)),
      report_(std::exchange(other.report_, -1)),
      status_(std::exchange(other.status_, std::nullopt)) {}

KeptChild& KeptChild::operator=(KeptChild&& other) noexcept {
    if (this != &other) {
        (void)end();
        input = std::move(other.input);
        output = std::move(other.output);
        error = std::move(other.error);
        pid_ = std::exchange(other.pid_, -1);
        keeper_ = std::exchange(other.keeper_, -1);
        release_ = std::exchange(other.release_, -1);
        report_ = std::exchange(other.report_, -1);
        status_ = std::exchange(other.status_, std::nullopt);
    }
    return *this;
}

KeptChild::~KeptChild() {
    (void)end();
}

void KeptChild::terminate() {
    if (pid_ > 0 && keeper_ > 0) ::kill(-pid_, SIGTERM);
}

void KeptChild::kill() {
    if (pid_ > 0 && keeper_ > 0) ::kill(-pid_, SIGKILL);
}

void KeptChild::hang_up() {
    if (pid_ > 0 && keeper_ > 0) ::kill(-pid_, SIGHUP);
}

bool KeptChild::group_running() const {
    if (pid_ <= 0 || keeper_ <= 0) return false;
    descendants::Walk walk;
    walk.add_children_of(keeper_);
    for (std::size_t i = 0; i < walk.count; ++i)
        walk.add_children_of(walk.found[i]);
    for (std::size_t i = 0; i < walk.count; ++i) {
        auto facts = state_and_group(walk.found[i]);
        if (facts && facts->second == pid_ && facts->first != 'Z') return true;
    }
    return false;
}

std::expected<bool, std::error_code> KeptChild::read_report(std::optional<Deadline> deadline) {
    if (report_ < 0) return std::unexpected(std::make_error_code(std::errc::no_child_process));
    for (;;) {
        pollfd entry{report_, POLLIN, 0};
        int ready = ::poll(&entry, 1, poll_timeout(deadline));
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return std::unexpected(last_error());
        if (ready == 0) {
            if (!deadline || Clock::now() >= *deadline) return false;
            continue;  // poll's rounding ended the wait a little early
        }
        break;
    }
    Report report{};
    ssize_t got;
    while ((got = ::read(report_, &report, sizeof report)) < 0 && errno == EINTR) {
    }
    if (got < 0) return std::unexpected(last_error());
    // The keeper ended without a word: it was killed.
    if (got != static_cast<ssize_t>(sizeof report))
        return std::unexpected(std::make_error_code(std::errc::no_child_process));
    if (report.kind == Report::Exited) status_ = ExitStatus{report.value, std::nullopt};
    if (report.kind == Report::Killed) status_ = ExitStatus{std::nullopt, report.value};
    return true;
}

std::expected<bool, std::error_code> KeptChild::exited(std::optional<Deadline> deadline) {
    while (!status_) {
        auto got = read_report(deadline);
        if (!got) return std::unexpected(got.error());
        if (!*got) return false;
    }
    return true;
}

std::expected<ExitStatus, std::error_code> KeptChild::end() {
    if (keeper_ > 0) {
        ::close(std::exchange(release_, -1));
        // The keeper's end closes the report pipe: read to it, the child's end on the way.
        for (auto until = Clock::now() + keeper_limit;;) {
            auto got = read_report(until);
            if (!got) break;
            if (!*got) {
                ::kill(keeper_, SIGKILL);
                break;
            }
        }
        int raw = 0;
        while (::waitpid(keeper_, &raw, 0) < 0 && errno == EINTR) {
        }
        groups::remove(keeper_);
        keeper_ = -1;
        ::close(std::exchange(report_, -1));
    }
    if (status_) return *status_;
    return std::unexpected(std::make_error_code(std::errc::no_child_process));
}

}  // namespace platform::process
