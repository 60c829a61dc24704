#pragma once

#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/session.hpp"
#include "core/time.hpp"
#include "extensions/goals/src/replay.hpp"
#include "extensions/goals/src/store.hpp"

// The goals of the session that the goal tools work on, kept up to date as its events arrive:
// each call feeds only the events added since the one before, so that a call costs the same
// however long the session has grown. The tools of one tool set share it, from any thread.
namespace goals::kept {

class Kept {
  public:
    // Feeds the session's events that came since the last call; the events of another session
    // (or of a session that lost events) are read again from the start.
    void sync(const core::session::Session& session);

    // Runs `use` on the goals under the lock. What it changes must be taken back before it
    // returns (see `try_on`): the goals stay those that the recorded calls made.
    template <class Use>
    auto with(Use&& use) {
        std::lock_guard lock(mutex_);
        return use(changes_.current());
    }

    // Runs `use` on the goals and then takes back what it changed: a call that has run is
    // applied when its output is recorded, as a replay applies it. `updated` names the goal
    // that an update changes.
    template <class Use>
    auto try_on(std::optional<std::string_view> updated, Use&& use) {
        return with([&](store::Store& goals) {
            auto saved = goals.save(updated);
            auto result = use(goals);
            goals.restore(std::move(saved));
            return result;
        });
    }

  private:
    std::mutex mutex_;
    replay::Changes changes_;
    std::string id_;
    core::Time created_{};
    std::size_t fed_ = 0;
};

}  // namespace goals::kept
