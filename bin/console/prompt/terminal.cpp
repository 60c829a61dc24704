#include "bin/console/prompt/terminal.hpp"

#include <array>
#include <cerrno>
#include <cstdio>
#include <mutex>

namespace korvel::console::prompt::terminal {

Size size() {
    return console::size().value_or(Size{80, 24});
}

std::expected<void, std::error_code> write(std::string_view bytes) {
    static std::mutex lock;
    std::lock_guard guard(lock);
    if (std::fwrite(bytes.data(), 1, bytes.size(), stderr) != bytes.size() ||
        std::fflush(stderr) != 0)
        return std::unexpected(std::error_code(errno ? errno : EIO, std::generic_category()));
    return {};
}

std::expected<Terminal, std::error_code> Terminal::enable() {
    auto measured = terminal::size();
    auto mode = KeyMode::enable();
    if (!mode) return std::unexpected(mode.error());
    Terminal terminal(measured, std::move(*mode));
    auto written = write("\x1b[?25l\x1b[?2004h");
    if (!written) return std::unexpected(written.error());
    return terminal;
}

Terminal::~Terminal() {
    if (!mode_) return;
    (void)write("\x1b[?2004l\x1b[?25h");
}

std::expected<void, std::error_code> Terminal::discard_typed_ahead() {
    decoder_ = {};
    return platform::terminal::discard_input();
}

std::expected<std::vector<tui::event::Event>, std::error_code> Terminal::read() {
    std::array<char, 1024> buffer;
    auto n = read_keys(buffer);
    if (!n) {
        if (n.error() == std::errc::interrupted) return std::vector<tui::event::Event>{};
        return std::unexpected(n.error());
    }
    auto now = std::chrono::steady_clock::now();
    if (*n == 0) {
        if (decoder_.has_pending_escape()) return decoder_.flush_escape();
        if (!decoder_.awaits_pause() || now - last_input_ < tui::event::decoder::open_pause)
            return std::vector<tui::event::Event>{};
        last_input_ = now;  // a further pause is counted from this one
        return decoder_.end_open();
    }
    last_input_ = now;
    return decoder_.feed(std::string_view(buffer.data(), *n));
}

}  // namespace korvel::console::prompt::terminal
