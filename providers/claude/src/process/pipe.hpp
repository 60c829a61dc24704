#pragma once

#include <atomic>
#include <cstddef>
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <variant>

#include "core/channel.hpp"
#include "platform/process.hpp"

// The three pipe workers of a Claude Code child and what they share with its owner.
namespace claude::process::pipe {

// Pipes are read and written in chunks of at most this.
inline constexpr std::size_t chunk_size = 8192;
// The standard-error tail keeps this many of the last bytes.
inline constexpr std::size_t tail_limit = 8192;

// The standard-error capture, guarded by `State::mutex`.
struct Stderr {
    std::string tail;  // the last bytes, oldest first
    std::optional<std::error_code> error;
    bool finished = false;

    void append(std::string_view bytes);
};

// What a child's pipe workers share with its owner.
struct State {
    std::atomic<bool> stop{false};
    std::mutex mutex;
    Stderr capture;
};

struct EndOfFile {};
// One item from the standard-output worker: a chunk as read, the end, or a read error.
using Incoming = std::variant<std::string, EndOfFile, std::error_code>;

// One line for the standard-input worker, answered on `reply` once written or failed.
struct WriteRequest {
    std::string bytes;
    core::Sender<std::expected<void, std::error_code>> reply;
};

// The thread bodies. Each ends at the end of its stream, on an error, or once the stop flag is
// set, and closes its pipe when it ends.
void stdout_worker(platform::process::Pipe pipe, core::Sender<Incoming> items,
                   std::shared_ptr<State> state);
void stderr_worker(platform::process::Pipe pipe, std::shared_ptr<State> state);
void stdin_worker(platform::process::Pipe pipe, core::Receiver<WriteRequest> requests,
                  std::shared_ptr<State> state);

}  // namespace claude::process::pipe
