#include "extensions/browser/src/devtools_pipe.hpp"

#include <algorithm>
#include <cstring>

#include "platform/memory.hpp"

namespace browser::pipe {

namespace {

// The buffer's first size; it doubles from there.
constexpr std::size_t first_room = std::size_t{1} << 16;
// Past this, the buffer asks for large pages, and a message that fills it is handed over
// rather than copied: page faults and copies would cost more than the reads.
constexpr std::size_t large = std::size_t{4} << 20;

}  // namespace

core::Result<std::optional<std::string>> Reader::read() {
    for (;;) {
        if (const void* nul = std::memchr(buffer_.data() + scanned_, '\0', end_ - scanned_))
            return take(static_cast<std::size_t>(static_cast<const char*>(nul) - buffer_.data()));
        scanned_ = end_;
        if (end_ - begin_ > limit_) return core::fail("a message of the browser is too large");
        if (end_ == buffer_.size()) make_room();
        auto n = source_(std::span(buffer_.data() + end_, buffer_.size() - end_));
        if (!n) return std::unexpected(core::Error(n.error().message()));
        if (*n == 0) return std::nullopt;
        end_ += *n;
    }
}

std::string Reader::take(std::size_t at) {
    std::string message;
    if (begin_ == 0 && at >= large) {
        std::string rest(buffer_.data() + at + 1, end_ - at - 1);
        message = std::move(buffer_);
        message.resize(at);
        buffer_ = std::move(rest);
        end_ = buffer_.size();
        begin_ = scanned_ = 0;
        return message;
    }
    message.assign(buffer_.data() + begin_, at - begin_);
    begin_ = scanned_ = at + 1;
    if (begin_ == end_) begin_ = scanned_ = end_ = 0;
    return message;
}

void Reader::make_room() {
    if (begin_ > 0) {
        std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
        end_ -= begin_;
        scanned_ -= begin_;
        begin_ = 0;
        if (end_ < buffer_.size()) return;
    }
    // One byte past the limit shows a message that is too long.
    auto size = std::min(std::max(first_room, 2 * buffer_.size()), limit_ + 1);
    std::string grown;
    grown.reserve(size);
    if (size >= large) platform::memory::prefer_large_pages(grown.data(), grown.capacity());
    grown.resize_and_overwrite(size, [&](char* data, std::size_t n) {
        std::memcpy(data, buffer_.data(), end_);
        return n;
    });
    buffer_ = std::move(grown);
}

core::Result<void> Writer::send(std::string_view text) {
    auto written = pipe_.write(text);
    if (written) written = pipe_.write(std::string_view("\0", 1));
    if (!written) return core::fail(written.error().message());
    return {};
}

}  // namespace browser::pipe
