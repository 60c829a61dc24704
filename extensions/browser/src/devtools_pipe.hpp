#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

#include "core/result.hpp"
#include "platform/process.hpp"

// The DevTools pipe: JSON messages, each ended by a NUL byte, on the two pipes that the browser
// gets at its descriptors 3 (it reads) and 4 (it writes). Only korvel and the browser hold them,
// so no other user can reach the browser, as a debugging port would let them.
namespace browser::pipe {

// Larger messages (screenshots and page contents arrive as one) are refused.
inline constexpr std::size_t message_limit = 0x20000000;

// Where a reader's bytes come from: up to `buffer.size()` of them as soon as some arrive, 0 at
// the end of the stream.
using Source =
    std::move_only_function<std::expected<std::size_t, std::error_code>(std::span<char>)>;

// Splits what the browser writes into messages. Its buffer grows only as bytes arrive.
class Reader {
  public:
    explicit Reader(Source source, std::size_t limit = message_limit)
        : source_(std::move(source)), limit_(limit) {}

    // The next whole message without its NUL; none at the end of the stream, where an unended
    // message is dropped. A message longer than the limit fails.
    core::Result<std::optional<std::string>> read();

  private:
    std::string take(std::size_t at);
    void make_room();

    Source source_;
    std::size_t limit_;
    std::string buffer_;
    std::size_t begin_ = 0;    // where the next message starts
    std::size_t scanned_ = 0;  // up to here no NUL after `begin_`
    std::size_t end_ = 0;      // the bytes read so far
};

// Writes messages to the browser.
class Writer {
  public:
    explicit Writer(platform::process::Pipe pipe) : pipe_(std::move(pipe)) {}

    // The text, which holds no NUL (JSON escapes it), and its NUL.
    core::Result<void> send(std::string_view text);
    // The browser reads the end of its commands, and closes.
    void close() { pipe_.close(); }

  private:
    platform::process::Pipe pipe_;
};

}  // namespace browser::pipe
