#pragma once

#include <chrono>
#include <expected>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

#include "bin/console/console.hpp"
#include "tui/src/event/decoder.hpp"

namespace korvel::console::prompt::terminal {

using Size = platform::terminal::Size;

// The console size, or 80 by 24 when it cannot be read.
Size size();

// All of the bytes to standard error, under one lock, flushed.
std::expected<void, std::error_code> write(std::string_view bytes);

// A prompt's hold on the console: key-by-key input, the cursor hidden and bracketed paste on,
// all undone when it goes.
class Terminal {
  public:
    static std::expected<Terminal, std::error_code> enable();
    Terminal(Terminal&& other) noexcept
        : decoder_(std::move(other.decoder_)),
          last_input_(other.last_input_),
          size_(other.size_),
          mode_(std::move(other.mode_)) {
        other.mode_.reset();
    }
    Terminal& operator=(Terminal&&) = delete;
    ~Terminal();

    // The events of one read that waits at most 100 ms (possibly none); a lone Esc is reported
    // once nothing followed it within that time, and an open paste or control string is taken as
    // ended once nothing followed it within the decoder's pause.
    std::expected<std::vector<tui::event::Event>, std::error_code> read();

    Size size() const { return size_; }

    // Drops the input that came before now, read or not: keys typed ahead of a question must not
    // answer it.
    std::expected<void, std::error_code> discard_typed_ahead();

  private:
    Terminal(Size size, KeyMode mode) : size_(size), mode_(std::move(mode)) {}
    tui::event::decoder::Decoder decoder_;
    std::chrono::steady_clock::time_point last_input_ = std::chrono::steady_clock::now();
    Size size_;
    std::optional<KeyMode> mode_;
};

}  // namespace korvel::console::prompt::terminal
