#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/channel.hpp"
#include "extensions/mcp/protocol/message.hpp"
#include "extensions/mcp/transport/stdio/message.hpp"
#include "extensions/mcp/transport/stdio/pipe.hpp"
#include "extensions/mcp/transport/transport.hpp"

namespace mcp::transport::stdio {

// Bytes of one line of the server's output past which the stream is taken as broken.
inline constexpr std::size_t max_line = 16 * 1024 * 1024;
// What may wait to be written to the server: the bytes of the queued lines, each counted with
// `queue_overhead` more for its bookkeeping. Past it, the server is taken as not reading.
inline constexpr std::size_t max_queued = 16 * 1024 * 1024;
inline constexpr std::size_t queue_overhead = 128;
// Bytes of the server's standard error that are kept.
inline constexpr std::size_t stderr_keep = 4096;
// How often a waiting caller looks whether its call was interrupted.
inline constexpr auto interrupt_poll = std::chrono::milliseconds(20);

// What the reader hands a waiting caller: the reply, or the reader's message for an answer that
// could not be read.
using Answer = std::expected<protocol::Reply, std::string>;

// The state that callers and the four threads of one server share.
class Shared {
  public:
    // A queued item: a message, or none, which only wakes the writer to look at the flags.
    using Item = std::optional<Message>;

    Shared(core::Sender<Item> outgoing, std::chrono::nanoseconds server_timeout,
           std::string command)
        : outgoing(std::move(outgoing)),
          server_timeout(server_timeout),
          command(std::move(command)) {}

    // Queues the line and waits until it was written, the write failed, `deadline` passed
    // (std::errc::timed_out) or the call was interrupted (std::errc::operation_canceled).
    Outcome write(const nlohmann::json& value, Deadline deadline,
                  const Interrupted& interrupted = {});
    // Queues the line to be written within the server's time-out, without waiting.
    Outcome background(const nlohmann::json& value);
    // Closes the connection: every waiting caller wakes at once.
    void close();
    bool is_closed();
    // Makes the writer look at its queue and the flags again.
    void wake_writer() { outgoing.send(std::nullopt); }

    // The thread bodies.
    void write_messages(platform::process::Pipe& pipe, const platform::process::Wakeup& wakeup,
                        core::Receiver<Item> queue);
    void read_messages(platform::process::Pipe& pipe, const platform::process::Wakeup& wakeup);
    void read_stderr(platform::process::Pipe& pipe, const platform::process::Wakeup& wakeup);
    // Watches the writer, the stdout reader and the stderr reader until all three have ended.
    void supervise(std::array<pipe::Worker, 3>& workers);

    core::Sender<Item> outgoing;
    const std::chrono::nanoseconds server_timeout;
    const std::string command;  // as configured, for messages

    std::mutex write_deadline_mutex;
    std::optional<Deadline> write_deadline;

    struct State {
        std::map<std::uint64_t, core::Sender<Answer>> pending;
        bool closed = false;
        // Why the stream can no longer be used (an unreadable output, an input the server does
        // not read), when that is the reason for closing.
        std::optional<std::string> broken;
    };
    std::mutex state_mutex;
    State state;

    std::mutex stderr_mutex;
    std::string stderr_tail;

    std::atomic<std::size_t> queued{0};  // counted as `max_queued` counts

    // The reads of the server's output begun so far, and whether the latest still waits for
    // bytes: a server that has exited and whose reader waits in the same read has nothing left
    // to say.
    std::atomic<std::uint64_t> output_reads{0};
    std::atomic<bool> output_waiting{false};

    std::atomic<bool> stdin_closing{false};
    std::atomic<bool> terminating{false};
    std::atomic<bool> failed{false};
    std::atomic<bool> stderr_done{false};
    std::atomic<bool> answering{false};

  private:
    // Queues the message unless the queue is full or closed; a full queue fails the server.
    Outcome enqueue(Message message);
    // Hands the answer to the request with that id, if one waits for it.
    void deliver(const nlohmann::json& id, Answer answer);
    // False once the stream can no longer be used.
    bool read_message(std::string_view line);
    Outcome write_bytes(platform::process::Pipe& pipe, const platform::process::Wakeup& wakeup,
                        const Message& message);
    void fail();
};

}  // namespace mcp::transport::stdio
