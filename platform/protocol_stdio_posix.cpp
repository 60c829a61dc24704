#include "platform/protocol_stdio.hpp"

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

namespace platform::protocol_stdio {

namespace {

std::error_code last_error() {
    return {errno, std::generic_category()};
}

constexpr std::size_t chunk = 64 * 1024;

}  // namespace

std::expected<Channel, std::error_code> Channel::open() {
    // Close-on-exec: children of tools never inherit the protocol's output.
    int output = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    if (output < 0) return std::unexpected(last_error());
    if (::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
        auto error = last_error();
        ::close(output);
        return std::unexpected(error);
    }
    return Channel(output);
}

Channel::Channel(Channel&& other) noexcept
    : output_(other.output_), buffer_(std::move(other.buffer_)), start_(other.start_) {
    other.output_ = -1;
}

Channel::~Channel() {
    if (output_ < 0) return;
    ::dup2(output_, STDOUT_FILENO);
    ::close(output_);
}

std::expected<bool, std::error_code> Channel::fill() {
    if (start_ > 0) {
        buffer_.erase(0, start_);
        start_ = 0;
    }
    auto size = buffer_.size();
    buffer_.resize(size + chunk);
    for (;;) {
        auto got = ::read(STDIN_FILENO, buffer_.data() + size, chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            auto error = last_error();
            buffer_.resize(size);
            return std::unexpected(error);
        }
        buffer_.resize(size + static_cast<std::size_t>(got));
        return got > 0;
    }
}

std::expected<std::optional<Line>, std::error_code> Channel::read_line(std::size_t limit) {
    bool skipping = false;
    for (;;) {
        auto end = buffer_.find('\n', start_);
        if (end != std::string::npos) {
            Line line;
            if (skipping || end - start_ > limit)
                line.too_long = true;
            else
                line.bytes.assign(buffer_, start_, end + 1 - start_);
            start_ = end + 1;
            return line;
        }
        if (skipping || buffer_.size() - start_ > limit) {
            // Past the limit: what is held goes, the rest of the line is skipped as it comes.
            skipping = true;
            buffer_.clear();
            start_ = 0;
        }
        auto more = fill();
        if (!more) return std::unexpected(more.error());
        if (*more) continue;
        if (skipping) return Line{{}, true};
        if (start_ == buffer_.size()) return std::nullopt;
        Line line{buffer_.substr(start_), false};
        buffer_.clear();
        start_ = 0;
        return line;
    }
}

std::expected<void, std::error_code> Channel::write(std::string_view bytes) {
    while (!bytes.empty()) {
        auto put = ::write(output_, bytes.data(), bytes.size());
        if (put < 0 && errno == EINTR) continue;
        if (put < 0) return std::unexpected(last_error());
        bytes.remove_prefix(static_cast<std::size_t>(put));
    }
    return {};
}

}  // namespace platform::protocol_stdio
