/*
 * Keeps the shared state of a conversation and the events waiting for it. Side jobs on detached
 * threads and the controls of tasks both add to the pending list, then send a wake-up along the
 * parent links to the top-level state, whose waker is called. Draining takes the list and lets the
 * next wake-up through. Closing waits for the jobs, abandons late ones and takes the list, while a
 * process-wide count follows the threads until they end.
 */
#include "bin/tools/tasks/tasks.hpp"

#include <condition_variable>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

#include <fmt/format.h>

namespace korvel::tasks {

// The locks guard separate members, and no function here holds two of them at once, so there is no
// lock order to keep. `runner`, `depth` and `parent` are set in `with` before the state is shared
// and are read without a lock.
struct Tasks::Inner {
    std::shared_ptr<Runner> runner;
    std::uint64_t depth = 0;
    // Weak, so a task's state does not keep its parent's state alive. Once the parent is gone, a
    // wake-up stops there.
    std::optional<std::weak_ptr<Inner>> parent;

    std::mutex model_lock;
    std::optional<std::string> model;
    std::mutex offered_lock;
    std::vector<std::string> offered;
    std::mutex pending_lock;
    TimedEvents pending;

    std::mutex waker_lock;
    std::shared_ptr<const std::function<void()>> waker;
    std::atomic<bool> woken{false};

    // One abandon flag per running side job, in start order.
    std::mutex jobs_lock;
    std::condition_variable ended;
    std::vector<Flag> jobs;
};

namespace {

using Inner = Tasks::Inner;

// The side-job threads alive in the process; never destroyed, since they may outlive main.
struct Running {
    std::mutex lock;
    std::condition_variable ended;
    std::size_t count = 0;
};

Running& running() {
    static auto* state = new Running;
    return *state;
}

void thread_started() {
    std::lock_guard lock(running().lock);
    ++running().count;
}

void thread_ended() {
    auto& state = running();
    {
        std::lock_guard lock(state.lock);
        --state.count;
    }
    state.ended.notify_all();
}

void wake_inner(const std::shared_ptr<Inner>& inner) {
    if (inner->parent) {
        if (auto parent = inner->parent->lock()) wake_inner(parent);
        return;
    }
    // Only the first wake-up since the flag was cleared goes on; the drain it asks for also
    // collects what later ones announce.
    if (inner->woken.exchange(true)) return;
    // The callable is copied out and called without the lock, so it may itself install another
    // waker.
    std::shared_ptr<const std::function<void()>> waker;
    {
        std::lock_guard lock(inner->waker_lock);
        waker = inner->waker;
    }
    if (waker && *waker) (*waker)();
}

void end_job(Inner& inner, const Flag& flag) {
    {
        std::lock_guard lock(inner.jobs_lock);
        std::erase(inner.jobs, flag);  // by identity: two flags may hold the same value
    }
    inner.ended.notify_all();
}

// The event is stored before the job leaves the list, so when `close` finds the list empty, no
// event is still on its way. Exceptions stop here because one leaving the thread's function would
// terminate the process.
void run_job(const std::shared_ptr<Inner>& inner, const Flag& flag, const Job& job) {
    try {
        auto event = job([flag] { return flag->load(); });
        bool delivered = false;
        if (event) {
            // The flag is read under the lock with which `close` takes the list. A job that gets
            // here after it was abandoned and the list taken sees the flag set and drops its
            // event.
            std::lock_guard lock(inner->pending_lock);
            if (!flag->load()) {
                inner->pending.emplace_back(std::chrono::system_clock::now(), std::move(*event));
                delivered = true;
            }
        }
        if (delivered) wake_inner(inner);
    } catch (const std::exception& e) {
        fmt::print(stderr, "Warning: a background job failed: {}\n", e.what());
    } catch (...) {
        fmt::print(stderr, "Warning: a background job failed\n");
    }
    end_job(*inner, flag);
}

// Leaves an empty list behind, so an event is handed out once.
TimedEvents take(Inner& inner) {
    std::lock_guard lock(inner.pending_lock);
    return std::exchange(inner.pending, {});
}

}  // namespace

Tasks Tasks::with(std::shared_ptr<Runner> runner, std::uint64_t depth,
                  std::optional<std::string> model, std::vector<std::string> offered,
                  const Tasks* parent) {
    auto inner = std::make_shared<Inner>();
    inner->runner = std::move(runner);
    inner->depth = depth;
    inner->model = std::move(model);
    inner->offered = std::move(offered);
    if (parent) inner->parent = std::weak_ptr<Inner>(parent->inner_);
    return Tasks(std::move(inner));
}

const std::shared_ptr<Runner>& Tasks::runner() const {
    return inner_->runner;
}

std::uint64_t Tasks::depth() const {
    return inner_->depth;
}

void Tasks::limit(std::vector<std::string> names) const {
    std::lock_guard lock(inner_->offered_lock);
    inner_->offered = std::move(names);
}

std::vector<std::string> Tasks::offered() const {
    std::lock_guard lock(inner_->offered_lock);
    return inner_->offered;
}

void Tasks::select(std::string model) const {
    std::lock_guard lock(inner_->model_lock);
    inner_->model = std::move(model);
}

std::optional<std::string> Tasks::model() const {
    std::lock_guard lock(inner_->model_lock);
    return inner_->model;
}

void Tasks::alongside(Job job) const {
    auto flag = std::make_shared<std::atomic<bool>>(false);
    {
        std::lock_guard lock(inner_->jobs_lock);
        // Listed before its thread starts, so a `close` that follows this call waits for the job.
        inner_->jobs.push_back(flag);
    }
    // Counted before the thread exists, so `settle` cannot read zero while the job is about to
    // start. If the thread cannot be created, the handler below takes the count back.
    thread_started();
    try {
        // Not joined: the thread owns the job and the state it reports to.
        std::thread([inner = inner_, flag, job = std::move(job)] {
            run_job(inner, flag, job);
            thread_ended();
        }).detach();
    } catch (const std::system_error&) {
        end_job(*inner_, flag);  // the job is dropped unrun
        thread_ended();
    }
}

void Tasks::interrupt() const {
    // Stops the tasks of the registry; no task can be started before the task tools exist.
}

void Tasks::rollback(std::size_t) const {
    // No task is started by an event before the task tools exist, so none is forgotten.
}

TimedEvents Tasks::drain() const {
    // Cleared before the list is taken: an event that arrives in between causes one more wake-up,
    // at worst for an empty list. In the other order its wake-up could be swallowed and the event
    // left waiting.
    inner_->woken.store(false);
    return take(*inner_);
}

TimedEvents Tasks::close(std::chrono::steady_clock::duration limit) const {
    // Fixed before the interruption, so the time that takes counts toward the limit.
    auto deadline = std::chrono::steady_clock::now() + limit;
    interrupt();
    {
        std::unique_lock lock(inner_->jobs_lock);
        // Waiting releases the lock, which lets ending jobs remove themselves. A false result
        // means that the time ran out with jobs left; their flags are set, and each job still
        // removes itself when it ends.
        if (!inner_->ended.wait_until(lock, deadline, [&] { return inner_->jobs.empty(); }))
            for (const auto& flag : inner_->jobs)
                flag->store(true);
    }
    return take(*inner_);
}

bool settle(std::chrono::steady_clock::duration limit) {
    auto& state = running();
    std::unique_lock lock(state.lock);
    // The count is checked before any waiting, so with no thread alive this returns true at once.
    return state.ended.wait_for(lock, limit, [&] { return state.count == 0; });
}

void Tasks::waker(std::function<void()> waker) const {
    auto shared = std::make_shared<const std::function<void()>>(std::move(waker));
    std::lock_guard lock(inner_->waker_lock);
    inner_->waker = std::move(shared);
}

void wake(const Tasks& tasks) {
    wake_inner(tasks.inner_);
}

void Control::forward(std::span<const std::pair<core::Time, core::session::Event>> events) const {
    auto& parent = *parent_.inner_;
    {
        std::lock_guard lock(parent.pending_lock);
        // A detached task's events are dropped, and an empty span wakes nobody.
        if (detached_->load() || events.empty()) return;
        // Task number 3 delivers an event as a task event with the id "3", at the event's own time
        // rather than the time of arrival.
        for (const auto& [time, event] : events)
            parent.pending.emplace_back(
                time, core::session::Event::Task{std::to_string(number_), core::Box(event)});
    }
    wake_inner(parent_.inner_);
}

}  // namespace korvel::tasks
