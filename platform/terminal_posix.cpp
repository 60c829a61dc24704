#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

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

}  // namespace

bool is_terminal(Stream stream) {
    return ::isatty(descriptor(stream)) == 1;
}

std::optional<Size> size(Stream stream) {
    winsize window{};
    if (::ioctl(descriptor(stream), TIOCGWINSZ, &window) != 0 || window.ws_col == 0)
        return std::nullopt;
    return Size{window.ws_col, window.ws_row};
}

void ignore_broken_pipes() {
    ::signal(SIGPIPE, SIG_IGN);
}

}  // namespace platform::terminal
