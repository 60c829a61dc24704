#include "providers/common/sse_parser.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "providers/common/text.hpp"

namespace provider_common::http::sse {

namespace {

constexpr std::string_view bom = "\xEF\xBB\xBF";

}  // namespace

void Parser::feed(std::string_view chunk) {
    if (stopped_) return;
    buffer_.append(chunk);
    if (!started_) {
        if (buffer_.size() < bom.size() && bom.starts_with(buffer_)) return;
        started_ = true;
        if (buffer_.starts_with(bom)) buffer_.erase(0, bom.size());
    }
    validate();
}

void Parser::finish() {
    if (stopped_) return;
    started_ = true;
    validate();
    if (stopped_) return;
    if (checked_ < buffer_.size()) {
        stop(ParseFailure::Kind::InvalidUtf8, "the stream ends inside a UTF-8 sequence");
        return;
    }
    stopped_ = true;
}

void Parser::fail(net::http::Failure read) {
    if (stopped_) return;
    std::string description = read.chain();
    stop(ParseFailure::Kind::Read, std::move(description), std::move(read));
}

std::optional<ParseItem> Parser::next() {
    if (queue_.empty()) return std::nullopt;
    ParseItem item = std::move(queue_.front());
    queue_.pop_front();
    return item;
}

void Parser::validate() {
    bool invalid = false;
    while (checked_ < buffer_.size()) {
        if (static_cast<unsigned char>(buffer_[checked_]) < 0x80) {  // ASCII needs no decoding
            ++checked_;
            continue;
        }
        auto step = text::utf8_step(std::string_view(buffer_).substr(checked_));
        if (step.incomplete) break;
        if (!step.valid) {
            invalid = true;
            break;
        }
        checked_ += step.length;
    }
    // Events completed before a bad byte still count.
    take_lines(checked_);
    if (stopped_) return;
    // The first fault in the stream wins, however the reads split it: the unfinished line is
    // measured by its checked bytes alone (those of a character still arriving may yet prove
    // invalid), so it is past the limit only when it is so before the first invalid byte.
    if (checked_ > limit_) {
        stop(ParseFailure::Kind::InvalidLine,
             fmt::format("a line of the stream exceeds {} bytes", limit_));
    } else if (invalid) {
        stop(ParseFailure::Kind::InvalidUtf8, "the stream is not valid UTF-8");
    }
}

void Parser::take_lines(std::size_t end) {
    std::size_t pos = 0;
    while (pos < end && !stopped_) {
        if (after_cr_) {
            after_cr_ = false;
            if (buffer_[pos] == '\n') {
                ++pos;
                continue;
            }
        }
        // A plain scan: find_first_of would call memchr once for every byte.
        // The bytes of an unfinished line were scanned by the reads before.
        std::size_t stop_at = pos == 0 ? std::min(scanned_, end) : pos;
        while (stop_at < end && buffer_[stop_at] != '\n' && buffer_[stop_at] != '\r')
            ++stop_at;
        if (stop_at >= end) {
            scanned_ = end;
            break;
        }
        scanned_ = 0;
        // A whole line is held to the limit as an unfinished one is, however the reads split it.
        if (stop_at - pos > limit_) {
            stop(ParseFailure::Kind::InvalidLine,
                 fmt::format("a line of the stream exceeds {} bytes", limit_));
            return;
        }
        std::size_t next = stop_at + 1;
        if (buffer_[stop_at] == '\r') {
            if (next < end) {
                if (buffer_[next] == '\n') ++next;
            } else {
                after_cr_ = true;  // the LF, if any, has not arrived yet
            }
        }
        line(std::string_view(buffer_).substr(pos, stop_at - pos));
        pos = next;
    }
    if (stopped_) return;
    buffer_.erase(0, pos);
    checked_ -= pos;
    scanned_ = scanned_ >= pos ? scanned_ - pos : 0;
}

void Parser::line(std::string_view text) {
    if (text.empty()) {
        dispatch();
        return;
    }
    if (text.front() == ':') return;  // a comment
    auto colon = text.find(':');
    if (colon == std::string_view::npos) {
        field(text, "");
        return;
    }
    std::string_view value = text.substr(colon + 1);
    if (value.starts_with(' ')) value.remove_prefix(1);
    field(text.substr(0, colon), value);
}

void Parser::field(std::string_view name, std::string_view value) {
    if (name == "event") {
        type_ = value;
    } else if (name == "data") {
        data_.append(value);
        data_.push_back('\n');
        if (data_.size() > limit_)
            stop(ParseFailure::Kind::InvalidLine,
                 fmt::format("an event of the stream exceeds {} bytes", limit_));
    } else if (name == "id") {
        if (value.find('\0') == std::string_view::npos) last_id_ = value;
    } else if (name == "retry") {
        if (value.empty() || value.find_first_not_of("0123456789") != std::string_view::npos)
            return;
        std::uint64_t millis = 0;
        for (char c : value) {
            auto digit = static_cast<std::uint64_t>(c - '0');
            millis = millis > (UINT64_MAX - digit) / 10 ? UINT64_MAX : millis * 10 + digit;
        }
        retry_ = millis;
    }
}

void Parser::dispatch() {
    if (data_.empty()) {
        type_.clear();
        return;
    }
    data_.pop_back();  // the line feed after the last data line
    queue_.push_back(
        Event{type_.empty() ? "message" : std::move(type_), std::move(data_), last_id_});
    data_.clear();
    type_.clear();
}

void Parser::stop(ParseFailure::Kind kind, std::string description,
                  std::optional<net::http::Failure> read) {
    queue_.push_back(std::unexpected(ParseFailure{kind, std::move(description), std::move(read)}));
    stopped_ = true;
    buffer_.clear();
    checked_ = 0;
    data_.clear();
}

}  // namespace provider_common::http::sse
