#pragma once

// Within platform/ only: reading a file of /proc whole.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace platform::proc {

// The file's text, or what was read of it before its process ended (a read then fails with
// ESRCH, where a stream's buffer would throw); empty when it cannot be opened.
inline std::string read_whole(const std::string& path) {
    std::string text;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return text;
    char buffer[4096];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return text;
}

}  // namespace platform::proc
