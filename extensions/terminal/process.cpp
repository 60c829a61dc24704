/*
 * Runs a Bash command with threads serving its pipes, and tears down its process group at the end.
 * The calls go `spawn`, then `step` until it reports an end, then `finish`, which consumes the
 * process. Meanwhile reader threads push blocks into the captures that `output()` shares, and a
 * writer thread takes queued input. A process destroyed without `finish` still has its group ended
 * by the destructor.
 */
#include "extensions/terminal/process.hpp"

#include <condition_variable>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "platform/thread.hpp"

namespace terminal::process {

namespace {

namespace pp = platform::process;
using std::chrono::milliseconds;

constexpr milliseconds step_limit{50};
// The whole time that the group gets to end after SIGTERM before SIGKILL.
constexpr milliseconds grace{250};

core::Error error_of(const std::error_code& code) {
    return core::Error(code.message());
}

// Follows the shell convention for signals: a command killed by signal 9 reports 137.
std::int32_t status_of(const pp::ExitStatus& status) {
    if (status.code) return *status.code;
    return 128 + status.signal.value_or(0);
}

struct Teardown {
    bool own_end = false;  // the leader had exited by itself before the group was signalled
    std::expected<pp::ExitStatus, std::error_code> status;
};

// Ends what is left of the command: its group gets SIGTERM and one short grace in all before
// SIGKILL (an empty group costs no wait), then every other process it started, whatever group
// or session it moved to, is killed, and all of them are reaped.
Teardown end_group(pp::KeptChild& child) {
    // Must be asked before SIGTERM is sent; afterwards an exit of its own could not be told from
    // one caused here.
    auto by_itself = child.exited(Clock::now());
    bool own_end = by_itself && *by_itself;
    auto until = Clock::now() + grace;
    child.terminate();
    // A leader still running after the grace, or one whose state cannot be read, is killed at
    // once.
    if (auto leader = child.exited(until); !leader || !*leader) child.kill();
    // Both waits share `until`: if the leader goes after 100 ms, the rest of the group has 150 ms
    // left.
    while (child.group_running() && Clock::now() < until)
        std::this_thread::sleep_for(milliseconds(5));
    auto status = child.end();
    return {own_end, std::move(status)};
}

}  // namespace

void Exit::render(nlohmann::json& object) const {
    object["exitStatus"] = status;
    // The flags count too, since a command may exit with 0 by itself just after its timeout was
    // noticed.
    object["success"] = status == 0 && !timed_out && !interrupted;
    object["timedOut"] = timed_out;
    object["interrupted"] = interrupted;
}

Stdin Stdin::spawn(pp::Pipe pipe) {
    auto [sender, receiver] = core::channel<std::string>();
    // Shared because the detached writer can outlive the `Stdin` that reports the count.
    auto pending = std::make_shared<std::atomic<std::size_t>>(0);
    // Writing on a separate thread keeps callers from blocking on a full pipe. The thread owns the
    // receiver and the pipe, so it needs nobody to join it.
    platform::thread::start([receiver = std::move(receiver), pipe = std::move(pipe),
                             pending]() mutable {
        try {
            while (auto block = receiver.recv()) {
                if (!pipe.write(*block)) break;
                *pending -= block->size();
            }
        } catch (const std::exception&) {
            // the child then reads the end of its input; later writes report the writer gone
        }
    }).detach();
    return Stdin(std::move(sender), std::move(pending));
}

bool Stdin::write(std::string text) const {
    if (text.empty()) return true;
    // The size is read before the text is moved, and added before sending. Added later, the writer
    // could subtract first and wrap the unsigned count. A failed send takes it back.
    auto size = text.size();
    *pending_ += size;
    if (sender_.send(std::move(text))) return true;
    *pending_ -= size;
    return false;
}

Deadline saturating_add(Deadline from, milliseconds timeout) {
    // Comparing with the remaining room avoids the overflow that adding a huge timeout first would
    // cause.
    auto room = std::chrono::duration_cast<milliseconds>(Deadline::max() - from);
    if (timeout >= room) return Deadline::max();
    return from + timeout;
}

std::optional<Deadline> deadline_after(milliseconds timeout) {
    auto deadline = saturating_add(Clock::now(), timeout);
    if (deadline == Deadline::max()) return std::nullopt;
    return deadline;
}

// Owned by both the `Process` and the reader's own thread, so a detached reader keeps its state
// alive.
struct Process::Reader {
    std::thread thread;
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;                     // under `mutex`
    std::optional<std::error_code> error;  // written before `done`
    // Like `error`, written without the mutex before `done` is set, so read it only after
    // `wait_until` has returned true.
    bool panicked = false;

    // Whether the reader has ended by `deadline`; a condition rather than polling, so that a
    // short command costs no sleep.
    bool wait_until(Clock::time_point deadline) {
        std::unique_lock lock(mutex);
        return ended.wait_until(lock, deadline, [&] { return done; });
    }

    static std::shared_ptr<Reader> start(std::shared_ptr<output::Shared> capture, pp::Pipe pipe) {
        auto reader = std::make_shared<Reader>();
        reader->thread = platform::thread::start(
            [reader, capture = std::move(capture), pipe = std::move(pipe)]() mutable {
                try {
                    std::string buffer(output::block_size, '\0');
                    for (;;) {
                        // Reads outside the capture's lock, which is held only for the push, so a
                        // silent command does not block those who render its output.
                        auto got = pipe.read(buffer);
                        if (!got) {
                            reader->error = got.error();
                            break;
                        }
                        if (*got == 0) break;
                        auto lock = capture->lock();
                        capture->capture.push(std::string_view(buffer).substr(0, *got));
                    }
                } catch (const std::exception&) {
                    // An exception leaving a thread would terminate the program, so it is recorded
                    // for `finish` to report.
                    reader->panicked = true;
                }
                pipe.close();
                {
                    std::lock_guard lock(reader->mutex);
                    // Set under the mutex so that a waiter cannot check it, miss the notification
                    // and then sleep until its deadline.
                    reader->done = true;
                }
                reader->ended.notify_all();
            });
        return reader;
    }
};

core::Result<Process> Process::spawn(const std::filesystem::path& bash, Request request) {
    static std::once_flag adopting;
    // Runs once per program, before the first child is started; concurrent first calls wait for
    // it.
    std::call_once(adopting, pp::adopt_orphans);

    bool capture_out = request.stdout_ == Stream::Capture;
    // Merging needs a captured stdout. If stdout is discarded, a merged stderr is discarded too.
    bool merged = capture_out && request.stderr_ == Stream::Merge;
    bool capture_err = request.stderr_ == Stream::Capture;
    bool input = request.stdin_ || request.background;

    pp::Command command;
    command.program = bash;
    command.arguments = {"-c", request.command};
    for (auto& [name, value] : request.env)
        command.environment.emplace_back(name, value);
    command.directory = request.workdir;
    command.input = input ? pp::Stdio::Pipe : pp::Stdio::Null;
    command.output = capture_out ? pp::Stdio::Pipe : pp::Stdio::Null;
    command.error = merged ? pp::Stdio::Merged : capture_err ? pp::Stdio::Pipe : pp::Stdio::Null;

    auto child = pp::KeptChild::spawn(command);
    if (!child) return std::unexpected(error_of(child.error()));

    Process process;
    // The child is handed over before any thread starts, so a failed start lets the destructor end
    // the group.
    process.child_ = std::make_unique<pp::KeptChild>(std::move(*child));
    try {
        process.start_threads(request);
    } catch (const std::system_error& error) {
        // The process is dropped here, which ends its group.
        return core::fail(fmt::format("failed to start a thread: {}", error.what()));
    }
    return process;
}

void Process::start_threads(Request& request) {
    auto& process = *this;
    if (process.child_->output) {
        process.output_.stdout_ = output::Shared::make(request.head, request.tail);
        process.readers_.push_back(
            Reader::start(process.output_.stdout_, std::move(*process.child_->output)));
        // A moved-from optional still holds a value, so it is reset explicitly.
        process.child_->output.reset();
    }
    if (process.child_->error) {
        process.output_.stderr_ = output::Shared::make(request.head, request.tail);
        process.readers_.push_back(
            Reader::start(process.output_.stderr_, std::move(*process.child_->error)));
        process.child_->error.reset();
    }
    if (process.child_->input) {
        auto writer = Stdin::spawn(std::move(*process.child_->input));
        process.child_->input.reset();
        if (request.stdin_) writer.write(std::move(*request.stdin_));
        // In the foreground the writer goes out of scope instead. With its sender gone, the thread
        // writes the queued text and closes the pipe, giving the command an end of input.
        if (request.background) process.stdin_ = std::move(writer);
    }
}

Process::~Process() {
    // `child_` is empty after `finish` or a move, so the teardown runs at most once.
    if (child_) (void)end_group(*child_);
    for (auto& reader : readers_)
        if (reader->thread.joinable()) reader->thread.detach();
}

core::Result<std::optional<Ended>> Process::step(std::optional<Deadline> deadline, bool stop) {
    auto now = Clock::now();
    std::optional<Deadline> until = now;
    if (!stop) {
        until = now + step_limit;
        // A deadline 20 ms away shortens the wait to 20 ms; one already past becomes a mere poll.
        if (deadline && *deadline < *until) until = std::max(*deadline, now);
    }
    auto exited = child_->exited(until);
    if (!exited) return std::unexpected(error_of(exited.error()));
    // An exit takes precedence over a stop request or a passed deadline.
    if (*exited) return Ended::Exited;
    if (stop) return Ended::Interrupted;
    if (deadline && Clock::now() >= *deadline) return Ended::TimedOut;
    return std::nullopt;
}

core::Result<Exit> Process::finish(core::Result<Ended> ended, milliseconds drain) && {
    auto child = std::move(child_);
    auto readers = std::move(readers_);
    stdin_.reset();
    // Destroying a joinable `std::thread` terminates the program, so this guard detaches leftover
    // readers on each return path.
    struct Detach {
        std::vector<std::shared_ptr<Reader>>& readers;
        ~Detach() {
            for (auto& reader : readers)
                if (reader->thread.joinable()) reader->thread.detach();
        }
    } detach{readers};

    // Comes before `ended` is checked, so the group is ended even when stepping failed.
    auto [own_end, status] = end_group(*child);

    if (!ended) return std::unexpected(std::move(ended).error());
    if (!status) return std::unexpected(error_of(status.error()));

    // One deadline for all readers: if the first takes 80 of 100 ms, the second gets 20.
    auto drained = Clock::now() + drain;
    for (auto& reader : readers) {
        // A reader still blocked is left behind, and its capture stays as far as it got.
        if (!reader->wait_until(drained)) continue;
        reader->thread.join();
        if (reader->panicked) return core::fail("terminal output reader panicked");
        if (reader->error) return std::unexpected(error_of(*reader->error));
    }

    Exit exit;
    // A leader that had not exited before the teardown reports 1, not the 143 that SIGTERM would
    // give.
    exit.status = own_end ? status_of(*status) : 1;
    exit.timed_out = *ended == Ended::TimedOut;
    exit.interrupted = *ended == Ended::Interrupted;
    return exit;
}

}  // namespace terminal::process
