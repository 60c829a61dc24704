#pragma once

// Within platform/ only: finding and ending the processes that descend from one, with
// async-signal-safe calls alone (for signal handlers and for forked children of a process with
// threads).

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstddef>

namespace platform::process::descendants {

// A decimal number, for paths built where no allocation may happen; returns the end.
inline char* decimal(char* out, long value) {
    char digits[24];
    int count = 0;
    do {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value > 0);
    while (count > 0)
        *out++ = digits[--count];
    return out;
}

inline char* append(char* out, const char* text) {
    while (*text != '\0')
        *out++ = *text++;
    return out;
}

// The processes found by one walk, in fixed storage, so that a signal handler can keep them.
struct Walk {
    std::array<int, 4096> found{};
    std::size_t count = 0;
    // Processes to leave out, with what they started.
    bool (*skip)(int pid) noexcept = nullptr;

    bool has(int pid) const {
        for (std::size_t i = 0; i < count; ++i)
            if (found[i] == pid) return true;
        return false;
    }

    // Adds the children of `pid` that every thread of it started (or was left as a reaper).
    void add_children_of(int pid) noexcept {
        char path[64];
        *append(decimal(append(path, "/proc/"), pid), "/task") = '\0';
        int tasks = ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (tasks < 0) return;
        alignas(struct dirent64) char entries[2048];
        for (;;) {
            ssize_t got = ::getdents64(tasks, entries, sizeof entries);
            if (got <= 0) break;
            for (ssize_t at = 0; at < got;) {
                auto* entry = reinterpret_cast<struct dirent64*>(entries + at);
                at += entry->d_reclen;
                if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
                char children[96];
                char* tail = append(append(append(children, path), "/"), entry->d_name);
                *append(tail, "/children") = '\0';
                add_listed(children);
            }
        }
        ::close(tasks);
    }

    // Adds the process ids that the file lists, separated by spaces.
    void add_listed(const char* file) noexcept {
        int fd = ::open(file, O_RDONLY | O_CLOEXEC);
        if (fd < 0) return;
        char buffer[4096];
        long pid = 0;
        bool in_number = false;
        for (;;) {
            ssize_t got = ::read(fd, buffer, sizeof buffer);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) break;
            for (ssize_t i = 0; i < got; ++i) {
                if (buffer[i] >= '0' && buffer[i] <= '9') {
                    pid = pid * 10 + (buffer[i] - '0');
                    in_number = true;
                } else if (in_number) {
                    keep(static_cast<int>(pid));
                    pid = 0;
                    in_number = false;
                }
            }
        }
        if (in_number) keep(static_cast<int>(pid));
        ::close(fd);
    }

    void keep(int pid) noexcept {
        if (pid > 0 && count < found.size() && !has(pid) && !(skip && skip(pid)))
            found[count++] = pid;
    }

    // Ends every process below `root`, whatever group or session it moved to. Each is stopped
    // as it is found, so that it starts no more while the walk goes on, then all are killed.
    // Orphans of the killed come over to a reaper a moment later: the walk goes again while it
    // finds processes it had not found before, at most `rounds` times, after `pause` each.
    void kill_below(int root, int rounds, long pause_nanoseconds) noexcept {
        count = 0;
        for (int round = 0; round < rounds; ++round) {
            if (round > 0 && pause_nanoseconds > 0) {
                timespec pause{0, pause_nanoseconds};
                ::nanosleep(&pause, nullptr);
            }
            std::size_t start = count;
            add_children_of(root);
            for (std::size_t i = start; i < count; ++i) {
                ::kill(found[i], SIGSTOP);
                add_children_of(found[i]);
            }
            if (count == start) break;
            for (std::size_t i = start; i < count; ++i)
                ::kill(found[i], SIGKILL);
        }
    }
};

}  // namespace platform::process::descendants
