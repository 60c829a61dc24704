/*
 * Carries JSON lines between callers and a server's input, output and error pipes. Callers queue
 * messages within a byte budget and the writer sends them in order, while the reader matches
 * replies to pending requests by id. `close` ends both directions: it refuses new messages, drops
 * the pending senders and wakes the writer; `fail` does the same and records a failure.
 * `supervise` watches the write deadline and cancels and joins the three workers. `state_mutex`
 * guards the closed flag, the pending requests and the reason for a break.
 */
#include "extensions/mcp/transport/stdio/shared.hpp"

#include <algorithm>
#include <thread>
#include <variant>

#include <fmt/core.h>

#include "core/json/any.hpp"
#include "core/json/parse.hpp"
#include "extensions/mcp/sync/lock.hpp"

namespace mcp::transport::stdio {

namespace {

constexpr std::size_t write_piece = 8192;
constexpr auto supervise_every = std::chrono::milliseconds(10);

std::unexpected<std::error_code> failure(std::errc code) {
    return std::unexpected(std::make_error_code(code));
}

}  // namespace

// Queues one message and waits until the writer reports its outcome, the deadline passes or
// `interrupted` says stop.
Outcome Shared::write(const nlohmann::json& value, Deadline deadline,
                      const Interrupted& interrupted) {
    auto message = Message::make(value, deadline);
    if (!message) return std::unexpected(message.error());
    auto [done, outcome] = core::bounded_channel<Outcome>();
    message->done = std::move(done);
    auto progress = message->progress;
    if (Clock::now() >= deadline) return failure(std::errc::timed_out);
    if (auto queued_now = enqueue(std::move(*message)); !queued_now) return queued_now;
    bool stopped = false;
    for (;;) {
        // With an interrupt check the wait is cut into short turns so the check can run between
        // them, though none goes past the deadline; without one, a single wait is enough.
        auto wait = interrupted ? std::min(deadline, Clock::now() + interrupt_poll) : deadline;
        auto got = outcome.recv_until(wait);
        if (got) return *got;
        // The sender was destroyed unused: the writer ended while the message was still queued.
        if (got.error() == core::RecvError::Closed) return failure(std::errc::broken_pipe);
        if (Clock::now() >= deadline) break;
        if (interrupted && interrupted()) {
            stopped = true;
            break;
        }
    }
    // If the swap succeeds, the writer's own swap from `queued` fails later and it skips the
    // message, so nothing was sent. If it fails, `seen` holds the state the writer had reached. A
    // message already written when the deadline passes still reports a time-out.
    auto seen = progress::queued;
    if (!progress->compare_exchange_strong(seen, progress::abandoned)) {
        // half a line is on its way: what follows it could not be read
        if (seen == progress::writing) fail();
        // a request that is out is cancelled as such
        if (seen == progress::written && stopped) return {};
    }
    return failure(stopped ? std::errc::operation_canceled : std::errc::timed_out);
}

// Returns once the message is queued, not written; with no `done` sender, a later write failure
// shows only through `fail`.
Outcome Shared::background(const nlohmann::json& value) {
    auto message = Message::make(value, after(server_timeout));
    if (!message) return std::unexpected(message.error());
    return enqueue(std::move(*message));
}

Outcome Shared::enqueue(Message message) {
    // The fixed extra per message makes a flood of tiny ones use up the budget too.
    std::size_t size = message.bytes.size() + queue_overhead;
    {
        // The closed check, the budget check and the send share one lock, so `close` cannot slip
        // in between and two callers cannot both claim the same remaining room.
        auto lock = sync::lock(state_mutex);
        if (state.closed) return failure(std::errc::broken_pipe);
        // one line fits an empty queue whatever its size
        if (queued.load() == 0 || queued.load() + size <= max_queued) {
            // Counted before sending, since the writer may take the message and subtract its size
            // at once.
            queued += size;
            if (outgoing.send(std::move(message))) return {};
            queued -= size;
            return failure(std::errc::broken_pipe);
        }
        state.broken = fmt::format(
            "`{}` does not read its input: more than 16 MiB are waiting to be written to it",
            command);
    }
    // Called after the block, because `fail` reaches `close`, which locks `state_mutex` itself.
    fail();
    return failure(std::errc::broken_pipe);
}

void Shared::close() {
    // The senders are swapped out under the lock but destroyed after it is released. Their
    // destruction is what ends the waits of the requests still pending.
    std::map<std::uint64_t, core::Sender<Answer>> dropped;
    {
        auto lock = sync::lock(state_mutex);
        state.closed = true;
        dropped.swap(state.pending);
    }
    wake_writer();
}

bool Shared::is_closed() {
    auto lock = sync::lock(state_mutex);
    return state.closed;
}

void Shared::fail() {
    // Set before closing, so a thread that finds the state closed by this call also sees the
    // failure.
    failed = true;
    close();
}

void Shared::write_messages(platform::process::Pipe& pipe, const platform::process::Wakeup& wakeup,
                            core::Receiver<Item> queue) {
    for (;;) {
        if (is_closed() || terminating) break;
        Item item;
        // While input is closing, the queue is only drained: `try_recv` does not wait, so an empty
        // queue ends the loop where `recv` would block.
        if (stdin_closing) {
            auto next = queue.try_recv();
            if (!next) break;  // everything queued before closing is written
            item = std::move(*next);
        } else {
            auto next = queue.recv();
            if (!next) break;
            item = std::move(*next);
        }
        // An empty item carries no message; it only brings a blocked writer back to the checks at
        // the top of the loop.
        if (!item) continue;
        Message& message = *item;
        // The room is given back here even for an abandoned message, which counts against the
        // budget until the writer reaches it.
        queued -= message.bytes.size() + queue_overhead;
        auto seen = progress::queued;
        if (!message.progress->compare_exchange_strong(seen, progress::writing)) continue;
        {
            auto lock = sync::lock(write_deadline_mutex);
            // Published for `supervise`, which fails the transport once this time has passed. It
            // is cleared after the write so that an idle writer is not taken for a stuck one.
            write_deadline = message.deadline;
        }
        auto outcome = write_bytes(pipe, wakeup, message);
        {
            auto lock = sync::lock(write_deadline_mutex);
            write_deadline.reset();
        }
        // The state is stored before the outcome is sent, so a caller that gives up in between
        // sees `written` and does not fail the transport over a complete line.
        if (outcome)
            message.progress->store(progress::written);
        else
            fail();
        if (message.done) message.done->send(outcome);
    }
    // the queue goes with this frame and the pipe is closed by the worker: the server sees EOF
}

Outcome Shared::write_bytes(platform::process::Pipe& pipe, const platform::process::Wakeup& wakeup,
                            const Message& message) {
    // Sent in pieces so that the deadline and closing are checked again between them: 20000 bytes
    // go out as 8192, 8192 and 3616.
    std::string_view rest = message.bytes;
    while (!rest.empty()) {
        if (Clock::now() >= message.deadline) return failure(std::errc::timed_out);
        if (is_closed() || terminating) return failure(std::errc::broken_pipe);
        auto piece = rest.substr(0, write_piece);
        auto put = pipe.write(piece, message.deadline, &wakeup);
        if (!put) return std::unexpected(put.error());
        // A successful `write` is taken to have written the whole piece.
        rest.remove_prefix(piece.size());
    }
    return {};
}

// Joins the chunks into lines, keeping an unfinished one in `line` across reads. After `{"a"` and
// then `:1}\n{`, the first line is handled as `{"a":1}` and the second begins with `{`.
void Shared::read_messages(platform::process::Pipe& pipe, const platform::process::Wakeup& wakeup) {
    std::array<char, 8192> buffer;
    std::string line;
    bool usable = true;
    while (usable && !terminating) {
        ++output_reads;
        output_waiting = true;
        auto got = pipe.read(buffer, std::nullopt, &wakeup);
        output_waiting = false;
        if (!got || *got == 0) break;
        std::string_view chunk(buffer.data(), *got);
        while (!chunk.empty()) {
            auto end = chunk.find('\n');
            auto piece = chunk.substr(0, end);
            // Checked before appending, so `line` itself never grows beyond `max_line`.
            if (line.size() + piece.size() > max_line) {
                {
                    auto lock = sync::lock(state_mutex);
                    state.broken = fmt::format("`{}` sent a line longer than 16 MiB", command);
                }
                fail();
                usable = false;
                break;
            }
            line.append(piece);
            if (end == std::string_view::npos) break;
            chunk.remove_prefix(end + 1);
            usable = read_message(line);
            line.clear();
            if (!usable) break;
        }
    }
    // A last line without a line feed is still handled at the end of the output, but not after an
    // oversized line or a failed answer.
    if (usable && !terminating && !line.empty()) read_message(line);
    // However the reading ended, no more replies can arrive, so pending requests are released now
    // instead of waiting for their time-outs.
    close();
}

// False only when an answer to the server could not be queued. A line that cannot be parsed is
// passed over, since the next one starts afresh.
bool Shared::read_message(std::string_view line) {
    nlohmann::json value;
    {
        auto parsed = core::json::parse(line);
        if (parsed.syntax || parsed.trailing) {
            // an answer that cannot be read still ends its request at once, when it shows its id
            auto id = protocol::unreadable_response_id(line);
            if (id)
                deliver(*id, std::unexpected(
                                 (parsed.syntax ? *parsed.syntax : *parsed.trailing).render()));
            return true;
        }
        value = core::json::to_value(parsed.root);
    }  // the parsed tree goes before the value is taken apart
    auto incoming = protocol::classify(std::move(value));
    if (auto* response = std::get_if<protocol::Incoming::Response>(&incoming.kind)) {
        deliver(response->id, std::move(response->reply));
        return true;
    }
    if (auto* request = std::get_if<protocol::Incoming::Request>(&incoming.kind)) {
        // With answering off, the server's request is dropped without a reply and reading goes on.
        if (!answering) return true;
        if (!background(protocol::answer(request->message))) {
            fail();
            return false;
        }
    }
    return true;
}

// The entry leaves the map under the lock, so the first reply to an id wins; a duplicate, late or
// unknown one finds nothing and is dropped. The send itself happens after the lock is released.
void Shared::deliver(const nlohmann::json& id, Answer answer) {
    auto number = protocol::numeric_id(id);
    if (!number) return;
    std::optional<core::Sender<Answer>> waiting;
    {
        auto lock = sync::lock(state_mutex);
        auto found = state.pending.find(*number);
        if (found == state.pending.end()) return;
        waiting = std::move(found->second);
        state.pending.erase(found);
    }
    waiting->send(std::move(answer));
}

void Shared::read_stderr(platform::process::Pipe& pipe, const platform::process::Wakeup& wakeup) {
    std::array<char, stderr_keep> buffer;
    while (!terminating) {
        auto got = pipe.read(buffer, std::nullopt, &wakeup);
        if (!got || *got == 0) break;
        // Taken only after the read has returned, so a silent server does not keep others from the
        // saved text.
        auto lock = sync::lock(stderr_mutex);
        stderr_tail.append(buffer.data(), *got);
        // Only the newest `stderr_keep` bytes stay: if the tail is 10 over, its first 10 are
        // erased.
        if (stderr_tail.size() > stderr_keep)
            stderr_tail.erase(0, stderr_tail.size() - stderr_keep);
    }
    stderr_done = true;
}

// Expects the writer at index 0 and the two readers after it, and returns once all three threads
// are joined.
void Shared::supervise(std::array<pipe::Worker, 3>& workers) {
    for (;;) {
        std::optional<Deadline> deadline;
        {
            auto lock = sync::lock(write_deadline_mutex);
            deadline = write_deadline;
        }
        // Closing the state here also makes the writer's branch below cancel its blocked write in
        // the same pass.
        if (deadline && Clock::now() >= *deadline) fail();
        auto& writer = workers[0];
        // `finished` is also true for a worker already joined, and joining again does nothing, so
        // the passes can repeat.
        if (writer.finished())
            writer.join();
        else if (terminating || is_closed())
            writer.cancel();
        // Closing alone does not cancel the readers: they go on until their pipe ends or their own
        // loop stops, and only termination interrupts them.
        for (auto* reader : {&workers[1], &workers[2]}) {
            if (reader->finished())
                reader->join();
            else if (terminating)
                reader->cancel();
        }
        if (writer.joined() && workers[1].joined() && workers[2].joined()) return;
        std::this_thread::sleep_for(supervise_every);
    }
}

}  // namespace mcp::transport::stdio
