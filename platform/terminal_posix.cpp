#include <unistd.h>

#include "platform/terminal.hpp"

namespace platform::terminal {

bool is_terminal(Stream stream) {
    switch (stream) {
        case Stream::Input:
            return ::isatty(STDIN_FILENO) == 1;
        case Stream::Output:
            return ::isatty(STDOUT_FILENO) == 1;
        case Stream::Error:
            return ::isatty(STDERR_FILENO) == 1;
    }
    return false;
}

}  // namespace platform::terminal
