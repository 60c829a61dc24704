#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <system_error>

namespace platform::terminal {

enum class Stream { Input, Output, Error };

// Whether the standard stream is attached to a terminal.
bool is_terminal(Stream stream);

struct Size {
    unsigned columns = 0;
    unsigned rows = 0;
};

// The window size of the terminal that the stream is attached to; none without one.
std::optional<Size> size(Stream stream);

// Writes all of `bytes` to standard output, resuming after partial writes and interruptions.
std::expected<void, std::error_code> write_output(std::string_view bytes);

// Writes to a pipe or socket whose reader is gone fail with EPIPE, and writes past the file-size
// limit with EFBIG, instead of ending the process (SIGPIPE and SIGXFSZ are ignored; children get
// every signal's default back when they are started).
void ignore_write_signals();

// The console: the one terminal on standard input and output. Failures for want of a terminal
// are std::errc::inappropriate_io_control_operation (ENOTTY).

// The window size as the terminal reports it for standard output, zeros included.
std::expected<Size, std::error_code> console_size();

// Raw mode of the console: no line editing, echo, signal keys, flow control, input CR/NL
// translation or output processing; reads return after one byte. Every other setting stays.
// Restoring puts back the settings saved when raw mode began.
class RawMode {
  public:
    static std::expected<RawMode, std::error_code> enable();
    RawMode(RawMode&& other) noexcept;
    RawMode& operator=(RawMode&&) = delete;
    ~RawMode();

    bool active() const { return active_; }

  private:
    RawMode() = default;
    bool active_ = false;
};

// One restore for every screen korvel sets up: a crash or an end by signal (see
// platform/signal_hook.hpp) puts back the settings that raw mode, key mode or echo-off replaced,
// once, and while armed it first writes `bytes` (at most 256) to `stream`, once: what gives back
// every mode the screen set (the cursor, bracketed paste, keyboard protocols, mouse reporting).
// Arming again replaces the bytes.
void arm_crash_restore(Stream stream, std::string_view bytes);
void disarm_crash_restore();

// While armed, a request to stop (SIGTSTP: job control, a terminal multiplexer) writes `leave` to
// standard output, restores the settings that raw mode saved and stops the process. When the
// process continues (SIGCONT) after such a stop while armed, raw mode comes back, `back` is
// written, and `continued` counts one more. Arming needs raw mode; each text holds at most 256
// bytes.
void arm_suspend(const RawMode& raw, std::string_view leave, std::string_view back);
void disarm_suspend();
// How often the process has continued while suspend was armed.
std::uint64_t continued();

// Reads console input from standard input. `stop`, from any thread, ends a waiting `read` at
// once and every later one; bytes not yet read stay in the terminal.
class Reader {
  public:
    static std::expected<std::shared_ptr<Reader>, std::error_code> open();
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;
    ~Reader();

    // At least one byte as soon as some are there (interrupted waits are resumed); 0 when the
    // input has ended (end of file or EIO) or the reader was stopped.
    std::expected<std::size_t, std::error_code> read(std::span<char> buffer);
    void stop();

  private:
    Reader(int wake_read, int wake_write) : wake_read_(wake_read), wake_write_(wake_write) {}
    int wake_read_;
    int wake_write_;
};

// Key-by-key input on standard input for the console prompts: no line editing, echo, signal
// keys, flow control or input CR/NL translation; reads return after one byte. Output processing
// stays on, so prompt rows may be joined by "\n". Restores the previous settings when it goes.
class KeyMode {
  public:
    static std::expected<KeyMode, std::error_code> enable();
    KeyMode(KeyMode&& other) noexcept;
    KeyMode& operator=(KeyMode&&) = delete;
    ~KeyMode();

  private:
    KeyMode() = default;
    bool active_ = false;
};

// Echo off on standard input for typing a secret; line editing stays, and Ctrl+C ends the line
// with the byte 0x03 instead of a signal. Restores the previous settings when it goes.
class Echo {
  public:
    static std::expected<Echo, std::error_code> disable();
    Echo(Echo&& other) noexcept;
    Echo& operator=(Echo&&) = delete;
    ~Echo();

  private:
    Echo() = default;
    bool active_ = false;
};

// Drops what the terminal on standard input received and nobody read yet (keys typed ahead), as
// password prompts do before they ask.
std::expected<void, std::error_code> discard_input();

// Waits up to 100 ms for input on standard input, then reads once: the bytes read, 0 when
// nothing came in time; the end of the input is an EIO error.
std::expected<std::size_t, std::error_code> read_keys(std::span<char> buffer);

// The window size of the controlling terminal (/dev/tty), whatever the standard streams are;
// none when there is none or it reports a zero.
std::optional<Size> tty_size();

}  // namespace platform::terminal
