#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bin/agent/observer.hpp"
#include "core/provider.hpp"
#include "core/session.hpp"
#include "core/time.hpp"

// The background-task state of a conversation: the tasks it started (further conversations,
// each running its turns on a thread of its own), the side jobs beside its turn, the events
// both deliver, and the wake-up of the front end that records them.
namespace korvel::tasks {

using TimedEvents = agent::TimedEvents;
using Flag = std::shared_ptr<std::atomic<bool>>;

// An error message, or the value.
template <class T>
using Answer = std::expected<T, std::string>;

// What a new task conversation is started with.
struct Spec {
    std::string model;               // `[account@]provider/model:variant`
    std::vector<std::string> tools;  // the tools the task may use
    bool read_only = false;
};

// The models that tasks may use, one "{account}/{model}:{variant}" text per variant, and the
// accounts that could not list theirs.
struct Models {
    std::vector<std::string> models;
    std::vector<std::string> errors;
};

class Tasks;
class Control;
struct Selection;
namespace registry {
class Registry;
struct Kept;
}  // namespace registry

// A task's conversation, owned by whoever holds it between or during its turns.
class Conversation {
  public:
    virtual ~Conversation() = default;
    // Records the prompt, runs one turn and gives the final answer.
    virtual Answer<std::string> send(const std::string& prompt, const Control& control) = 0;
    // Records and forwards what the task's own finished background work delivered.
    virtual void flush(const Control& control) = 0;
    // Ends the task's own background work, then records and forwards what it delivered.
    virtual void close(const Control& control) = 0;
};

// How tasks resolve models, start conversations and list models; the tool set implements it.
class Runner {
  public:
    virtual ~Runner() = default;
    virtual Answer<std::string> resolve(const std::string& identifier) = 0;
    virtual Answer<std::unique_ptr<Conversation>> start(const Spec& spec, const Tasks& tasks) = 0;
    virtual Answer<Models> models(const std::optional<std::string>& provider) = 0;
};

// Work beside a turn: given the check that tells whether it was abandoned, one event or nothing.
using Job =
    std::function<std::optional<core::session::Event>(const core::provider::CancellationCheck&)>;

// How long closing waits for tasks and side jobs before it abandons them.
inline constexpr std::chrono::seconds close_limit{10};

// What closing does with the side jobs still running: waits for them like the tasks, so that what
// they give is kept; waits for them `side_job_grace` at most, for a user who goes on at once (a
// new conversation, another folder); or abandons them at once, for a user who is leaving and
// waits for nothing but the tasks.
enum class SideJobs { wait, briefly, abandon };

inline constexpr std::chrono::seconds side_job_grace{1};

// The most task turns that may run at once in a conversation and all the tasks under it, and the
// most tasks they may start in all: room for real work, not for a model that starts tasks
// without end.
inline constexpr std::size_t running_limit = 32;
inline constexpr std::size_t started_limit = 500;

using Deadline = std::chrono::steady_clock::time_point;

// A shared handle: copies share one state.
class Tasks {
  public:
    // `parent` links a task's own state to the state of the conversation that started it.
    static Tasks with(std::shared_ptr<Runner> runner, std::uint64_t depth,
                      std::optional<std::string> model, std::vector<std::string> offered,
                      const Tasks* parent);

    static Tasks none() { return with(nullptr, 0, std::nullopt, {}, nullptr); }

    struct Inner;
    // Another handle to a state.
    static Tasks of(std::shared_ptr<Inner> inner) { return Tasks(std::move(inner)); }

    const std::shared_ptr<Runner>& runner() const;
    // 0 for a top-level conversation, the parent's depth + 1 for a task's own.
    std::uint64_t depth() const;

    // The tools the conversation offers in its current turn.
    void limit(std::vector<std::string> names) const;
    std::vector<std::string> offered() const;
    // The model, "{account}/{model}:{variant}", that new tasks default to.
    void select(std::string model) const;
    std::optional<std::string> model() const;
    // The model, or "the model of this conversation is unknown".
    Answer<std::string> current() const;
    // The runner's listing, or "this conversation cannot start tasks".
    Answer<Models> models(const std::optional<std::string>& provider) const;
    // The model and tools of a new task: the chosen parts of the model resolved against the
    // current one, and the offered tools without the disabled ones, those that can change
    // anything when read-only, and the task tools where the task could not use them.
    Answer<Spec> prepare(const Selection& selection, std::span<const std::string> disabled,
                         bool read_only) const;
    // Whether delivered events wait to be drained.
    bool waiting() const;

    registry::Registry& registry() const;

    // Registers a task numbered after `last` and `floor` (the highest number the session's
    // events name), starts its first turn and gives its number without waiting for the turn.
    // `origin` is the number of events the conversation had recorded. Fails past the limits
    // above, counted over the conversation and all the tasks under it.
    Answer<std::uint64_t> spawn(std::optional<std::string> name, Spec spec, std::string prompt,
                                std::uint64_t origin, std::uint64_t floor) const;
    // Continues a finished task with a new turn, within the limit of running turns.
    Answer<std::uint64_t> send(std::string_view id, std::string prompt, std::uint64_t origin,
                               std::uint64_t floor) const;

    // Runs the job on a detached thread of its own; the event it gives is delivered with the
    // time it arrived, unless the job was abandoned meanwhile, and the front end is woken.
    void alongside(Job job) const;
    // Asks every task of this state, and every task of theirs, to stop.
    void interrupt() const;
    // Forgets the tasks started by the session's events from `index` on, stopping those still
    // running, and wakes their waiters.
    void rollback(std::size_t index) const;
    // Flushes the kept conversations of the tasks, then gives the events delivered since the
    // last drain or close, oldest first.
    TimedEvents drain() const;
    // Stops the tasks and waits for them and the side jobs until `limit` has passed or `bound`
    // comes (abandoning those still running; side jobs as `side` says), closes
    // and forgets the tasks, restarts the numbering and gives back what was delivered. With
    // `kept`, the finished tasks' records and
    // the numbering go there instead, for `adopt` by the session's next conversation.
    TimedEvents close(std::chrono::steady_clock::duration limit = close_limit,
                      Deadline bound = Deadline::max(), SideJobs side = SideJobs::wait,
                      registry::Kept* kept = nullptr) const;
    // Takes over what an earlier conversation of the session kept; before any task starts here.
    // Its tasks can be looked at, not continued: their conversations ended with it.
    void adopt(registry::Kept&& kept) const;

    // Installs the callable that makes the owning front end drain; replaces an earlier one.
    void waker(std::function<void()> waker) const;

  private:
    explicit Tasks(std::shared_ptr<Inner> inner) : inner_(std::move(inner)) {}
    friend void wake(const Tasks& tasks);
    friend class Control;
    std::shared_ptr<Inner> inner_;
};

// Makes the front end of the top-level conversation drain, at most once between two drains.
void wake(const Tasks& tasks);

// The highest task number among the task events of the session's own events, or 0.
std::uint64_t seen(const core::session::Session& session);

// Waits at most `limit` until no side job of any conversation of the process is still running,
// abandoned ones included; whether none is. The process may end in order only then.
bool settle(std::chrono::steady_clock::duration limit);

// The handle with which one turn of a task reports to the conversation that started it.
class Control {
  public:
    // `deadline` bounds the closing of the task's own tasks by the close that asked for it.
    Control(Tasks parent, Flag stop, Flag detached, std::uint64_t number,
            Deadline deadline = Deadline::max())
        : parent_(std::move(parent)),
          stop_(std::move(stop)),
          detached_(std::move(detached)),
          number_(number),
          deadline_(deadline) {}
    virtual ~Control() = default;

    const Flag& stop() const { return stop_; }
    const Flag& detached() const { return detached_; }
    bool is_stopped() const { return stop_->load() || detached_->load(); }
    Deadline deadline() const { return deadline_; }

    // Hands events just recorded by the task's conversation to the parent as task events.
    void forward(std::span<const std::pair<core::Time, core::session::Event>> events) const;

    // Counts a tool call of the turn and shows it as the task's newest step.
    virtual void tool_started(std::string_view text) const;
    // Marks the newest step, if it still runs.
    virtual void tool_finished(bool succeeded) const;

  private:
    Tasks parent_;
    Flag stop_;
    Flag detached_;
    std::uint64_t number_;
    Deadline deadline_;
};

}  // namespace korvel::tasks
