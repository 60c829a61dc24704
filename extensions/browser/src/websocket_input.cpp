#include <algorithm>
#include <cstring>

#include "extensions/browser/src/websocket.hpp"

namespace browser::websocket {

namespace {

core::Error io(const std::error_code& error) {
    return core::Error(error.message());
}

}  // namespace

Input::Input(platform::tcp::Connection socket)
    : source_([socket = std::move(socket)](std::span<char> buffer) mutable {
          return socket.read(buffer);
      }) {}

core::Result<bool> Input::fill() {
    auto n = source_(std::span(buffer_));
    if (!n) return std::unexpected(io(n.error()));
    begin_ = 0;
    end_ = *n;
    return *n > 0;
}

core::Result<std::string> Input::line(std::size_t max) {
    std::string line;
    for (;;) {
        if (begin_ == end_ && !TRY(fill())) return line;
        auto start = buffer_.begin() + static_cast<std::ptrdiff_t>(begin_);
        auto stop = buffer_.begin() + static_cast<std::ptrdiff_t>(end_);
        auto feed = std::find(start, stop, '\n');
        bool whole = feed != stop;
        auto taken = static_cast<std::size_t>(feed - start) + (whole ? 1 : 0);
        if (line.size() + taken > max) return core::fail("a handshake response line is too long");
        line.append(buffer_, begin_, taken);
        begin_ += taken;
        if (whole) return line;
    }
}

core::Result<void> Input::exact(char* out, std::size_t n) {
    std::size_t held = std::min(n, end_ - begin_);
    std::memcpy(out, buffer_.data() + begin_, held);
    begin_ += held;
    out += held;
    n -= held;
    // A large rest goes straight into its place; a small one through the buffer.
    while (n >= buffer_.size()) {
        auto got = source_(std::span(out, n));
        if (!got) return std::unexpected(io(got.error()));
        if (*got == 0) return core::fail("unexpected end of stream");
        out += *got;
        n -= *got;
    }
    while (n > 0) {
        if (begin_ == end_ && !TRY(fill())) return core::fail("unexpected end of stream");
        held = std::min(n, end_ - begin_);
        std::memcpy(out, buffer_.data() + begin_, held);
        begin_ += held;
        out += held;
        n -= held;
    }
    return {};
}

}  // namespace browser::websocket
