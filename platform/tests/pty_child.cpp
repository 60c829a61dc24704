/*
 * Opens a pseudo-terminal, sizes it, records its settings and forks a child that runs the given
 * body on the slave side. The parent then talks to the child through the master: writes go in as
 * typed input, and reads append whatever has come out. Output that arrives while waiting for the
 * child's end is set aside in held_, and the next read_until or drain returns it first. The
 * destructor kills and reaps a child that was not waited for.
 */
#include "platform/tests/pty_child.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>

namespace platform::tests {

namespace {

void check(bool ok, const char* what) {
    // The message is built from errno, so the failing call must be the last one before the check.
    if (!ok) throw std::runtime_error(std::string(what) + ": " + std::strerror(errno));
}

}  // namespace

PtyChild::PtyChild(unsigned short columns, unsigned short rows, std::function<int()> body) {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    check(master_ >= 0, "posix_openpt");
    check(::grantpt(master_) == 0 && ::unlockpt(master_) == 0, "grantpt");
    std::array<char, 128> name{};
    check(::ptsname_r(master_, name.data(), name.size()) == 0, "ptsname_r");
    slave_path_ = name.data();
    // While the parent holds this descriptor the terminal keeps an open slave, so the child's exit
    // alone does not make reads of the master fail. Readers therefore stop on silence or on a
    // deadline.
    slave_ = ::open(slave_path_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    check(slave_ >= 0, "open slave");
    resize(columns, rows);
    initial_ = stty("-g");
    // Text still buffered here would be copied into the child by the fork and written a second
    // time by the child's own flush.
    std::fflush(nullptr);
    pid_ = ::fork();
    check(pid_ >= 0, "fork");
    if (pid_ == 0) {
        ::setsid();
        // Opened without O_NOCTTY and after setsid, since only a session leader that has no
        // terminal yet gains one by opening it.
        int tty = ::open(slave_path_.c_str(), O_RDWR);  // becomes the controlling terminal
        if (tty < 0) ::_exit(120);
        ::dup2(tty, 0);
        ::dup2(tty, 1);
        ::dup2(tty, 2);
        // When the open itself returned 0, 1 or 2, closing it would take away a standard stream.
        if (tty > 2) ::close(tty);
        int code = body();
        // _exit skips the parent's inherited exit handlers but also the stdio flush, so the flush
        // is done by hand.
        std::fflush(nullptr);
        ::_exit(code);
    }
}

PtyChild::~PtyChild() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    ::close(slave_);
    ::close(master_);
}

bool PtyChild::read_some(std::string& got, int timeout_ms) {
    pollfd entry{master_, POLLIN, 0};
    if (::poll(&entry, 1, timeout_ms) <= 0) return false;
    std::array<char, 4096> buffer;
    ssize_t n = ::read(master_, buffer.data(), buffer.size());
    if (n <= 0) return false;
    got.append(buffer.data(), static_cast<std::size_t>(n));
    return true;
}

std::string PtyChild::read_until(std::string_view marker, std::chrono::milliseconds timeout) {
    std::string got = std::exchange(held_, {});
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (got.find(marker) == std::string::npos) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // On time-out the text so far is returned without the marker, so callers must look for it
        // themselves.
        if (left.count() <= 0) break;
        pollfd entry{master_, POLLIN, 0};
        if (::poll(&entry, 1, static_cast<int>(left.count())) <= 0) continue;
        if (!read_some(got, 0)) break;
    }
    // Whatever followed the marker in the same read is returned too, not kept for later.
    return got;
}

std::string PtyChild::drain() {
    std::string got = std::exchange(held_, {});
    // The output counts as finished after 50 ms of silence.
    while (read_some(got, 50)) {
    }
    return got;
}

void PtyChild::write(std::string_view bytes) {
    check(::write(master_, bytes.data(), bytes.size()) == ssize_t(bytes.size()), "write");
}

std::string PtyChild::stty(std::string_view option) const {
    std::string command = "stty -F " + slave_path_ + " " + std::string(option);
    FILE* pipe = ::popen(command.c_str(), "r");
    check(pipe != nullptr, "popen");
    std::string out;
    std::array<char, 1024> buffer;
    while (std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe))
        out.append(buffer.data(), n);
    ::pclose(pipe);
    return out;
}

void PtyChild::kill(int signal) {
    ::kill(pid_, signal);
}

ChildEnd PtyChild::wait() {
    int status = 0;
    while (true) {
        pid_t ended = ::waitpid(pid_, &status, WNOHANG);
        check(ended >= 0, "waitpid");
        if (ended == pid_) break;
        // The sleep keeps the loop from spinning when reading fails at once.
        if (!read_some(held_, 20)) ::usleep(1000);
    }
    // The number may be reused once reaped, so the destructor must no longer signal it.
    pid_ = -1;
    if (WIFEXITED(status)) return {WEXITSTATUS(status), 0};
    // An exit with 3 gives {3, 0}, an end by SIGKILL {-1, 9}.
    return {-1, WIFSIGNALED(status) ? WTERMSIG(status) : 0};
}

void PtyChild::resize(unsigned short columns, unsigned short rows) {
    winsize size{};
    size.ws_col = columns;
    size.ws_row = rows;
    check(::ioctl(master_, TIOCSWINSZ, &size) == 0, "TIOCSWINSZ");
}

}  // namespace platform::tests
