/*
 * Runs a test's work in a forked child under a changed limit or identity, and mounts small tmpfs
 * file systems. run_limited and run_as differ in the setup they hand to run_child, which applies
 * it in the child, sends the work's text back through a pipe and turns the wait status into a
 * LimitedEnd. The parent drains the pipe before it reaps the child, so text larger than the pipe's
 * buffer does not leave the child blocked.
 */
#include "platform/tests/limited_child.hpp"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include <fmt/format.h>

namespace platform::tests {

namespace {

void send_all(int fd, const std::string& text) {
    std::size_t sent = 0;
    while (sent < text.size()) {
        ssize_t n = ::write(fd, text.data() + sent, text.size() - sent);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        sent += static_cast<std::size_t>(n);
    }
}

// Runs `work` in a forked child after `setup`; the child exits with 4 when `setup` fails.
LimitedEnd run_child(const std::function<bool()>& setup, const std::function<std::string()>& work) {
    int ends[2];
    // Close-on-exec keeps the pipe out of programs that `work` starts; one that held the write end
    // would delay the end of the text.
    if (::pipe2(ends, O_CLOEXEC) != 0) return {};
    pid_t pid = ::fork();
    if (pid < 0) {
        ::close(ends[0]);
        ::close(ends[1]);
        return {};
    }
    if (pid == 0) {
        ::close(ends[0]);
        // The setup runs after the fork, so it binds the child alone. _exit skips the exit
        // handlers and stdio buffers copied from the parent.
        if (!setup()) ::_exit(4);
        int code = 0;
        try {
            send_all(ends[1], work());
        } catch (...) {
            code = 3;
        }
        ::_exit(code);
    }
    ::close(ends[1]);
    LimitedEnd end;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    char buffer[4096];
    while (true) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd wanted{ends[0], POLLIN, 0};
        // Once the minute is over, `ready` becomes 0 without a poll, so a child that keeps writing
        // is killed as well.
        int ready = left.count() > 0 ? ::poll(&wanted, 1, static_cast<int>(left.count())) : 0;
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) {
            ::kill(pid, SIGKILL);
            break;
        }
        ssize_t n = ::read(ends[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        end.output.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(ends[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) end.exit_code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) end.signal = WTERMSIG(status);
    return end;
}

}  // namespace

LimitedEnd run_limited(std::uint64_t file_size_limit, const std::function<std::string()>& work) {
    return run_child(
        [&] {
            rlimit limit{file_size_limit, file_size_limit};
            return ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
        },
        work);
}

LimitedEnd run_as(std::uint32_t uid, std::uint32_t gid, const std::function<std::string()>& work) {
    return run_child(
        [&] {
            // The groups go first: after setresuid has given up root, the process may no longer
            // change them.
            return ::setgroups(0, nullptr) == 0 && ::setresgid(gid, gid, gid) == 0 &&
                   ::setresuid(uid, uid, uid) == 0;
        },
        work);
}

std::expected<void, std::error_code> mount_tmpfs(const std::filesystem::path& folder,
                                                 std::uint64_t bytes) {
    auto options = fmt::format("size={}", bytes);
    if (::mount("tmpfs", folder.c_str(), "tmpfs", 0, options.c_str()) != 0)
        return std::unexpected(std::error_code(errno, std::generic_category()));
    return {};
}

void unmount(const std::filesystem::path& folder) {
    ::umount2(folder.c_str(), MNT_DETACH);
}

}  // namespace platform::tests
