#pragma once

#include <optional>
#include <string>
#include <thread>

#include "bin/console/style.hpp"
#include "core/channel.hpp"

namespace korvel::console::prompt::spinner {

// The frames of every spinner here, one per 80 ms.
std::string_view frame(long long elapsed_milliseconds);

// A one-row spinner with a message on standard error, drawn by a thread of its own.
class Spinner {
  public:
    static Spinner start(std::string message);
    Spinner(Spinner&& other) noexcept
        : stop_(std::move(other.stop_)), thread_(std::move(other.thread_)) {
        other.stop_.reset();
    }
    Spinner& operator=(Spinner&&) = delete;
    // Erases the row of a spinner that still runs.
    ~Spinner();

    void stop();
    // Stops and leaves the final row: the mark, a space and the message.
    void end(std::string_view mark, const style::Style& style, std::string_view message);
    void succeed(std::string_view message);
    void fail(std::string_view message);

  private:
    Spinner(core::Sender<bool> stop, std::thread thread)
        : stop_(std::move(stop)), thread_(std::move(thread)) {}
    std::optional<core::Sender<bool>> stop_;
    std::thread thread_;
};

}  // namespace korvel::console::prompt::spinner
