/*
 * Splits standard input into lines through one buffer and writes to a duplicate of standard output
 * while descriptor 1 leads to standard error. read_line searches the unread part of the buffer and
 * calls fill when it holds no line feed; fill sleeps in poll on standard input and on a pipe.
 * interrupt puts a byte into that pipe and nothing here takes it out, so the channel stays
 * interrupted, though complete lines already buffered are still handed out.
 */
#include "platform/protocol_stdio.hpp"

#include <cerrno>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace platform::protocol_stdio {

namespace {

std::error_code last_error() {
    return {errno, std::generic_category()};
}

constexpr std::size_t chunk = 64 * 1024;

}  // namespace

std::expected<Channel, std::error_code> Channel::open() {
    int wake[2];
    if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) return std::unexpected(last_error());
    // Close-on-exec: children of tools never inherit the protocol's output.
    int output = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    // The duplicate is taken before dup2 replaces descriptor 1, and asking for 3 or higher keeps
    // it off the standard descriptors.
    if (output < 0 || ::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
        // Saved first, because the close calls may overwrite errno.
        auto error = last_error();
        if (output >= 0) ::close(output);
        ::close(wake[0]);
        ::close(wake[1]);
        return std::unexpected(error);
    }
    return Channel(output, wake[0], wake[1]);
}

Channel::Channel(Channel&& other) noexcept
    : output_(other.output_),
      wake_read_(other.wake_read_),
      wake_write_(other.wake_write_),
      buffer_(std::move(other.buffer_)),
      start_(other.start_) {
    // With -1 here the destructor of the moved-from object returns early and leaves descriptor 1
    // and the descriptors to the new owner.
    other.output_ = other.wake_read_ = other.wake_write_ = -1;
}

Channel::~Channel() {
    if (output_ < 0) return;
    ::dup2(output_, STDOUT_FILENO);
    ::close(output_);
    ::close(wake_read_);
    ::close(wake_write_);
}

void Channel::interrupt() {
    // The pipe is non-blocking, so a call on a full pipe returns at once; the bytes already in it
    // keep the read end readable.
    char byte = 1;
    (void)!::write(wake_write_, &byte, 1);
}

std::expected<bool, std::error_code> Channel::fill() {
    if (start_ > 0) {
        buffer_.erase(0, start_);
        start_ = 0;
    }
    auto size = buffer_.size();
    // Room is made first so that read can write in place, and each return cuts the buffer back to
    // what it really holds: with 10 bytes kept and 100 read, 65546 becomes 110.
    buffer_.resize(size + chunk);
    for (;;) {
        pollfd waits[] = {{STDIN_FILENO, POLLIN, 0}, {wake_read_, POLLIN, 0}};
        if (::poll(waits, 2, -1) < 0) {
            if (errno == EINTR) continue;
            auto error = last_error();
            buffer_.resize(size);
            return std::unexpected(error);
        }
        // Checked ahead of standard input, so an interrupt wins even when input is waiting.
        if (waits[1].revents != 0) {
            buffer_.resize(size);
            return std::unexpected(std::make_error_code(std::errc::operation_canceled));
        }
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
            // The line feed does not count: with a limit of 5, "hello" passes and "hello!" is too
            // long.
            if (skipping || end - start_ > limit)
                line.too_long = true;
            else
                line.bytes.assign(buffer_, start_, end + 1 - start_);
            start_ = end + 1;
            return line;
        }
        // Tested before each refill, so an unfinished line never holds more than the limit plus
        // one chunk.
        if (skipping || buffer_.size() - start_ > limit) {
            // Past the limit: what is held goes, the rest of the line is skipped as it comes.
            skipping = true;
            buffer_.clear();
            start_ = 0;
        }
        auto more = fill();
        if (!more) return std::unexpected(more.error());
        if (*more) continue;
        // Input ended inside a skipped line, which is still reported once; the buffer is empty by
        // now, so the next call finds the end.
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
        // A write may take only a part: of 10 bytes with 4 taken, the other 6 go in the next
        // round.
        bytes.remove_prefix(static_cast<std::size_t>(put));
    }
    return {};
}

}  // namespace platform::protocol_stdio
