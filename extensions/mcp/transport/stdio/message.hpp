#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include <nlohmann/json.hpp>

#include "core/channel.hpp"
#include "platform/process.hpp"

namespace mcp::transport::stdio {

using Clock = platform::process::Clock;
using Deadline = Clock::time_point;
// Now plus `wait`, kept far below the clock's limit for waits that are practically endless.
Deadline after(std::chrono::nanoseconds wait);

// What became of one write.
using Outcome = std::expected<void, std::error_code>;

// Where a queued message is; the writer and the caller change it only by compare-and-swap.
namespace progress {
inline constexpr std::uint8_t queued = 0;
inline constexpr std::uint8_t writing = 1;
inline constexpr std::uint8_t written = 2;
inline constexpr std::uint8_t abandoned = 3;  // by its caller, before the writer took it
}  // namespace progress

// One line queued for the writer.
struct Message {
    std::optional<core::Sender<Outcome>> done;  // none for messages written in the background
    std::string bytes;                          // compact JSON and a line feed
    Deadline deadline;                          // not written after this
    std::shared_ptr<std::atomic<std::uint8_t>> progress;

    // Fails with std::errc::invalid_argument for a value that cannot be written (invalid UTF-8).
    static std::expected<Message, std::error_code> make(const nlohmann::json& value,
                                                        Deadline deadline);
};

}  // namespace mcp::transport::stdio
