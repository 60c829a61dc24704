/*
 * Gives the rest of the program a handle to the worker thread. Most requests go through
 * Worker::wait(), which queues a job with a completion channel and blocks the caller until the
 * worker signals or drops it. A few settings are queued without waiting. Queries never enter the
 * queue: they read the snapshot or the command list under that object's mutex. The thread is
 * detached, and Lifetime is how others learn that it has ended.
 */
#include "bin/interactive/worker/worker.hpp"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "bin/interactive/worker/thread.hpp"

namespace korvel::interactive::worker {

namespace {

// The one message of the handle, for a worker that is gone or dropped a job.
constexpr std::string_view stopped = "The session stopped unexpectedly";

using tui::app::entry::Entry;
using tui::app::entry::Output;

void notice(const tui::reply::Reply& reply, std::string text) {
    reply.output(Output::Entry{Entry::Notice{std::move(text)}});
}

}  // namespace

// The flag is set under the mutex so that a waiter cannot miss it between testing and going to
// sleep. Notifying after the lock is released lets the woken thread take it at once.
void Lifetime::end() {
    {
        std::lock_guard lock(mutex_);
        over_ = true;
    }
    ended_.notify_all();
}

// True if the thread ended within the limit, false on a timeout. The predicate also covers an end
// that came before the call, as well as spurious wake-ups.
bool Lifetime::wait(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return ended_.wait_for(lock, limit, [&] { return over_; });
}

// The body runs on its own thread and gets the receiving end of the job queue. The snapshot and
// the command list are shared between the handle and the links, which is how the two sides
// exchange state outside the queue.
Worker Worker::launch(std::function<void(core::Receiver<Job>, Links)> body) {
    auto [jobs, receiver] = core::channel<Job>();
    auto sender = std::make_shared<JobSender>(std::move(jobs));
    Worker worker(sender, std::make_shared<Snapshot>(), std::make_shared<Commands>(),
                  std::make_shared<Lifetime>());
    Links links{worker.snapshot_, worker.commands_, sender};
    try {
        // The closure holds its own reference to the lifetime, because the detached thread can
        // outlive the handle returned here.
        std::thread([body = std::move(body), receiver = std::move(receiver),
                     links = std::move(links), lifetime = worker.lifetime_]() mutable {
            // A failure ends the thread; its handles then report the stopped session.
            try {
                body(std::move(receiver), std::move(links));
            } catch (...) {
            }
            body = nullptr;  // what it captured goes before the end is told
            lifetime->end();
        }).detach();
    } catch (const std::system_error&) {
        // Nothing can go on without the worker.
        fmt::print(stderr, "failed to spawn thread\n");
        std::abort();
    }
    return worker;
}

// Blocks until the thread has reported its start-up. The reply's sender belongs to the thread's
// body, so a body that throws before reporting destroys it and recv() returns empty instead of
// hanging.
core::Result<Started> Worker::start(Start start) {
    auto [reply, startup] = core::oneshot<core::Result<Startup>>();
    auto worker = launch([start = std::move(start), reply = std::move(reply)](
                             core::Receiver<Job> jobs, Links links) mutable {
        thread::run(std::move(start), std::move(reply), std::move(jobs), std::move(links));
    });
    auto got = startup.recv();
    // Empty means that the thread ended without a report; an error inside the report is a start-up
    // failure with a reason of its own, passed on unchanged.
    if (!got) return core::fail(std::string(stopped));
    if (!*got) return std::unexpected(std::move(*got).error());
    return Started{std::move(worker), std::move((*got)->commands), std::move((*got)->loading)};
}

// Calls `make` once, with the sending end moved into the job. Two cases end in the notice: the
// queue no longer accepts the job, or the worker lets go of the signal without sending, which
// makes recv() return empty.
void Worker::wait(const tui::reply::Reply& reply, std::function<Job(Done)> make) const {
    auto [done, finished] = core::channel<Finished>();
    if (sender_->send(make(std::move(done))) && finished.recv()) return;
    notice(reply, std::string(stopped));
}

void Worker::ask(tui::reply::Prompt prompt, tui::reply::Reply reply) const {
    // Capturing by reference works because wait() calls the function before it returns. The reply
    // is copied into the job, not moved, since wait() still needs it for its notice. The methods
    // below follow the same pattern.
    wait(reply, [&](Done done) -> Job {
        return Job::Ask{std::move(prompt.text), std::move(prompt.images), reply, std::move(done)};
    });
}

void Worker::resume(tui::reply::Reply reply) const {
    wait(reply, [&](Done done) -> Job { return Job::Resume{reply, std::move(done)}; });
}

void Worker::undo(tui::reply::Reply reply) const {
    wait(reply, [&](Done done) -> Job { return Job::Undo{reply, std::move(done)}; });
}

void Worker::compact(std::string focus, tui::reply::Reply reply) const {
    wait(reply, [&](Done done) -> Job {
        return Job::Compact{std::move(focus), reply, std::move(done)};
    });
}

void Worker::clear(tui::reply::Reply reply) const {
    wait(reply, [&](Done done) -> Job { return Job::Clear{reply, std::move(done)}; });
}

void Worker::title(std::string text, tui::reply::Reply reply) const {
    wait(reply, [&](Done done) -> Job {
        return Job::Title{std::move(text), reply, std::move(done)};
    });
}

void Worker::export_(export_::Target target, tui::reply::Reply reply) const {
    wait(reply, [&](Done done) -> Job {
        return Job::Export{std::move(target), reply, std::move(done)};
    });
}

void Worker::model(std::string text, tui::reply::Reply reply) const {
    wait(reply, [&](Done done) -> Job {
        return Job::Model{std::move(text), reply, std::move(done)};
    });
}

void Worker::account(std::string text, tui::reply::Reply reply) const {
    wait(reply, [&](Done done) -> Job {
        return Job::Account{std::move(text), reply, std::move(done)};
    });
}

void Worker::tools(tui::reply::Reply reply) const {
    wait(reply, [&](Done done) -> Job { return Job::Tools{reply, std::move(done)}; });
}

void Worker::toggle(bool enable, std::string target, tui::reply::Reply reply) const {
    wait(reply, [&](Done done) -> Job {
        return Job::Toggle{enable, std::move(target), reply, std::move(done)};
    });
}

void Worker::system(tui::reply::Reply reply) const {
    wait(reply, [&](Done done) -> Job { return Job::System{reply, std::move(done)}; });
}

void Worker::change_system(std::string text, tui::reply::Reply reply) const {
    wait(reply, [&](Done done) -> Job {
        return Job::ChangeSystem{std::move(text), reply, std::move(done)};
    });
}

void Worker::change_directory(std::string text, tui::reply::Reply reply) const {
    wait(reply, [&](Done done) -> Job {
        return Job::ChangeDirectory{std::move(text), reply, std::move(done)};
    });
}

void Worker::command(std::string name, std::string argument, tui::reply::Reply reply) const {
    wait(reply, [&](Done done) -> Job {
        return Job::Command{std::move(name), std::move(argument), reply, std::move(done)};
    });
}

// Does not wait and gives no notice if the worker is gone; the job has no signal to send back.
void Worker::fast(bool on) const {
    (void)sender_->send(Job::Fast{on});
}

void Worker::variant(provider::account::Account account, core::provider::ModelInfo model) const {
    (void)sender_->send(Job::Variant{std::move(account), std::move(model)});
}

// Writes the new mode into the snapshot right away, so mode() returns it before the worker has
// handled the job.
void Worker::select_mode(std::string name, std::optional<Selection> selection) const {
    {
        std::lock_guard lock(snapshot_->mutex);
        snapshot_->shared.mode = name;
        snapshot_->shared.mode_name = name;
        // Counted before the job is queued, so the worker cannot get to the switch while the count
        // still lacks it.
        ++snapshot_->shared.pending;
    }
    (void)sender_->send(Job::SelectMode{std::move(name), std::move(selection)});
}

// Waits like the other requests but has no reply to report to, so a worker that has already
// stopped simply makes it return.
void Worker::close() const {
    auto [done, finished] = core::channel<Finished>();
    if (sender_->send(Job::Close{std::move(done)})) (void)finished.recv();
}

// Returns a copy, which the caller can read at leisure while the worker goes on changing the
// original.
Shared Worker::shared() const {
    std::lock_guard lock(snapshot_->mutex);
    return snapshot_->shared;
}

std::optional<Selection> Worker::selected() const {
    std::lock_guard lock(snapshot_->mutex);
    return snapshot_->shared.selected;
}

std::pair<std::string, std::optional<std::string>> Worker::mode() const {
    std::lock_guard lock(snapshot_->mutex);
    return {snapshot_->shared.mode, snapshot_->shared.mode_name};
}

messages::List Worker::messages() const {
    std::lock_guard lock(snapshot_->mutex);
    return snapshot_->shared.messages;
}

// Offers what can still be switched: `enabled` is the present state of the wanted targets, true
// when looking for things to turn off. A group with 2 of 5 tools on is offered both ways, one with
// 5 of 5 just for turning off, and one with 0 of 5 just for turning on.
std::vector<core::extension::command::Completion> Worker::toggle_targets(bool enabled) const {
    // One copy serves both loops, so groups and tools come from the same moment.
    auto snapshot = shared();
    std::vector<core::extension::command::Completion> targets;
    for (const auto& group : snapshot.groups) {
        bool offered = enabled ? group.enabled != 0 : group.enabled < group.tools;
        if (offered)
            targets.push_back(
                {group.label, fmt::format("{}/{} tools on", group.enabled, group.tools)});
    }
    for (const auto& tool : snapshot.tools)
        if (tool.enabled == enabled) targets.push_back({tool.name, ""});
    return targets;
}

std::vector<core::extension::command::Completion> Worker::complete(
    const std::string& name, const std::string& argument) const {
    // The lock covers just the search. The shared pointer keeps the command alive afterwards, so a
    // slow complete() does not hold up a thread that needs the list, even if the list is replaced
    // meanwhile.
    std::shared_ptr<core::extension::command::Command> found;
    {
        std::lock_guard lock(commands_->mutex);
        for (const auto& command : commands_->list)
            if (command->info().name == name) {
                found = command;
                break;
            }
    }
    if (!found) return {};
    return found->complete(argument);
}

}  // namespace korvel::interactive::worker
