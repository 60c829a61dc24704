#pragma once

#include <cstdint>
#include <string_view>
#include <utility>

#include "core/result.hpp"
#include "platform/terminal.hpp"

// The console's modes for the interface: raw input and output, the terminal's input protocols,
// and the restore after a crash. Created in this order and released in the reverse order.
namespace tui::terminal::mode {

// Bracketed paste on, the kitty keyboard protocol pushed with flag 1 and queried, xterm
// modifyOtherKeys at level 1.
inline constexpr std::string_view enable_sequence = "\033[?2004h\033[>1u\033[?u\033[>4;1m";
// modifyOtherKeys reset, the kitty flags popped, bracketed paste off, the wrap at the screen's
// edge on (a frame turns it off while it writes its redrawn rows), the cursor shown.
inline constexpr std::string_view release_sequence = "\033[>4m\033[<u\033[?2004l\033[?7h\033[?25h";
// After a crash: plain attributes, below everything drawn, then the release sequence.
inline constexpr std::string_view crash_sequence =
    "\033[0m\033[65535B\r\n\033[>4m\033[<u\033[?2004l\033[?7h\033[?25h";

// Before a stop by job control: synchronized output ended (a frame may be half written), plain
// attributes, below everything drawn, then the release sequence.
inline constexpr std::string_view suspend_sequence =
    "\033[?2026l\033[0m\033[65535B\r\n\033[>4m\033[<u\033[?2004l\033[?7h\033[?25h";

// Raw mode; the saved settings come back when it is released.
class RawMode {
  public:
    static core::Result<RawMode> enable();
    const platform::terminal::RawMode& saved() const { return raw_; }

  private:
    explicit RawMode(platform::terminal::RawMode raw) : raw_(std::move(raw)) {}
    platform::terminal::RawMode raw_;
};

// The terminal's input protocols, withdrawn when released (errors then are ignored).
class InputModes {
  public:
    static core::Result<InputModes> enable();
    InputModes(InputModes&& other) noexcept : active_(std::exchange(other.active_, false)) {}
    InputModes& operator=(InputModes&&) = delete;
    ~InputModes();

  private:
    InputModes() = default;
    bool active_ = true;
};

// While installed, a crash on any thread or an end by signal writes `crash_sequence` and restores
// the saved settings, once, before the process ends.
class PanicHook {
  public:
    static PanicHook install(const RawMode& raw);
    PanicHook(PanicHook&& other) noexcept : armed_(std::exchange(other.armed_, false)) {}
    PanicHook& operator=(PanicHook&&) = delete;
    ~PanicHook();

  private:
    PanicHook() = default;
    bool armed_ = true;
};

// While installed, a stop by job control (SIGTSTP) gives the terminal back as on exit
// (`suspend_sequence` and the saved settings) and stops; on continuing, raw mode and the input
// protocols come back, and `continued` changes: the frame is then to be drawn again.
class SuspendHook {
  public:
    static SuspendHook install(const RawMode& raw);
    SuspendHook(SuspendHook&& other) noexcept : armed_(std::exchange(other.armed_, false)) {}
    SuspendHook& operator=(SuspendHook&&) = delete;
    ~SuspendHook();

    static std::uint64_t continued() { return platform::terminal::continued(); }

  private:
    SuspendHook() = default;
    bool armed_ = true;
};

}  // namespace tui::terminal::mode
