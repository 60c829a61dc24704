#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

// Standard input and output as a line protocol's channel. While a `Channel` lives, descriptor 1
// points at standard error, so that nothing but the protocol's own lines reaches the real
// standard output, which the channel writes through a private duplicate.
namespace platform::protocol_stdio {

struct Line {
    std::string bytes;      // with its line feed, if it had one; empty when too long
    bool too_long = false;  // the line exceeded the limit and was skipped up to its line feed
};

class Channel {
  public:
    // Takes over standard output; fails when it cannot be duplicated.
    static std::expected<Channel, std::error_code> open();

    Channel(Channel&& other) noexcept;
    Channel& operator=(Channel&&) = delete;
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;
    // Points descriptor 1 back at the real standard output.
    ~Channel();

    // The next line of standard input, of at most `limit` bytes besides its line feed; none at
    // the end of input. Once `interrupt` was called it fails with operation_canceled instead of
    // waiting for more input.
    std::expected<std::optional<Line>, std::error_code> read_line(std::size_t limit);
    // Ends a wait of `read_line`, from any thread.
    void interrupt();
    // All of `bytes` to the real standard output; a reader that went away gives
    // std::errc::broken_pipe.
    std::expected<void, std::error_code> write(std::string_view bytes);

  private:
    Channel(int output, int wake_read, int wake_write)
        : output_(output), wake_read_(wake_read), wake_write_(wake_write) {}
    // Refills `buffer_` from standard input; false at its end.
    std::expected<bool, std::error_code> fill();

    int output_ = -1;
    int wake_read_ = -1;  // readable once `interrupt` was called
    int wake_write_ = -1;
    std::string buffer_;
    std::size_t start_ = 0;  // the unread part of `buffer_` begins here
};

}  // namespace platform::protocol_stdio
