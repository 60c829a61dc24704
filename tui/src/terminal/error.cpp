#include "tui/src/terminal/error.hpp"

namespace tui::terminal {

core::Error console_error(std::error_code error) {
    if (error == std::errc::inappropriate_io_control_operation ||
        error == std::errc::bad_file_descriptor)
        return core::Error("the console is unavailable");
    return core::Error(error.message());
}

}  // namespace tui::terminal
