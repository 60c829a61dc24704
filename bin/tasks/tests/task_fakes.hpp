#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "bin/tasks/tasks.hpp"

namespace tools_test {

// A door that turns of fake tasks wait at until a test opens it.
class Gate {
  public:
    // The flag is set under the lock so that a waiter cannot miss it between its test and its
    // sleep. The lock is released before the notification so that woken waiters can take it at
    // once. Once open, a gate stays open.
    void open() {
        {
            std::lock_guard guard(lock_);
            open_ = true;
        }
        changed_.notify_all();
    }
    // Whether it opened within `limit`.
    bool wait(std::chrono::steady_clock::duration limit = std::chrono::seconds(5)) {
        std::unique_lock guard(lock_);
        // The predicate returns at once if the gate is already open and ignores spurious wake-ups;
        // on a timeout the result is false.
        return changed_.wait_for(guard, limit, [&] { return open_; });
    }

  private:
    std::mutex lock_;
    std::condition_variable changed_;
    bool open_ = false;
};

using Turn = std::function<korvel::tasks::Answer<std::string>(const std::string& prompt,
                                                              const korvel::tasks::Control& control,
                                                              const korvel::tasks::Tasks& own)>;

// A task conversation whose every turn runs the scripted `turn`.
class Scripted : public korvel::tasks::Conversation {
  public:
    Scripted(Turn turn, korvel::tasks::Tasks own) : turn_(std::move(turn)), own_(std::move(own)) {}
    korvel::tasks::Answer<std::string> send(const std::string& prompt,
                                            const korvel::tasks::Control& control) override {
        return turn_(prompt, control, own_);
    }
    void flush(const korvel::tasks::Control& control) override { forward(own_.drain(), control); }
    // Closes the nested tasks within the deadline of the caller and forwards the events this
    // yields, which a later flush could not deliver.
    void close(const korvel::tasks::Control& control) override {
        forward(own_.close(korvel::tasks::close_limit, control.deadline()), control);
    }

  private:
    static void forward(const korvel::tasks::TimedEvents& events,
                        const korvel::tasks::Control& control) {
        control.forward(events);
    }
    Turn turn_;
    korvel::tasks::Tasks own_;
};

// Starts scripted conversations; a start given a model named "broken" fails, one named "throw"
// throws.
class ScriptedRunner : public korvel::tasks::Runner {
  public:
    explicit ScriptedRunner(Turn turn) : turn_(std::move(turn)) {}
    korvel::tasks::Answer<std::string> resolve(const std::string& identifier) override {
        return identifier;
    }
    korvel::tasks::Answer<std::unique_ptr<korvel::tasks::Conversation>> start(
        const korvel::tasks::Spec& spec, const korvel::tasks::Tasks& tasks) override {
        // The two ways a start can fail: an error value and an exception. Both are decided before
        // a conversation exists, so no turn runs.
        if (spec.model == "broken") return std::unexpected(std::string("no such model"));
        if (spec.model == "throw") throw std::runtime_error("boom");
        // Each conversation gets its own copy of the function. State that a script captures by
        // value is therefore separate per conversation, while state captured by reference is
        // shared.
        return std::make_unique<Scripted>(turn_, tasks);
    }
    korvel::tasks::Answer<korvel::tasks::Models> models(
        const std::optional<std::string>&) override {
        return korvel::tasks::Models{{"a/m:v"}, {}};
    }

  private:
    Turn turn_;
};

}  // namespace tools_test
