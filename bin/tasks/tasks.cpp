/*
 * Runs the turns of tasks and side jobs on detached threads and brings their events back to the
 * conversation. `spawn` and `send` reserve a place, set up a record and call `run`, whose thread
 * has `run_turn` send the prompt and store the result through `Registry::finish`. Events from
 * `Control::forward` and from side jobs gather in `pending`; `wake_inner` signals the outermost
 * conversation, and `drain` or `close` collects them. Threads and records are tied by shared
 * flags: `stop` asks a turn to end, and `detached` cuts it off from its record.
 */
#include "bin/tasks/tasks.hpp"

#include <algorithm>
#include <charconv>
#include <condition_variable>
#include <exception>
#include <limits>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <variant>

#include <fmt/format.h>

#include "bin/console/output.hpp"
#include "bin/tasks/registry.hpp"
#include "platform/thread.hpp"

namespace korvel::tasks {

namespace {

// The task turns running in a conversation and all the tasks under it, and the tasks started.
struct Census {
    std::mutex lock;
    // `running` rises in `reserve` and falls when a Slot is released, while `started` only grows.
    std::size_t running = 0;
    std::size_t started = 0;
};

// One running turn's place in the census, given back when the turn has ended.
class Slot {
  public:
    explicit Slot(std::shared_ptr<Census> census) : census_(std::move(census)) {}
    // Moving empties the source pointer, so one place is given back once, however often the Slot
    // changes hands.
    Slot(Slot&& other) noexcept = default;
    Slot& operator=(Slot&&) = delete;
    ~Slot() { release(); }

    // `run_turn` releases early; the destructor then finds no census and does nothing.
    void release() {
        if (!census_) return;
        std::lock_guard lock(census_->lock);
        --census_->running;
        census_.reset();
    }

  private:
    std::shared_ptr<Census> census_;
};

// A place for one more running turn (of a new task when `fresh`), or why there is none.
Answer<Slot> reserve(const std::shared_ptr<Census>& census, bool fresh) {
    // The limits are checked and the counts raised under one lock, so two callers cannot both take
    // the last place. A continued task counts as running, but not as started again.
    std::lock_guard lock(census->lock);
    if (census->running >= running_limit)
        return std::unexpected(fmt::format(
            "cannot start another task: {} tasks are running, the most that may run at once; "
            "wait for one with `task_wait` first",
            census->running));
    if (fresh && census->started >= started_limit)
        return std::unexpected(
            fmt::format("cannot start another task: {} tasks were started in this process, the "
                        "most it may start",
                        census->started));
    ++census->running;
    if (fresh) ++census->started;
    return Slot(census);
}

}  // namespace

struct Tasks::Inner {
    std::shared_ptr<Runner> runner;
    std::shared_ptr<Census> census;  // shared with the parent's
    std::uint64_t depth = 0;
    // The parent's record holds this task's set, so a strong pointer back would keep both alive
    // forever. An empty optional marks the outermost set; an expired pointer means that the parent
    // is gone.
    std::optional<std::weak_ptr<Inner>> parent;

    std::mutex model_lock;
    std::optional<std::string> model;
    std::mutex offered_lock;
    std::vector<std::string> offered;
    std::mutex pending_lock;
    TimedEvents pending;

    std::mutex waker_lock;
    std::shared_ptr<const std::function<void()>> waker;
    // Set by the first wake and cleared by `drain`, so that many events between two drains call
    // the waker once.
    std::atomic<bool> woken{false};

    // One abandon flag per running side job, in start order.
    std::mutex jobs_lock;
    std::condition_variable ended;
    std::vector<Flag> jobs;

    registry::Registry registry;
};

namespace {

using Inner = Tasks::Inner;

// The side-job threads alive in the process; never destroyed, since they may outlive main.
struct Running {
    std::mutex lock;
    std::condition_variable ended;
    std::size_t count = 0;
};

// Created on first use, in a way that is safe when several threads call it at the same time.
Running& running() {
    static auto* state = new Running;
    return *state;
}

// Called before the thread is created. Counting inside the thread would let `settle` see zero
// while a thread was about to begin.
void thread_started() {
    std::lock_guard lock(running().lock);
    ++running().count;
}

void thread_ended() {
    auto& state = running();
    {
        // The lock ends before the notification, so a woken `settle` can take it at once.
        std::lock_guard lock(state.lock);
        --state.count;
    }
    state.ended.notify_all();
}

void wake_inner(const std::shared_ptr<Inner>& inner) {
    // The request climbs to the outermost conversation, and only that one's `woken` and waker are
    // used. If a parent on the way no longer exists, the wake is dropped.
    if (inner->parent) {
        if (auto parent = inner->parent->lock()) wake_inner(parent);
        return;
    }
    // Only the first wake since the last drain goes on; the events of later ones are collected by
    // the same drain.
    if (inner->woken.exchange(true)) return;
    std::shared_ptr<const std::function<void()>> waker;
    {
        std::lock_guard lock(inner->waker_lock);
        // The pointer is copied so that the callback runs without the lock: it may then set
        // another waker without a deadlock, and the old function lives until the call returns.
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

void run_job(const std::shared_ptr<Inner>& inner, const Flag& flag, const Job& job) {
    try {
        // The job receives a check that reads its flag and can use it to give up early.
        auto event = job([flag] { return flag->load(); });
        bool delivered = false;
        if (event) {
            std::lock_guard lock(inner->pending_lock);
            // The flag is read again under the lock that `take` uses. `close` sets the flags first
            // and takes the events afterwards, so an event is either queued in time to be taken or
            // dropped, and none is left behind in a closed set.
            if (!flag->load()) {
                inner->pending.emplace_back(std::chrono::system_clock::now(), std::move(*event));
                delivered = true;
            }
        }
        // The wake comes after the lock is released, since a waker that drained at once would need
        // the same lock.
        if (delivered) wake_inner(inner);
    } catch (const std::exception& e) {
        console::print_error(fmt::format("Warning: a background job failed: {}\n", e.what()));
    } catch (...) {
        console::print_error(fmt::format("Warning: a background job failed\n"));
    }
    // Reached after a failure as well; otherwise `close` would wait until its deadline for a job
    // that is gone.
    end_job(*inner, flag);
}

// The side jobs still running deliver nothing more; their threads end on their own.
void abandon_jobs(Inner& inner) {
    std::lock_guard lock(inner.jobs_lock);
    for (const auto& flag : inner.jobs)
        flag->store(true);
}

TimedEvents take(Inner& inner) {
    std::lock_guard lock(inner.pending_lock);
    // The exchange leaves an empty list, so each event is handed out once.
    return std::exchange(inner.pending, {});
}

Flag flag(bool value) {
    return std::make_shared<std::atomic<bool>>(value);
}

// How a turn's thread obtains its conversation: a first turn starts one, a continuation brings
// the one its record kept.
struct New {
    Spec spec;
    Tasks tasks;
};
using Start = std::variant<New, std::unique_ptr<Conversation>>;

using Dropped = std::vector<registry::Records::node_type>;

// Forgets a record: its running turn stops and nothing of it is written back or forwarded.
void forget(registry::Record& record) {
    // The caller holds the registry's lock. The record's flags are shared with the turn's thread,
    // which sees them even after the record has been removed.
    record.detached->store(true);
    record.stop->store(true);
    record.tasks.interrupt();
}

// The body of one turn's thread.
void run_turn(const std::shared_ptr<Inner>& inner, Tasks parent, std::uint64_t number,
              const Flag& detached, Start start, const std::string& prompt, const Control& control,
              const std::optional<Tasks>& own, Slot& slot) {
    std::unique_ptr<Conversation> conversation;
    // This stands until something replaces it, so each way out of the block below has an outcome
    // to store.
    Answer<std::string> outcome = std::unexpected(std::string("the task panicked"));
    try {
        if (auto* fresh = std::get_if<New>(&start)) {
            auto started = inner->runner->start(fresh->spec, fresh->tasks);
            if (started)
                conversation = std::move(*started);
            else
                outcome = std::unexpected(std::move(started.error()));
        } else {
            // A continuation reuses the conversation that `send` took out of the record and does
            // not ask the runner for a new one.
            conversation = std::move(std::get<std::unique_ptr<Conversation>>(start));
        }
        if (conversation) outcome = conversation->send(prompt, control);
    } catch (...) {
        // After an exception the conversation is dropped, not kept. The record then has none, and
        // `send` refuses to continue the task.
        outcome = std::unexpected(std::string("the task panicked"));
        conversation.reset();
    }
    inner->registry.finish(number, detached, std::move(outcome), std::move(conversation));
    // The place is held until the result is stored and a conversation the record did not take has
    // been destroyed.
    slot.release();
    // Events of its own tasks that its ended turn no longer collects reach the front end
    // through the kept conversation's flush.
    if (own && own->waiting()) wake(parent);
}

// Starts the thread of one turn; its end is stored in the record the turn belongs to.
void run(const std::shared_ptr<Inner>& inner, std::uint64_t number, Flag stop, Start start,
         std::string prompt, Slot slot) {
    Flag detached;
    std::optional<Tasks> own;
    {
        // `spawn` and `send` let go of this lock before calling, so the record may have been
        // rolled back or closed in between.
        std::lock_guard lock(inner->registry.lock);
        auto found = inner->registry.records.find(number);
        if (found != inner->registry.records.end()) {
            detached = found->second.detached;
            own = found->second.tasks;
        } else {
            // A fresh flag matches no record, so `finish` stores nothing, and as it is already
            // set, `forward` drops all events of the turn.
            detached = flag(true);
        }
    }
    if (!inner->runner) {
        // The failure is stored like any other end of a turn. The caller still gets its task
        // number and finds the error in the record.
        inner->registry.finish(number, detached,
                               std::unexpected(std::string("this conversation cannot start tasks")),
                               nullptr);
        return;
    }
    Tasks parent = Tasks::of(inner);
    Control control(parent, std::move(stop), detached, number);
    // Counted before the thread exists; the handler below takes the count back if the thread
    // cannot be created.
    thread_started();
    try {
        // Not joined: the thread owns by shared pointer everything it touches.
        std::thread([inner, parent, number, detached, start = std::move(start),
                     prompt = std::move(prompt), control, own, slot = std::move(slot)]() mutable {
            // An exception that left the thread's function would terminate the whole process.
            try {
                platform::thread::set_name(fmt::format("task-{}", number));
                run_turn(inner, parent, number, detached, std::move(start), prompt, control, own,
                         slot);
            } catch (...) {
                console::print_error(
                    fmt::format("Warning: task {} failed to end its turn\n", number));
            }
            thread_ended();
        }).detach();
    } catch (const std::system_error& e) {
        // The thread did not start, so its count is undone and the record finished here, or
        // waiters would sleep until their deadline. The Slot was moved into the closure, whose
        // destruction gives the place back.
        thread_ended();
        inner->registry.finish(
            number, detached,
            std::unexpected(fmt::format("failed to start a thread: {}", e.what())), nullptr);
    }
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
    // A task's set shares the census of its parent, so the limits apply to a whole tree of tasks;
    // a set without a parent begins a new one.
    inner->census = parent ? parent->inner_->census : std::make_shared<Census>();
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
    // A copy is returned, so the caller can change it and a later `limit` does not affect it.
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
        // The flag is listed before the thread starts, so a `close` that follows at once already
        // waits for the job or abandons it.
        std::lock_guard lock(inner_->jobs_lock);
        inner_->jobs.push_back(flag);
    }
    thread_started();
    try {
        // Not joined: the thread owns the job and the state it reports to.
        std::thread([inner = inner_, flag, job = std::move(job)] {
            platform::thread::set_name("alongside");
            run_job(inner, flag, job);
            thread_ended();
        }).detach();
    } catch (const std::system_error&) {
        end_job(*inner_, flag);  // the job is dropped unrun
        thread_ended();
    }
}

Answer<std::string> Tasks::current() const {
    auto current = model();
    if (!current) return std::unexpected(std::string("the model of this conversation is unknown"));
    return *current;
}

Answer<Models> Tasks::models(const std::optional<std::string>& provider) const {
    if (!inner_->runner)
        return std::unexpected(std::string("this conversation cannot start tasks"));
    return inner_->runner->models(provider);
}

bool Tasks::waiting() const {
    // Looks only at events already queued in this set, not at those its tasks still hold.
    std::lock_guard lock(inner_->pending_lock);
    return !inner_->pending.empty();
}

registry::Registry& Tasks::registry() const {
    return inner_->registry;
}

Answer<std::uint64_t> Tasks::spawn(std::optional<std::string> name, Spec spec, std::string prompt,
                                   std::uint64_t origin, std::uint64_t floor) const {
    // The place is taken first, before a number is used up. If something throws later, the Slot
    // gives it back, but the task stays counted as started.
    auto slot = reserve(inner_->census, true);
    if (!slot) return std::unexpected(std::move(slot.error()));
    // The task gets a set of its own, one level deeper, that offers only the tools chosen for it.
    auto own = with(inner_->runner, inner_->depth + 1, spec.model, spec.tools, this);
    std::uint64_t number = 0;
    Flag stop = flag(false);
    {
        std::lock_guard lock(inner_->registry.lock);
        // A floor at the end of the range (from a damaged session) cannot be numbered after.
        auto after = std::max(inner_->registry.last, floor);
        if (after == std::numeric_limits<std::uint64_t>::max()) after = inner_->registry.last;
        // Numbers up to `floor` are passed over: with last = 3 and floor = 7 the task becomes 8. A
        // floor at the maximum is ignored and gives 4.
        number = after + 1;
        inner_->registry.last = number;
        inner_->registry.records.insert_or_assign(
            number, registry::Record{.finished = std::nullopt,
                                     .model = spec.model,
                                     .steps = {},
                                     .name = std::move(name),
                                     .started = std::chrono::steady_clock::now(),
                                     .stop = stop,
                                     .detached = flag(false),
                                     .tasks = own,
                                     .turns = 1,
                                     .tool_calls = 0,
                                     .started_at = std::chrono::system_clock::now(),
                                     .origin = origin,
                                     .conversation = nullptr});
    }
    // The record must exist by now, since `run` reads its flags and its set from there. The lock
    // must be free as well, because `run` takes it again.
    run(inner_, number, std::move(stop), New{std::move(spec), std::move(own)}, std::move(prompt),
        std::move(*slot));
    return number;
}

Answer<std::uint64_t> Tasks::send(std::string_view id, std::string prompt, std::uint64_t origin,
                                  std::uint64_t floor) const {
    auto found = inner_->registry.find(id);
    if (!found) {
        // Tells a task that is gone from one that never was. With floor = 5 and neither in the
        // records, "#3" cannot be continued, while "#9" does not exist.
        auto number = registry::parse_id(id);
        if (number && *number >= 1 && *number <= floor)
            return std::unexpected(
                fmt::format("task {} cannot be continued, since it was rolled "
                            "back or belongs to an earlier run of the session",
                            *number));
        return std::unexpected(std::move(found.error()));
    }
    auto number = *found;
    Flag stop = flag(false);
    std::unique_ptr<Conversation> conversation;
    std::optional<Slot> slot;
    {
        std::lock_guard lock(inner_->registry.lock);
        // Looked up again because `find` has released the lock and the record may have vanished
        // since.
        auto record = inner_->registry.records.find(number);
        if (record == inner_->registry.records.end())
            return std::unexpected(registry::missing(std::to_string(number)));
        auto& kept = record->second;
        if (!kept.finished)
            return std::unexpected(fmt::format(
                "task {} is still running; wait for it with `task_wait` first", number));
        if (!kept.conversation)
            return std::unexpected(fmt::format("task {} cannot be continued", number));
        // Reserved after the checks and before the first change, so a refusal leaves the finished
        // record as it was. The census lock is taken here inside the registry's lock; the opposite
        // order elsewhere could deadlock.
        auto reserved = reserve(inner_->census, false);
        if (!reserved) return std::unexpected(std::move(reserved.error()));
        slot.emplace(std::move(*reserved));
        // While a turn uses the conversation, the record holds none. `drain` and `close` skip such
        // records and so never touch a conversation that is busy on another thread.
        conversation = std::move(kept.conversation);
        // The new turn needs its own flag, as the old one may still be set from an earlier stop.
        // `detached` stays the same, since the record does.
        kept.stop = stop;
        kept.turns += 1;
        kept.steps.clear();
        kept.tool_calls = 0;
        kept.started = std::chrono::steady_clock::now();
        kept.started_at = std::chrono::system_clock::now();
        kept.origin = origin;
        // From here on the task counts as running again, and its previous outcome is gone.
        kept.finished.reset();
    }
    run(inner_, number, std::move(stop), std::move(conversation), std::move(prompt),
        std::move(*slot));
    return number;
}

void Tasks::interrupt() const {
    std::lock_guard lock(inner_->registry.lock);
    // Reaches down through the tasks of tasks, taking each child's lock while the parent's is
    // held, so locks always nest from parent to child. It only sets flags and waits for nothing.
    for (auto& [number, record] : inner_->registry.records) {
        record.stop->store(true);
        record.tasks.interrupt();
    }
}

void Tasks::rollback(std::size_t index) const {
    Dropped dropped;  // destroyed after every lock is released
    std::set<std::string> ids;
    {
        std::lock_guard lock(inner_->registry.lock);
        auto& records = inner_->registry.records;
        for (auto it = records.begin(); it != records.end();) {
            // The next position is taken first, because extracting a record invalidates its
            // iterator.
            auto next = std::next(it);
            // `origin` is the value given when the task was started or last continued, so an old
            // task continued at or after `index` is dropped as well.
            if (it->second.origin >= index) {
                forget(it->second);
                ids.insert(std::to_string(it->first));
                dropped.push_back(records.extract(it));
            }
            it = next;
        }
    }
    // A waiter may be sleeping on a dropped task, which now counts as no longer running.
    inner_->registry.changed.notify_all();
    if (ids.empty()) return;
    // Events already queued by the dropped tasks go too. `forward` reads `detached` under this
    // same lock, and the flags were set above, so none can be added afterwards. Events of side
    // jobs are of other kinds or carry other IDs and stay.
    std::lock_guard lock(inner_->pending_lock);
    std::erase_if(inner_->pending, [&](const auto& pair) {
        const auto* task = std::get_if<core::session::Event::Task>(&pair.second.kind);
        return task && ids.contains(task->id);
    });
}

namespace {

// A kept conversation that fails to deliver its events keeps none of the others from theirs.
template <class Deliver>
void sheltered(std::uint64_t number, Deliver&& deliver) {
    try {
        deliver();
    } catch (const std::exception& e) {
        console::print_error(
            fmt::format("Warning: task {} failed to deliver its events: {}\n", number, e.what()));
    } catch (...) {
        console::print_error(
            fmt::format("Warning: task {} failed to deliver its events\n", number));
    }
}

}  // namespace

TimedEvents Tasks::drain() const {
    // Cleared before collecting: an event that arrives during the drain can then wake the front
    // end again and is not left unnoticed.
    inner_->woken.store(false);
    {
        // The lock is held during each flush. `Control::forward` can queue events meanwhile
        // because that needs only the pending lock, whereas `Control::tool_started` would block on
        // this one.
        std::lock_guard lock(inner_->registry.lock);
        for (auto& [number, record] : inner_->registry.records)
            if (record.conversation)
                sheltered(number, [&] {
                    record.conversation->flush(
                        Control(*this, record.stop, record.detached, number));
                });
    }
    // Taken last, so that it includes what the flushes have just queued.
    return take(*inner_);
}

TimedEvents Tasks::close(std::chrono::steady_clock::duration limit, Deadline bound, SideJobs side,
                         registry::Kept* kept) const {
    auto now = std::chrono::steady_clock::now();
    // A very large limit would overflow when added to the present time, so it becomes the latest
    // possible deadline instead. `bound` can only bring the deadline forward.
    auto deadline = limit >= Deadline::max() - now ? Deadline::max() : now + limit;
    deadline = std::min(deadline, bound);
    if (side == SideJobs::abandon) abandon_jobs(*inner_);
    // All turns are asked to stop first, so that they wind down together during the wait below.
    interrupt();
    auto& tasks = inner_->registry;
    {
        std::unique_lock lock(tasks.lock);
        // Also ends at the deadline with turns still running; those are cut off further down.
        tasks.changed.wait_until(lock, deadline, [&] {
            return std::ranges::none_of(tasks.records,
                                        [](const auto& entry) { return !entry.second.finished; });
        });
    }
    {
        // The grace counts from the start of `close`, not from here. If waiting for the tasks has
        // used it up, the jobs get no further time.
        auto jobs_deadline =
            side == SideJobs::briefly ? std::min(deadline, now + side_job_grace) : deadline;
        std::unique_lock lock(inner_->jobs_lock);
        inner_->ended.wait_until(lock, jobs_deadline, [&] { return inner_->jobs.empty(); });
    }
    // Whatever still runs is cut off before the events are taken, so nothing arrives after that.
    abandon_jobs(*inner_);
    Dropped dropped;  // destroyed after every lock is released
    {
        std::lock_guard lock(tasks.lock);
        // Only idle conversations are closed here, as a turn that is still running holds its own.
        // What they forward goes to `pending` and is returned with the rest.
        for (auto& [number, record] : tasks.records)
            if (record.conversation)
                sheltered(number, [&] {
                    record.conversation->close(
                        Control(*this, record.stop, record.detached, number, deadline));
                });
        while (!tasks.records.empty()) {
            auto& record = tasks.records.begin()->second;
            // Cuts off a turn that outlived the deadline: its later events are dropped and its
            // result finds no record.
            forget(record);
            if (kept && record.finished) {
                // What it answered stays; its conversation and its own tasks end here.
                registry::Record left{.finished = std::move(record.finished),
                                      .model = std::move(record.model),
                                      .steps = std::move(record.steps),
                                      .name = std::move(record.name),
                                      .started = record.started,
                                      .stop = record.stop,
                                      .detached = record.detached,
                                      .tasks = none(),
                                      .turns = record.turns,
                                      .tool_calls = record.tool_calls,
                                      .started_at = record.started_at,
                                      .origin = record.origin,
                                      .conversation = nullptr};
                kept->records.insert_or_assign(tasks.records.begin()->first, std::move(left));
            }
            // Extracting keeps the record and its conversation alive in `dropped`, so that no
            // conversation is destroyed under the lock.
            dropped.push_back(tasks.records.extract(tasks.records.begin()));
        }
        // The numbering is handed on with the records, so that the next conversation does not give
        // a kept number to a new task.
        if (kept) kept->last = std::max(kept->last, tasks.last);
        tasks.last = 0;
    }
    tasks.changed.notify_all();
    // Taken once all flags are set and before the dropped conversations are destroyed.
    auto events = take(*inner_);
    dropped.clear();
    return events;
}

void Tasks::adopt(registry::Kept&& kept) const {
    {
        std::lock_guard lock(inner_->registry.lock);
        auto& tasks = inner_->registry;
        tasks.last = std::max(tasks.last, kept.last);
        // On a number that exists in both, the record already here wins and the other stays behind
        // in `kept`, to be destroyed below without the lock.
        tasks.records.merge(kept.records);
    }
    kept.records.clear();
    inner_->registry.changed.notify_all();
}

std::uint64_t seen(const core::session::Session& session) {
    // Stays 0 when the session has no task events with a readable number.
    std::uint64_t highest = 0;
    for (const auto& [time, event] : session.events) {
        const auto* task = std::get_if<core::session::Event::Task>(&event.kind);
        if (!task) continue;
        std::string_view text = task->id;
        if (text.starts_with('+')) text.remove_prefix(1);
        // IDs that are not plain numbers are passed over, not reported: "3", "+12" and "x4" give
        // 12.
        if (text.empty() || text.front() < '0' || text.front() > '9') continue;
        std::uint64_t number = 0;
        auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
        if (error == std::errc{} && end == text.data() + text.size())
            highest = std::max(highest, number);
    }
    return highest;
}

bool settle(std::chrono::steady_clock::duration limit) {
    auto& state = running();
    std::unique_lock lock(state.lock);
    // True if all counted threads, turns as well as side jobs, ended within the limit; false if
    // time ran out first.
    return state.ended.wait_for(lock, limit, [&] { return state.count == 0; });
}

void Tasks::waker(std::function<void()> waker) const {
    auto shared = std::make_shared<const std::function<void()>>(std::move(waker));
    std::lock_guard lock(inner_->waker_lock);
    // Replaces the earlier waker; a call already under way finishes with its own copy of the old
    // one.
    inner_->waker = std::move(shared);
}

void wake(const Tasks& tasks) {
    wake_inner(tasks.inner_);
}

void Control::tool_started(std::string_view text) const {
    auto& tasks = parent_.registry();
    std::lock_guard lock(tasks.lock);
    auto found = tasks.records.find(number_);
    // A turn whose record was dropped, or whose number now belongs to another record, changes
    // nothing.
    if (found == tasks.records.end() || found->second.detached != detached_) return;
    auto& record = found->second;
    // Counts all calls of the turn, including those whose steps are removed below: after six calls
    // it is 6, with five steps left.
    record.tool_calls += 1;
    // At most one step is open at a time. A call that starts before the last one reported its end
    // closes that one as unfinished.
    if (!record.steps.empty() && record.steps.back().state == registry::StepState::Running)
        record.steps.back().state = registry::StepState::Unfinished;
    record.steps.push_back({std::string(text), registry::StepState::Running});
    while (record.steps.size() > registry::kept_steps)
        record.steps.pop_front();
}

void Control::tool_finished(bool succeeded) const {
    auto& tasks = parent_.registry();
    std::lock_guard lock(tasks.lock);
    auto found = tasks.records.find(number_);
    if (found == tasks.records.end() || found->second.detached != detached_) return;
    auto& steps = found->second.steps;
    // Only an open last step takes the result; if there is none, nothing changes.
    if (!steps.empty() && steps.back().state == registry::StepState::Running)
        steps.back().state =
            succeeded ? registry::StepState::Succeeded : registry::StepState::Failed;
}

void Control::forward(std::span<const std::pair<core::Time, core::session::Event>> events) const {
    auto& parent = *parent_.inner_;
    {
        std::lock_guard lock(parent.pending_lock);
        // Read under the lock that `rollback` takes to remove queued events, so an event of a
        // forgotten task is either removed there or refused here.
        if (detached_->load() || events.empty()) return;
        // Each event keeps its own time and is wrapped with the task's number as text, the form by
        // which `rollback` finds it.
        for (const auto& [time, event] : events)
            parent.pending.emplace_back(
                time, core::session::Event::Task{std::to_string(number_), core::Box(event)});
    }
    // Called after the lock is released, because the waker may lead straight to a drain of the
    // same list.
    wake_inner(parent_.inner_);
}

}  // namespace korvel::tasks
