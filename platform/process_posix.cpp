#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/descendants_posix.hpp"
#include "platform/keeper_posix.hpp"
#include "platform/kept_child.hpp"
#include "platform/poll_timeout_posix.hpp"
#include "platform/proc_file_posix.hpp"
#include "platform/process.hpp"
#include "platform/signal_hook.hpp"

extern char** environ;

namespace platform::process {

namespace {

std::error_code last_error() {
    return {errno, std::system_category()};
}
std::error_code error_of(std::errc code) {
    return std::make_error_code(code);
}

// Waits until `fd` reports `events`; false when the deadline passed first. A readable
// `wakeup` descriptor ends the wait with std::errc::operation_canceled.
std::expected<bool, std::error_code> wait_for(int fd, short events,
                                              std::optional<Deadline> deadline, int wakeup = -1) {
    for (;;) {
        pollfd entries[2] = {{fd, events, 0}, {wakeup, POLLIN, 0}};
        int ready = ::poll(entries, wakeup >= 0 ? 2 : 1, poll_timeout(deadline));
        if (ready > 0 && wakeup >= 0 && (entries[1].revents & POLLIN) != 0)
            return std::unexpected(std::make_error_code(std::errc::operation_canceled));
        if (ready > 0) return true;
        if (ready == 0) {
            if (!deadline || Clock::now() >= *deadline) return false;
            continue;  // poll's rounding ended the wait a little early
        }
        if (errno != EINTR) return std::unexpected(last_error());
    }
}

// Keeps a write to a pipe whose reader is gone from raising SIGPIPE: the signal is blocked on
// this thread during the write, and one that the write raised is taken back.
class QuietPipe {
  public:
    QuietPipe() {
        sigemptyset(&pipe_);
        sigaddset(&pipe_, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
        sigset_t pending;
        sigpending(&pending);
        was_pending_ = sigismember(&pending, SIGPIPE) == 1;
    }
    ~QuietPipe() {
        if (broken_ && !was_pending_) {
            timespec none{};
            while (sigtimedwait(&pipe_, nullptr, &none) < 0 && errno == EINTR) {
            }
        }
        pthread_sigmask(SIG_SETMASK, &old_, nullptr);
    }
    void broken() { broken_ = true; }

  private:
    sigset_t pipe_;
    sigset_t old_;
    bool was_pending_ = false;
    bool broken_ = false;
};

// A file descriptor closed when it goes out of scope.
struct Descriptor {
    int fd = -1;
    Descriptor() = default;
    Descriptor(Descriptor&& other) noexcept : fd(std::exchange(other.fd, -1)) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
    int release() { return std::exchange(fd, -1); }
};

struct SpawnSetup {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    SpawnSetup() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attributes);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
};

// The inherited environment (or none) with `changes` applied; the last change of a name wins.
std::vector<std::string> environment_with(
    const std::vector<std::pair<std::string, std::optional<std::string>>>& changes, bool inherit) {
    std::map<std::string_view, const std::optional<std::string>*> last;
    for (const auto& [name, value] : changes)
        last[name] = &value;
    std::vector<std::string> entries;
    for (char** entry = environ; inherit && *entry != nullptr; ++entry) {
        std::string_view text(*entry);
        if (!last.contains(text.substr(0, text.find('=')))) entries.emplace_back(text);
    }
    for (const auto& [name, value] : last)
        if (*value) entries.push_back(std::string(name) + "=" + **value);
    return entries;
}

std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> result;
    result.reserve(texts.size() + 1);
    for (auto& text : texts)
        result.push_back(text.data());
    result.push_back(nullptr);
    return result;
}

// The refusal of a command text holding NUL, which the system would see cut there and so run or
// pass something else: EINVAL, in a category that names the text (never showing it, since
// arguments and variables may hold secrets).
class NulCategory final : public std::error_category {
  public:
    explicit constexpr NulCategory(const char* what) : what_(what) {}
    const char* name() const noexcept override { return "command text"; }
    std::string message(int) const override { return std::string(what_) + " contains a NUL byte"; }
    std::error_condition default_error_condition(int value) const noexcept override {
        return {value, std::generic_category()};
    }

  private:
    const char* what_;
};

std::optional<std::error_code> refuse_nul(const Command& command) {
    static const NulCategory program("the program name"), argument("an argument"),
        directory("the working directory"), environment("an environment variable");
    auto holds = [](std::string_view text) { return text.find('\0') != std::string_view::npos; };
    auto refusal = [](const NulCategory& what) { return std::error_code(EINVAL, what); };
    if (holds(command.program.native())) return refusal(program);
    for (const auto& text : command.arguments)
        if (holds(text)) return refusal(argument);
    if (command.directory && holds(command.directory->native())) return refusal(directory);
    for (const auto& [name, value] : command.environment)
        if (holds(name) || (value && holds(*value))) return refusal(environment);
    return std::nullopt;
}

ExitStatus status_of(int raw) {
    if (WIFEXITED(raw)) return {WEXITSTATUS(raw), std::nullopt};
    return {std::nullopt, WTERMSIG(raw)};
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Wakeup

std::expected<Wakeup, std::error_code> Wakeup::make() {
    int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fd < 0) return std::unexpected(last_error());
    return Wakeup(fd);
}

Wakeup::~Wakeup() {
    if (fd_ >= 0) ::close(fd_);
}

void Wakeup::signal() const {
    std::uint64_t one = 1;
    while (::write(fd_, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

bool Wakeup::signalled() const {
    pollfd entry{fd_, POLLIN, 0};
    return ::poll(&entry, 1, 0) > 0;
}

// ---------------------------------------------------------------------------------------------
// Pipe

Pipe& Pipe::operator=(Pipe&& other) noexcept {
    if (this != &other) {
        close();
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

std::expected<std::pair<Pipe, Pipe>, std::error_code> Pipe::make() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return std::unexpected(last_error());
    return std::pair<Pipe, Pipe>(Pipe(fds[0]), Pipe(fds[1]));
}

void Pipe::close() {
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

std::expected<std::size_t, std::error_code> Pipe::read(std::span<char> buffer,
                                                       std::optional<Deadline> deadline,
                                                       const Wakeup* wakeup) {
    if (fd_ < 0) return std::unexpected(error_of(std::errc::bad_file_descriptor));
    for (;;) {
        ssize_t got = ::read(fd_, buffer.data(), buffer.size());
        if (got >= 0) return static_cast<std::size_t>(got);
        if (errno == EINTR) continue;
        if (errno != EAGAIN) return std::unexpected(last_error());
        auto ready = wait_for(fd_, POLLIN, deadline, wakeup ? wakeup->fd_ : -1);
        if (!ready) return std::unexpected(ready.error());
        if (!*ready) return std::unexpected(error_of(std::errc::timed_out));
    }
}

std::expected<void, std::error_code> Pipe::write(std::string_view data,
                                                 std::optional<Deadline> deadline,
                                                 const Wakeup* wakeup) {
    if (fd_ < 0) return std::unexpected(error_of(std::errc::bad_file_descriptor));
    QuietPipe quiet;
    while (!data.empty()) {
        ssize_t put = ::write(fd_, data.data(), data.size());
        if (put >= 0) {
            data.remove_prefix(static_cast<std::size_t>(put));
            continue;
        }
        if (errno == EINTR) continue;
        if (errno == EPIPE) quiet.broken();
        if (errno != EAGAIN) return std::unexpected(last_error());
        auto ready = wait_for(fd_, POLLOUT, deadline, wakeup ? wakeup->fd_ : -1);
        if (!ready) return std::unexpected(ready.error());
        if (!*ready) return std::unexpected(error_of(std::errc::timed_out));
    }
    return {};
}

// ---------------------------------------------------------------------------------------------
// Child

std::string describe(const ExitStatus& status) {
    if (status.code) return "exit status " + std::to_string(*status.code);
    int signal = status.signal.value_or(0);
    if (const char* name = sigabbrev_np(signal)) return std::string("signal SIG") + name;
    return "signal " + std::to_string(signal);
}

std::optional<std::string> signal_name(int signal) {
    if (const char* name = sigabbrev_np(signal)) return std::string(name);
    return std::nullopt;
}

namespace {

// Where a started program runs: in this process's group, or as the leader of a new group or
// of a new session.
enum class Leads { Nothing, Group, Session };

void set_nonblocking(int fd) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
}

// Starts the program as `leads` says. The parent's ends of the child's pipes are left in
// `parent_ends`, those of its extra pipes in `extra_ends`.
std::expected<pid_t, std::error_code> start(const Command& command, Leads leads,
                                            Descriptor (&parent_ends)[3],
                                            std::vector<Descriptor>& extra_ends) {
    if (auto refused = refuse_nul(command)) return std::unexpected(*refused);
    SpawnSetup setup;
    Descriptor child_ends[3];
    const Stdio modes[3] = {command.input, command.output, command.error};
    for (int stream = 0; stream < 3; ++stream) {
        if (modes[stream] == Stdio::Merged && stream == 2) {
            posix_spawn_file_actions_adddup2(&setup.actions, 1, 2);
        } else if (modes[stream] == Stdio::Pipe) {
            int fds[2];
            if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(last_error());
            bool reads = stream == 0;  // the child reads its input, writes the others
            child_ends[stream].fd = reads ? fds[0] : fds[1];
            parent_ends[stream].fd = reads ? fds[1] : fds[0];
            set_nonblocking(parent_ends[stream].fd);
            posix_spawn_file_actions_adddup2(&setup.actions, child_ends[stream].fd, stream);
        } else if (modes[stream] == Stdio::Null) {
            posix_spawn_file_actions_addopen(&setup.actions, stream, "/dev/null",
                                             stream == 0 ? O_RDONLY : O_WRONLY, 0);
        }
    }
    // The child's ends of the extra pipes are first moved above the descriptors they go to, so
    // that no move overwrites the source of a later one.
    const int first_free = 3 + static_cast<int>(command.extra.size());
    std::vector<Descriptor> extra_child_ends;
    for (std::size_t i = 0; i < command.extra.size(); ++i) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(last_error());
        Descriptor ends[2];
        ends[0].fd = fds[0];
        ends[1].fd = fds[1];
        bool reads = command.extra[i] == Extra::ChildReads;
        Descriptor& child_end = ends[reads ? 0 : 1];
        Descriptor moved;
        moved.fd = ::fcntl(child_end.fd, F_DUPFD_CLOEXEC, first_free);
        if (moved.fd < 0) return std::unexpected(last_error());
        posix_spawn_file_actions_adddup2(&setup.actions, moved.fd, 3 + static_cast<int>(i));
        extra_child_ends.push_back(std::move(moved));
        set_nonblocking(ends[reads ? 1 : 0].fd);
        extra_ends.push_back(std::move(ends[reads ? 1 : 0]));
    }
    if (command.directory)
        posix_spawn_file_actions_addchdir_np(&setup.actions, command.directory->c_str());
    // whatever this process opened without close-on-exec stays out of the child
    posix_spawn_file_actions_addclosefrom_np(&setup.actions, first_free);

    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (leads == Leads::Group) flags |= POSIX_SPAWN_SETPGROUP;
    if (leads == Leads::Session) flags |= POSIX_SPAWN_SETSID;
    posix_spawnattr_setflags(&setup.attributes, flags);
    posix_spawnattr_setpgroup(&setup.attributes, 0);
    posix_spawnattr_setsigmask(&setup.attributes, &none);
    posix_spawnattr_setsigdefault(&setup.attributes, &all);

    std::vector<std::string> arguments{command.program.string()};
    arguments.insert(arguments.end(), command.arguments.begin(), command.arguments.end());
    auto argv = pointers(arguments);
    std::vector<std::string> variables;
    std::vector<char*> envp;
    if (!command.environment.empty() || !command.inherit_environment) {
        variables = environment_with(command.environment, command.inherit_environment);
        envp = pointers(variables);
    }

    pid_t pid = -1;
    int failed = ::posix_spawnp(&pid, command.program.c_str(), &setup.actions, &setup.attributes,
                                argv.data(), envp.empty() ? environ : envp.data());
    if (failed != 0) return std::unexpected(std::error_code(failed, std::system_category()));
    return pid;
}

}  // namespace

std::expected<Child, std::error_code> Child::spawn(const Command& command) {
    Descriptor parent_ends[3];
    std::vector<Descriptor> extra_ends;
    auto started = start(command, Leads::Group, parent_ends, extra_ends);
    if (!started) return std::unexpected(started.error());
    pid_t pid = *started;
    groups::add(pid);
    Child child(pid);
    if (parent_ends[0].fd >= 0) child.input = Pipe(parent_ends[0].release());
    if (parent_ends[1].fd >= 0) child.output = Pipe(parent_ends[1].release());
    if (parent_ends[2].fd >= 0) child.error = Pipe(parent_ends[2].release());
    for (auto& end : extra_ends)
        child.extra.push_back(Pipe(end.release()));
    return child;
}

namespace {

// The program as `execvp` would find it, looked up before a fork where no allocation may happen.
std::expected<std::string, std::error_code> program_path(const std::filesystem::path& program) {
    const auto& name = program.native();
    if (name.find('/') != std::string::npos) return name;
    const char* folders = std::getenv("PATH");
    std::string_view list = folders ? folders : "/bin:/usr/bin";
    for (;;) {
        auto colon = list.find(':');
        auto folder = list.substr(0, colon);
        std::string candidate = std::string(folder.empty() ? "." : folder) + "/" + name;
        struct stat facts {};
        if (::stat(candidate.c_str(), &facts) == 0 && S_ISREG(facts.st_mode) &&
            ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
        if (colon == std::string_view::npos) break;
        list.remove_prefix(colon + 1);
    }
    return std::unexpected(error_of(std::errc::no_such_file_or_directory));
}

// What a kept child does before its program starts, prepared before the fork.
struct PipedStart {
    Stdio modes[3];
    int ends[3];  // the child's ends of its pipes
    const char* directory;
    const char* program;
    char* const* argv;
    char* const* envp;
};

// Puts `fd` at `stream`, open across the exec.
int place(int fd, int stream) noexcept {
    if (fd == stream) return ::fcntl(fd, F_SETFD, 0) == 0 ? 0 : errno;
    return ::dup2(fd, stream) < 0 ? errno : 0;
}

int start_piped(const void* context) noexcept {
    const auto& start = *static_cast<const PipedStart*>(context);
    if (::setpgid(0, 0) != 0) return errno;
    for (int stream = 0; stream < 3; ++stream) {
        int failed = 0;
        if (start.modes[stream] == Stdio::Pipe) {
            failed = place(start.ends[stream], stream);
        } else if (start.modes[stream] == Stdio::Null) {
            int null = ::open("/dev/null", (stream == 0 ? O_RDONLY : O_WRONLY) | O_CLOEXEC);
            failed = null < 0 ? errno : place(null, stream);
        } else if (start.modes[stream] == Stdio::Merged && stream == 2) {
            failed = ::dup2(1, 2) < 0 ? errno : 0;
        }
        if (failed != 0) return failed;
    }
    if (start.directory && ::chdir(start.directory) != 0) return errno;
    // whatever this process opened without close-on-exec stays out of the program
    ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
    ::execve(start.program, start.argv, start.envp);
    return errno;
}

}  // namespace

std::expected<KeptChild, std::error_code> KeptChild::spawn(const Command& command) {
    if (auto refused = refuse_nul(command)) return std::unexpected(*refused);
    if (!command.extra.empty()) return std::unexpected(error_of(std::errc::invalid_argument));
    auto program = program_path(command.program);
    if (!program) return std::unexpected(program.error());
    PipedStart start{{command.input, command.output, command.error},
                     {-1, -1, -1},
                     nullptr,
                     program->c_str(),
                     nullptr,
                     nullptr};
    Descriptor child_ends[3], parent_ends[3];
    for (int stream = 0; stream < 3; ++stream) {
        if (start.modes[stream] != Stdio::Pipe) continue;
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(last_error());
        bool reads = stream == 0;  // the child reads its input, writes the others
        child_ends[stream].fd = reads ? fds[0] : fds[1];
        parent_ends[stream].fd = reads ? fds[1] : fds[0];
        set_nonblocking(parent_ends[stream].fd);
        start.ends[stream] = child_ends[stream].fd;
    }
    std::string directory = command.directory ? command.directory->string() : std::string();
    if (command.directory) start.directory = directory.c_str();
    std::vector<std::string> arguments{command.program.string()};
    arguments.insert(arguments.end(), command.arguments.begin(), command.arguments.end());
    auto argv = pointers(arguments);
    auto variables = environment_with(command.environment, command.inherit_environment);
    auto envp = pointers(variables);
    start.argv = argv.data();
    start.envp = envp.data();

    auto kept = Keeper::start(start_piped, &start);
    if (!kept) return std::unexpected(kept.error());
    if (parent_ends[0].fd >= 0) kept->input = Pipe(parent_ends[0].release());
    if (parent_ends[1].fd >= 0) kept->output = Pipe(parent_ends[1].release());
    if (parent_ends[2].fd >= 0) kept->error = Pipe(parent_ends[2].release());
    return kept;
}

Child::Child(Child&& other) noexcept
    : input(std::move(other.input)),
      output(std::move(other.output)),
      error(std::move(other.error)),
      extra(std::move(other.extra)),
      pid_(std::exchange(other.pid_, -1)),
      status_(std::exchange(other.status_, std::nullopt)) {}

Child& Child::operator=(Child&& other) noexcept {
    if (this != &other) {
        release();
        input = std::move(other.input);
        output = std::move(other.output);
        error = std::move(other.error);
        extra = std::move(other.extra);
        pid_ = std::exchange(other.pid_, -1);
        status_ = std::exchange(other.status_, std::nullopt);
    }
    return *this;
}

Child::~Child() {
    release();
}

void Child::release() {
    if (pid_ > 0 && !status_) {
        kill();
        (void)wait();
        reap_group();
    }
    if (pid_ > 0) groups::remove(pid_);
    pid_ = -1;
    status_.reset();
}

void Child::kill() {
    if (pid_ > 0) ::kill(-pid_, SIGKILL);
}

void Child::terminate() {
    if (pid_ > 0) ::kill(-pid_, SIGTERM);
}

bool Child::group_alive() const {
    return pid_ > 0 && process::group_alive(pid_);
}

bool group_alive(int group) {
    return group > 0 && ::kill(-group, 0) == 0;
}

void Child::reap_group() {
    // Before the leader was reaped, this could reap it and free its id while signals still aim
    // at its group.
    if (pid_ <= 0 || !status_) return;
    for (;;) {
        siginfo_t info{};
        if (::waitid(P_PGID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (info.si_pid == 0) return;
    }
}

std::expected<bool, std::error_code> Child::exited(std::optional<Deadline> deadline) {
    if (status_) return true;
    if (pid_ <= 0) return std::unexpected(error_of(std::errc::no_child_process));
    Descriptor pidfd;
    pidfd.fd = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
    for (;;) {
        siginfo_t info{};
        if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT | WNOHANG) < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(last_error());
        }
        if (info.si_pid == pid_) return true;
        if (deadline && Clock::now() >= *deadline) return false;
        if (pidfd.fd >= 0) {
            auto ready = wait_for(pidfd.fd, POLLIN, deadline);
            if (!ready) return std::unexpected(ready.error());
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
}

std::expected<std::optional<ExitStatus>, std::error_code> Child::peek_status() {
    if (status_) return status_;
    if (pid_ <= 0) return std::unexpected(error_of(std::errc::no_child_process));
    for (;;) {
        siginfo_t info{};
        if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT | WNOHANG) < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(last_error());
        }
        if (info.si_pid != pid_) return std::nullopt;
        if (info.si_code == CLD_EXITED) return ExitStatus{info.si_status, std::nullopt};
        return ExitStatus{std::nullopt, info.si_status};
    }
}

std::expected<ExitStatus, std::error_code> Child::wait(std::optional<Deadline> deadline) {
    if (status_) return *status_;
    if (pid_ <= 0) return std::unexpected(error_of(std::errc::no_child_process));
    int raw = 0;
    if (!deadline) {
        while (::waitpid(pid_, &raw, 0) < 0) {
            if (errno != EINTR) return std::unexpected(last_error());
        }
        status_ = status_of(raw);
        return *status_;
    }
    // A pidfd becomes readable when the child ends; kernels without one are polled.
    Descriptor pidfd;
    pidfd.fd = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
    for (;;) {
        pid_t done = ::waitpid(pid_, &raw, WNOHANG);
        if (done == pid_) break;
        if (done < 0 && errno != EINTR) return std::unexpected(last_error());
        if (Clock::now() >= *deadline) return std::unexpected(error_of(std::errc::timed_out));
        if (pidfd.fd >= 0) {
            auto ready = wait_for(pidfd.fd, POLLIN, deadline);
            if (!ready) return std::unexpected(ready.error());
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    status_ = status_of(raw);
    return *status_;
}

std::expected<ExitStatus, std::error_code> run_attached(const Command& command) {
    Descriptor unused[3];
    std::vector<Descriptor> unused_extra;
    auto started = start(command, Leads::Nothing, unused, unused_extra);
    if (!started) return std::unexpected(started.error());
    int raw = 0;
    while (::waitpid(*started, &raw, 0) < 0) {
        if (errno != EINTR) return std::unexpected(last_error());
    }
    return status_of(raw);
}

namespace {

// The sessions of `start_apart`, in fixed slots so that a signal handler can read them; -1
// marks a slot taken for a start under way.
std::array<std::atomic<int>, 64> apart_sessions{};

bool left_alone(int pid) noexcept {
    int session = static_cast<int>(::getsid(pid));
    if (session <= 0) return false;
    for (const auto& slot : apart_sessions)
        if (slot.load() == session) return true;
    return false;
}

}  // namespace

std::expected<void, std::error_code> start_apart(const Command& command) {
    // A slot is free, or held by a session whose group has ended: its leader has been reaped
    // and nothing of the group is left.
    auto slot = std::find_if(apart_sessions.begin(), apart_sessions.end(), [](auto& slot) {
        int held = slot.load();
        if (held > 0 && process::group_alive(held)) return false;
        return held >= 0 && slot.compare_exchange_strong(held, -1);
    });
    if (slot == apart_sessions.end())
        return std::unexpected(error_of(std::errc::resource_unavailable_try_again));
    Descriptor unused[3];
    std::vector<Descriptor> unused_extra;
    auto started = start(command, Leads::Session, unused, unused_extra);
    slot->store(started ? *started : 0);
    if (!started) return std::unexpected(started.error());
    // Waited for once it ends, so that it leaves no zombie; the browser it started lives on.
    pid_t pid = *started;
    try {
        std::thread([pid] {
            int raw = 0;
            while (::waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
            }
        }).detach();
    } catch (const std::system_error&) {
        // Without a thread the reaper of adopted orphans still collects it.
    }
    return {};
}

namespace {

// The children that ended and that nobody waits for: orphans adopted from the processes this
// one started (a `setsid -f` command, a browser's helpers), which would stay zombies for the
// life of the process. Children that their starters wait for are left alone: those in this
// process's own group (`run_attached`, and forks made elsewhere) and the leaders of the
// registered groups (`Child`, pty children). A group leader not registered is taken only when
// seen again on the next round, since a child is registered a moment after its start.
class Reaper {
  public:
    void round() {
        std::vector<int> seen;
        for (int pid : zombie_children()) {
            auto group = group_of(pid);
            if (!group || *group == ::getpgrp()) continue;
            if (*group == pid) {
                if (groups::registered(pid)) continue;
                seen.push_back(pid);
                if (std::find(last_.begin(), last_.end(), pid) == last_.end()) continue;
            }
            int raw = 0;
            (void)::waitpid(pid, &raw, WNOHANG);
        }
        last_ = std::move(seen);
    }

  private:
    // The children of every thread of this process that have ended and not been reaped.
    static std::vector<int> zombie_children() {
        std::vector<int> zombies;
        std::error_code error;
        for (std::filesystem::directory_iterator task("/proc/self/task", error), end;
             !error && task != end; task.increment(error)) {
            std::ifstream listed(task->path() / "children");
            for (int pid = 0; listed >> pid;)
                if (state_of(pid) == 'Z') zombies.push_back(pid);
        }
        return zombies;
    }
    // The fields of /proc/PID/stat after the program's name, which may hold any character.
    static std::optional<std::string> stat_of(int pid) {
        std::string text = proc::read_whole("/proc/" + std::to_string(pid) + "/stat");
        auto end = text.rfind(')');
        if (end == std::string::npos || end + 2 > text.size()) return std::nullopt;
        return text.substr(end + 2);
    }
    static char state_of(int pid) {
        auto fields = stat_of(pid);
        return fields && !fields->empty() ? fields->front() : '?';
    }
    static std::optional<int> group_of(int pid) {
        auto fields = stat_of(pid);
        if (!fields) return std::nullopt;
        std::istringstream in(*fields);
        char state = 0;
        int parent = 0, group = 0;
        if (!(in >> state >> parent >> group)) return std::nullopt;
        return group;
    }

    std::vector<int> last_;
};

constexpr std::chrono::milliseconds reap_period{250};

}  // namespace

void adopt_orphans() {
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    static std::once_flag started;
    std::call_once(started, [] {
        try {
            std::thread([] {
                Reaper reaper;
                for (;;) {
                    std::this_thread::sleep_for(reap_period);
                    reaper.round();
                }
            }).detach();
        } catch (const std::system_error&) {
            // Without a reaper, the orphans are collected when their groups are.
        }
    });
}

namespace groups {

namespace {

// Fixed slots, so that a signal handler can walk them without locks or allocation.
std::array<std::atomic<int>, 1024> live{};

void kill_at_exit() {
    kill_all();
}

// Ends every process that descends from this one, also those that left its children's groups
// and sessions (`setsid`): what their parents left behind while this process adopts orphans is
// its own child.
void kill_descendants() noexcept {
    static std::atomic<bool> walking{false};
    if (walking.exchange(true)) return;
    static descendants::Walk walk;
    walk.skip = left_alone;
    walk.kill_below(static_cast<int>(::getpid()), 4, 5'000'000);
    walking.store(false);
}

}  // namespace

void add(int group) {
    static std::once_flag hooked;
    std::call_once(hooked, [] {
        signal_hook::join(kill_all);
        std::atexit(kill_at_exit);
    });
    for (auto& slot : live) {
        int free = 0;
        if (slot.compare_exchange_strong(free, group)) return;
    }
    // More live groups than slots: the group is still ended by its owner, only not at a crash.
}

bool registered(int group) {
    return std::any_of(live.begin(), live.end(),
                       [&](const auto& slot) { return slot.load() == group; });
}

void remove(int group) {
    for (auto& slot : live) {
        int expected = group;
        if (slot.compare_exchange_strong(expected, 0)) return;
    }
}

void kill_all() noexcept {
    for (auto& slot : live)
        if (int group = slot.load(); group > 0) ::kill(-group, SIGKILL);
    kill_descendants();
}

}  // namespace groups

std::expected<std::filesystem::path, std::error_code> current_executable() {
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return std::unexpected(error);
    return path;
}

ChildrenUsage children_usage() {
    rusage usage{};
    ::getrusage(RUSAGE_CHILDREN, &usage);
    auto micros = [](const timeval& t) {
        return std::chrono::seconds(t.tv_sec) + std::chrono::microseconds(t.tv_usec);
    };
    return {micros(usage.ru_utime), micros(usage.ru_stime),
            static_cast<std::size_t>(usage.ru_maxrss) * 1024};
}

}  // namespace platform::process
