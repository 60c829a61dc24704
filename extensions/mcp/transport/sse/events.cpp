/*
 * Splits a byte stream into lines and the lines into events, reading more bytes only when no
 * complete line is buffered. `next` drives both steps: it takes lines from `line` and hands each
 * to `feed`, which collects fields until an empty line closes the event. The size limit applies to
 * a single line and again to the joined data.
 */
#include "extensions/mcp/transport/sse/events.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "core/json/utf8.hpp"

namespace mcp::transport::sse {

namespace {

constexpr std::size_t chunk = 8 * 1024;

}  // namespace

std::expected<std::optional<std::string>, ReadFailure> Events::line() {
    // Moves up to the old end of the buffer before each read, so a long line that arrives in many
    // pieces is not scanned again from its start.
    std::size_t searched = offset_;
    for (;;) {
        auto end = buffer_.find('\n', searched);
        // Once the body has ended, leftover bytes without a line feed still count as a last line.
        if (end != std::string::npos || (ended_ && offset_ < buffer_.size())) {
            if (end == std::string::npos) end = buffer_.size();
            // Measured on the whole line, so that where the reads ended does not matter.
            if (end - offset_ > max_event) return std::unexpected(TooLarge{});
            std::string_view text(buffer_.data() + offset_, end - offset_);
            if (text.ends_with('\r')) text.remove_suffix(1);
            std::string decoded = core::json::utf8::lossy(text);
            // An unterminated last line would put `end + 1` past the buffer. With "a\nbc" and
            // `offset_` 2, `end` is 4 and the offset becomes 4, not 5, so the next call finds
            // nothing left.
            offset_ = std::min(end + 1, buffer_.size());
            return decoded;
        }
        if (ended_) return std::nullopt;
        // Stops a body without line feeds from growing the buffer without bound.
        if (buffer_.size() - offset_ > max_event) return std::unexpected(TooLarge{});
        // Taken bytes are dropped only when a read is needed, so many lines in one chunk cost one
        // move instead of one each.
        if (offset_ > 0) {
            buffer_.erase(0, offset_);
            offset_ = 0;
        }
        searched = buffer_.size();
        std::array<char, chunk> bytes;
        auto n = read_(bytes);
        if (!n) return std::unexpected(std::move(n).error());
        if (*n == 0)
            ended_ = true;
        else
            buffer_.append(bytes.data(), *n);
    }
}

std::optional<std::string> Events::feed(const std::string& line) {
    if (line.empty()) {
        // Both fields are reset even when the event is not handed out; otherwise a skipped event's
        // type or data would carry over into the next one.
        std::optional<std::string> data = std::exchange(data_, std::nullopt);
        std::string type = std::exchange(type_, std::string());
        if (data && (type.empty() || type == "message")) return data;
        return std::nullopt;
    }
    if (line.front() == ':') return std::nullopt;
    auto colon = line.find(':');
    std::string_view field(line.data(), colon == std::string::npos ? line.size() : colon);
    std::string_view value;
    if (colon != std::string::npos) {
        value = std::string_view(line).substr(colon + 1);
        // Only one space belongs to the syntax: `data:  x` keeps the second and gives " x".
        if (value.starts_with(' ')) value.remove_prefix(1);
    }
    if (field == "data") {
        // `data: a` followed by `data: b` gives "a\nb". An empty string differs from none: a bare
        // `data` line still makes an event, with empty data.
        if (data_) {
            data_->push_back('\n');
            data_->append(value);
        } else {
            data_ = std::string(value);
        }
    } else if (field == "event") {
        type_ = std::string(value);
    }
    return std::nullopt;
}

// Events without data and those of other types are passed over inside the loop. After the end of
// the body, further calls keep returning none.
std::expected<std::optional<std::string>, ReadFailure> Events::next() {
    for (;;) {
        auto taken = line();
        if (!taken) return std::unexpected(std::move(taken).error());
        // The end of the body ends the event being read.
        if (!*taken) return feed("");
        if (auto data = feed(**taken)) return data;
        // Many lines that each pass the limit in `line` can still add up to more than one event
        // may hold.
        if (data_ && data_->size() > max_event) return std::unexpected(TooLarge{});
    }
}

}  // namespace mcp::transport::sse
