/*
 * Builds the one-line messages that go to the writer, and the deadlines they carry.
 */
#include "extensions/mcp/transport/stdio/message.hpp"

#include <algorithm>

namespace mcp::transport::stdio {

Deadline after(std::chrono::nanoseconds wait) {
    // Adding a wait near the maximum to the current time would overflow the time point, so ten
    // years is the most that is added.
    constexpr std::chrono::nanoseconds longest = std::chrono::hours(24 * 365 * 10);
    return Clock::now() + std::min(wait, longest);
}

std::expected<Message, std::error_code> Message::make(const nlohmann::json& value,
                                                      Deadline deadline) {
    Message message;
    try {
        // `dump` without an indent escapes line feeds inside strings, so the one appended below is
        // the only raw one and marks the end of the message.
        message.bytes = value.dump();
    } catch (const nlohmann::json::type_error&) {
        return std::unexpected(std::make_error_code(std::errc::invalid_argument));
    }
    message.bytes.push_back('\n');
    message.deadline = deadline;
    // Shared, because the caller still needs the state after the message itself has moved into the
    // queue.
    message.progress = std::make_shared<std::atomic<std::uint8_t>>(progress::queued);
    return message;
}

}  // namespace mcp::transport::stdio
