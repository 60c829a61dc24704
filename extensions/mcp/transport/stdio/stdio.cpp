/*
 * Starts a server process, exchanges JSON messages with it through threads that share one
 * `Shared`, and takes its process group down on destruction. A request registers a channel under
 * its id, hands its line to the writer thread, then waits in short slices for the reader to
 * deliver the answer. Between slices it checks the deadline, the interruption and whether the
 * process has exited. Failures of the connection go through `closed`, which builds the message
 * from the exit status and the stderr tail. `child_mutex_` guards the process and `state_mutex`
 * the pending requests; neither is held while a call waits for its reply.
 */
#include "extensions/mcp/transport/stdio/stdio.hpp"

#include <exception>

#include <fmt/core.h>

#include "core/json/utf8.hpp"
#include "core/text.hpp"
#include "extensions/mcp/sync/lock.hpp"
#include "extensions/mcp/transport/stdio/program.hpp"
#include "platform/process_tree.hpp"

namespace mcp::transport::stdio {

namespace {

namespace pp = platform::process;

// The step between two looks at the child's state, in the destructor's grace period and in
// `closed`.
constexpr auto poll_step = std::chrono::milliseconds(10);
// Bounds how long `closed` waits for an exit status, since the connection can end while the
// process still runs.
constexpr auto closed_poll_limit = std::chrono::seconds(1);
// How often a waiting call looks whether the server has exited: a descendant that holds its
// output would keep the pipe from ever ending.
constexpr auto exit_poll = std::chrono::milliseconds(20);
// How long the reader of an exited server must wait in one read, finding nothing, before the
// server is taken as having nothing left to say.
constexpr auto drain_grace = std::chrono::milliseconds(50);
// How long the stderr of an exited server gets to end; a descendant may hold it open.
constexpr auto stderr_grace = std::chrono::milliseconds(500);
// How long the group's last processes get to be reaped once the group was killed.
constexpr auto reap_limit = std::chrono::milliseconds(500);

error::Error start_failure(const std::string& command, std::error_code code) {
    return error::Error::Io{code,
                            fmt::format("failed to start `{}`: {}", command, error::os_text(code))};
}

// What the system would see cut at a NUL byte, and so start something else; arguments and values
// may hold secrets and are not shown.
std::optional<std::string> refuse_nul(const std::string& command,
                                      const std::vector<std::string>& arguments,
                                      const std::map<std::string, std::string>& environment,
                                      const std::optional<std::filesystem::path>& cwd) {
    auto nul = [](std::string_view text) { return text.find('\0') != std::string_view::npos; };
    if (auto refused = core::text::refuse_nul("command", command)) return refused;
    if (cwd) {
        if (auto refused = core::text::refuse_nul("cwd", cwd->native())) return refused;
    }
    // The message gives neither the argument's text nor its position; for the environment below,
    // just the name is shown, with its control characters escaped.
    for (const auto& argument : arguments)
        if (nul(argument)) return "an argument contains a NUL byte";
    for (const auto& [name, value] : environment)
        if (nul(name) || nul(value))
            return fmt::format("environment variable `{}` contains a NUL byte",
                               core::text::escape_controls(name));
    return std::nullopt;
}

// Code 1 gives `exit code: 1`; signal 9 gives `signal: 9 (SIGKILL)` when its name is known, else
// `signal: 9`.
std::string status_text(const pp::ExitStatus& status) {
    if (status.code) return fmt::format("exit code: {}", *status.code);
    int signal = status.signal.value_or(0);
    if (auto name = pp::signal_name(signal))
        return fmt::format("signal: {} (SIG{})", signal, *name);
    return fmt::format("signal: {}", signal);
}

}  // namespace

std::expected<std::unique_ptr<Stdio>, error::Error> Stdio::spawn(
    std::string command, std::vector<std::string> arguments,
    std::map<std::string, std::string> environment, std::optional<std::filesystem::path> cwd,
    core::Duration server_timeout, core::Duration shutdown_grace) {
    // orphans of a server's group come to this process, so that the group can be seen empty
    static std::once_flag adopting;
    // Runs once per process, however many servers are started.
    std::call_once(adopting, pp::adopt_orphans);

    if (auto refused = refuse_nul(command, arguments, environment, cwd)) {
        return std::unexpected(error::Error::Io{std::make_error_code(std::errc::invalid_argument),
                                                std::move(*refused)});
    }
    // The lookup needs `environment` and `cwd`, so it comes before `cwd` is moved into the
    // prepared command. `command` itself stays intact until the end, because the error messages
    // name it.
    auto path = program(command, environment, cwd);
    if (!path) return std::unexpected(start_failure(command, path.error()));
    pp::Command prepared;
    prepared.program = std::move(*path);
    prepared.arguments = std::move(arguments);
    for (auto& [name, value] : environment)
        prepared.environment.emplace_back(name, value);
    prepared.directory = std::move(cwd);
    // Piping the three streams is what lets `child.input`, `child.output` and `child.error` be
    // dereferenced after the start.
    prepared.input = pp::Stdio::Pipe;
    prepared.output = pp::Stdio::Pipe;
    prepared.error = pp::Stdio::Pipe;
    auto started = tree::spawn(prepared);
    if (!started) return std::unexpected(start_failure(command, started.error()));

    auto [outgoing, queue] = core::channel<Shared::Item>();
    auto shared = std::make_shared<Shared>(std::move(outgoing), server_timeout.chrono(), command);
    auto& child = started->child;
    // Each pipe leaves the child to be owned by one worker thread. The resets empty the optionals,
    // which would otherwise still hold moved-from pipes.
    auto input = std::move(*child.input);
    auto output = std::move(*child.output);
    auto error = std::move(*child.error);
    child.input.reset();
    child.output.reset();
    child.error.reset();

    std::array<pipe::Worker, 3> workers;
    // Starts the writer, the two readers and then the supervisor, stopping at the first error.
    // Each worker goes into `workers` as soon as it runs, so when a later worker cannot start, the
    // earlier ones are there for the cleanup below. The lambdas copy `shared`, which keeps it
    // alive as long as a thread uses it.
    auto start = [&]() -> std::expected<std::thread, std::error_code> {
        auto writer = pipe::Worker::spawn(
            std::move(input), [shared, queue = std::move(queue)](auto& pipe, auto& wakeup) mutable {
                shared->write_messages(pipe, wakeup, std::move(queue));
            });
        if (!writer) return std::unexpected(writer.error());
        workers[0] = std::move(*writer);
        auto reader = pipe::Worker::spawn(std::move(output), [shared](auto& pipe, auto& wakeup) {
            shared->read_messages(pipe, wakeup);
        });
        if (!reader) return std::unexpected(reader.error());
        workers[1] = std::move(*reader);
        auto errors = pipe::Worker::spawn(std::move(error), [shared](auto& pipe, auto& wakeup) {
            shared->read_stderr(pipe, wakeup);
        });
        if (!errors) return std::unexpected(errors.error());
        workers[2] = std::move(*errors);
        try {
            return std::thread([shared, workers = std::move(workers)]() mutable {
                // An exception that left the thread's function would end the whole program through
                // `std::terminate`.
                try {
                    shared->supervise(workers);
                } catch (const std::exception& failure) {
                    fmt::print(stderr, "MCP supervisor failed: {}\n", failure.what());
                }
            });
        } catch (const std::system_error& failure) {
            return std::unexpected(failure.code());
        }
    };
    auto supervisor = start();
    if (!supervisor) {
        // Undoes a partial start: the flag is set before the close, the process group is ended,
        // the workers are watched until they end, and the child is reaped last.
        shared->terminating = true;
        shared->close();
        started->tree.terminate(child);
        shared->supervise(workers);
        (void)child.wait();
        child.reap_group();
        return std::unexpected(error::Error::Io{supervisor.error()});
    }
    std::unique_ptr<Stdio> stdio(new Stdio(std::move(command), shutdown_grace.chrono(),
                                           std::move(shared), std::move(child), started->tree));
    // Assigned after construction; until then `supervisor_` is an empty thread, which the
    // destructor recognises through `joinable`.
    stdio->supervisor_ = std::move(*supervisor);
    return stdio;
}

Stdio::~Stdio() {
    // What the server started in sessions of its own goes with it; once the server has ended,
    // it could no longer be found.
    platform::process::Strays strays;
    {
        auto lock = sync::lock(child_mutex_);
        strays = platform::process::Strays::stop(child_);
    }
    // The flag is set before the wake-up, so that the writer finds it when it looks.
    shared_->stdin_closing = true;
    shared_->wake_writer();
    auto until = after(shutdown_grace_);
    // Waits for the exit in slices of at most 10 ms, so that a `failed` set meanwhile ends the
    // grace period early. An error from `exited` ends it as well.
    while (!shared_->failed) {
        auto now = Clock::now();
        if (now >= until) break;
        auto lock = sync::lock(child_mutex_);
        auto exited = child_.exited(std::min(until, now + poll_step));
        if (!exited || *exited) break;
    }
    shared_->terminating = true;
    shared_->wake_writer();
    shared_->close();
    // Held to the end of the destructor. The group is ended before `wait` reaps the child, because
    // reaping frees its id for reuse.
    auto lock = sync::lock(child_mutex_);
    tree_.terminate(child_);
    strays.kill();
    (void)child_.wait();
    child_.reap_group();
    // Reaps once per millisecond until the group is empty, for at most 500 ms; after that the
    // destructor goes on regardless.
    for (auto until = Clock::now() + reap_limit; child_.group_alive() && Clock::now() < until;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        child_.reap_group();
    }
    if (supervisor_.joinable()) supervisor_.join();
}

std::expected<protocol::Reply, error::Error> Stdio::request(Call call) {
    // Taken first, so that writing and waiting share one budget: with a time-out of 30 s, a write
    // that takes 2 s leaves 28 s for the reply.
    auto deadline = after(call.timeout.chrono());
    auto id = next_id_.fetch_add(1);
    auto [sender, replies] = core::channel<Answer>();
    {
        // The entry is made before the line is written, as a fast server could otherwise answer an
        // id that nobody waits for. Testing `closed` under the same lock keeps the test and the
        // insertion together.
        auto lock = sync::lock(shared_->state_mutex);
        if (shared_->state.closed) {
            // `closed` locks `state_mutex` itself, so holding it here would deadlock.
            lock.unlock();
            return std::unexpected(closed(deadline));
        }
        shared_->state.pending.emplace(id, std::move(sender));
    }
    auto written =
        shared_->write(protocol::request(id, call.method, call.params), deadline, call.interrupted);
    if (!written) {
        {
            auto lock = sync::lock(shared_->state_mutex);
            shared_->state.pending.erase(id);
        }
        // the request never reached the server whole: there is nothing to cancel
        if (written.error() == std::errc::operation_canceled)
            return std::unexpected(call.interrupted_error());
        // A write error before the deadline, other than a time-out, means that the connection is
        // gone. Past the deadline, whatever the error, the call is reported as timed out.
        if (Clock::now() < deadline && written.error() != std::errc::timed_out)
            return std::unexpected(closed(deadline));
        // The id is already erased and erasing it again does nothing; what this adds is the
        // notification.
        cancel(id, "timeout");
        return std::unexpected(call.timeout_error());
    }
    auto reply = await(replies, deadline, call);
    // Two layers: the outer value says whether an answer came, the inner one whether the reader
    // could make sense of it.
    if (reply && *reply) return std::move(**reply);
    if (reply)
        return std::unexpected(error::Error::Protocol{
            fmt::format("server returned invalid JSON to `{}`: {}", call.method, reply->error())});
    if (reply.error() == Unanswered::Interrupted) {
        cancel(id, "interrupted");
        return std::unexpected(call.interrupted_error());
    }
    // A connection found closed at or after the deadline is reported as a time-out, as for a
    // failed write.
    if (reply.error() == Unanswered::Closed && Clock::now() < deadline)
        return std::unexpected(closed(deadline));
    cancel(id, "timeout");
    return std::unexpected(call.timeout_error());
}

std::expected<void, error::Error> Stdio::notify(Call call) {
    auto deadline = after(call.timeout.chrono());
    auto written = shared_->write(protocol::notification(call.method, call.params), deadline);
    // Checked before the result, so even a line that was written counts as timed out if the
    // deadline has passed by now.
    if (Clock::now() >= deadline) return std::unexpected(call.timeout_error());
    if (!written) {
        if (written.error() == std::errc::timed_out) return std::unexpected(call.timeout_error());
        return std::unexpected(closed(deadline));
    }
    return {};
}

std::expected<Answer, Stdio::Unanswered> Stdio::await(core::Receiver<Answer>& replies,
                                                      Deadline deadline, const Call& call) {
    // What ends the wait after one slice of it; none while it goes on.
    auto ended = [&](std::expected<Answer, core::RecvError>& reply)
        -> std::optional<std::expected<Answer, Unanswered>> {
        // The order decides ties: a reply that has arrived wins over a passed deadline or an
        // interruption, and a passed deadline wins over an interruption.
        if (reply) return std::move(*reply);
        if (reply.error() == core::RecvError::Closed) return std::unexpected(Unanswered::Closed);
        if (Clock::now() >= deadline) return std::unexpected(Unanswered::Timeout);
        if (call.is_interrupted()) return std::unexpected(Unanswered::Interrupted);
        return std::nullopt;
    };
    for (;;) {
        // A slice lasts at most 20 ms, which bounds how late an interruption or an exit is
        // noticed.
        auto reply = replies.recv_until(std::min(deadline, Clock::now() + exit_poll));
        if (auto end = ended(reply)) return std::move(*end);
        bool exited = false;
        {
            // The lock covers just the look at the status, so that concurrent calls do not wait
            // for each other's slices. A failed look counts as still running.
            auto lock = sync::lock(child_mutex_);
            auto peeked = child_.peek_status();
            exited = peeked && *peeked;
        }
        if (!exited) continue;
        // what it wrote before it exited is still read and handed out
        auto reads = shared_->output_reads.load();
        // The reader is taken as drained if it waits now, still waits after 50 ms and has begun no
        // new read in between. If the count goes from 7 to 8, bytes may have arrived, so the loop
        // goes round again.
        bool waiting = shared_->output_waiting.load();
        reply = replies.recv_until(std::min(deadline, Clock::now() + drain_grace));
        if (auto end = ended(reply)) return std::move(*end);
        if (!waiting || !shared_->output_waiting || shared_->output_reads != reads) continue;
        shared_->close();  // every other waiting call learns it at once too
        return std::unexpected(Unanswered::Closed);
    }
}

void Stdio::cancel(std::uint64_t id, std::string_view reason) {
    {
        // The entry goes first, so that an answer arriving while the notification is queued finds
        // no waiter.
        auto lock = sync::lock(shared_->state_mutex);
        shared_->state.pending.erase(id);
    }
    (void)shared_->background(
        protocol::notification("notifications/cancelled", {{"requestId", id}, {"reason", reason}}));
}

// Prefers the recorded reason for a broken stream, then the exit status, and otherwise says that
// the connection was closed. It can block while it waits for the status and the stderr, so callers
// must not hold `state_mutex`, `child_mutex_` or `stderr_mutex`.
error::Error Stdio::closed(Deadline deadline) {
    {
        auto lock = sync::lock(shared_->state_mutex);
        if (shared_->state.broken) return error::Error::Closed{*shared_->state.broken};
    }
    // With 300 ms left the wait ends at the deadline, with 30 s left after 1 s. The status is
    // looked at before the clock, so one look happens even when no time is left.
    auto limit = std::min(deadline, Clock::now() + closed_poll_limit);
    std::optional<pp::ExitStatus> status;
    for (;;) {
        {
            auto lock = sync::lock(child_mutex_);
            auto peeked = child_.peek_status();
            if (peeked && *peeked) status = **peeked;
        }
        auto now = Clock::now();
        if (status || now >= limit) break;
        std::this_thread::sleep_for(std::min<Clock::duration>(limit - now, poll_step));
    }
    std::string message;
    if (status) {
        // Waits for the stderr reader to finish so that the last lines make it into the message,
        // for 500 ms at most and never past `limit`.
        auto tail_limit = std::min(limit, Clock::now() + stderr_grace);
        while (!shared_->stderr_done && Clock::now() < tail_limit)
            std::this_thread::sleep_for(
                std::min<Clock::duration>(tail_limit - Clock::now(), poll_step));
        message = fmt::format("`{}` exited ({})", command_, status_text(*status));
    } else {
        message = fmt::format("`{}` closed its connection", command_);
    }
    std::string tail;
    {
        auto lock = sync::lock(shared_->stderr_mutex);
        tail = shared_->stderr_tail;
    }
    // The tail is raw bytes and can begin in the middle of a UTF-8 character, so it is made valid
    // text first.
    auto text = core::json::utf8::lossy(tail);
    auto trimmed = core::text::trim(text);
    // Gives, for example, `name` exited (exit code: 1): followed by what the server printed last;
    // a blank tail adds nothing.
    if (!trimmed.empty()) message += fmt::format(": {}", trimmed);
    return error::Error::Closed{std::move(message)};
}

}  // namespace mcp::transport::stdio
