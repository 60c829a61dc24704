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

// The background-task state of a conversation. Only what the tool set leans on exists so far:
// side jobs beside a turn (the session title), the events they deliver, the wake-up of the
// front end, and closing. Starting tasks (the task tools and their registry) is not available
// yet; `interrupt` and the running-tasks widget therefore never find a task.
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

// How long closing waits for side jobs before it abandons them.
inline constexpr std::chrono::seconds close_limit{10};

// A shared handle: copies share one state.
class Tasks {
  public:
    // `parent` links a task's own state to the state of the conversation that started it.
    static Tasks with(std::shared_ptr<Runner> runner, std::uint64_t depth,
                      std::optional<std::string> model, std::vector<std::string> offered,
                      const Tasks* parent);

    const std::shared_ptr<Runner>& runner() const;
    // 0 for a top-level conversation, the parent's depth + 1 for a task's own.
    std::uint64_t depth() const;

    // The tools the conversation offers in its current turn.
    void limit(std::vector<std::string> names) const;
    std::vector<std::string> offered() const;
    // The model, "{account}/{model}:{variant}", that new tasks default to.
    void select(std::string model) const;
    std::optional<std::string> model() const;

    // Runs the job on a detached thread of its own; the event it gives is delivered with the
    // time it arrived, unless the job was abandoned meanwhile, and the front end is woken.
    void alongside(Job job) const;
    // Asks every task of this state to stop.
    void interrupt() const;
    // Forgets the tasks started by the session's events from `index` on, stopping those still
    // running, and wakes their waiters.
    void rollback(std::size_t index) const;
    // The events delivered since the last drain or close, oldest first.
    TimedEvents drain() const;
    // Stops the tasks, waits at most `limit` for the side jobs (abandoning those still running),
    // and gives back what was delivered.
    TimedEvents close(std::chrono::steady_clock::duration limit = close_limit) const;

    // Installs the callable that makes the owning front end drain; replaces an earlier one.
    void waker(std::function<void()> waker) const;

    struct Inner;

  private:
    explicit Tasks(std::shared_ptr<Inner> inner) : inner_(std::move(inner)) {}
    friend void wake(const Tasks& tasks);
    friend class Control;
    std::shared_ptr<Inner> inner_;
};

// Makes the front end of the top-level conversation drain, at most once between two drains.
void wake(const Tasks& tasks);

// Waits at most `limit` until no side job of any conversation of the process is still running,
// abandoned ones included; whether none is. The process may end in order only then.
bool settle(std::chrono::steady_clock::duration limit);

// The handle with which one turn of a task reports to the conversation that started it.
class Control {
  public:
    Control(Tasks parent, Flag stop, Flag detached, std::uint64_t number)
        : parent_(std::move(parent)),
          stop_(std::move(stop)),
          detached_(std::move(detached)),
          number_(number) {}
    virtual ~Control() = default;

    const Flag& stop() const { return stop_; }
    const Flag& detached() const { return detached_; }
    bool is_stopped() const { return stop_->load() || detached_->load(); }

    // Hands events just recorded by the task's conversation to the parent as task events.
    void forward(std::span<const std::pair<core::Time, core::session::Event>> events) const;

    // The task registry counts and shows the task's tool calls; until it exists nothing is
    // counted.
    virtual void tool_started(std::string_view) const {}
    virtual void tool_finished(bool) const {}

  private:
    Tasks parent_;
    Flag stop_;
    Flag detached_;
    std::uint64_t number_;
};

}  // namespace korvel::tasks
