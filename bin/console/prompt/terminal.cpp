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

namespace {

// The cursor hidden and bracketed paste on, and both undone: by the prompt when it goes, or by
// the crash restore when a signal ends the process meanwhile.
constexpr std::string_view modes_on = "\x1b[?25l\x1b[?2004h";
constexpr std::string_view modes_off = "\x1b[?2004l\x1b[?25h";

}  // namespace

std::expected<Terminal, std::error_code> Terminal::enable() {
    auto measured = terminal::size();
    auto mode = KeyMode::enable();
    if (!mode) return std::unexpected(mode.error());
    Terminal terminal(measured, std::move(*mode));
    platform::terminal::arm_crash_restore(platform::terminal::Stream::Error, modes_off);
    auto written = write(modes_on);
    if (!written) return std::unexpected(written.error());
    return terminal;
}

Terminal::~Terminal() {
    if (!mode_) return;
    (void)write(modes_off);
    platform::terminal::disarm_crash_restore();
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
