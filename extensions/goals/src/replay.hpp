#pragma once

#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <variant>

#include <nlohmann/json.hpp>

#include "core/session.hpp"
#include "extensions/goals/src/store.hpp"

// Rebuilding the goals from a session: every `goal_create` and `goal_update` call whose recorded
// outcome is an output is applied again, once, in order; rollbacks undo the calls they cut off.
namespace goals::replay {

// The goals of the whole session.
store::Store store(const core::session::Session& session);

// The arguments of a recorded call: a blank text is an empty object; a text that is not JSON
// gives none.
std::optional<nlohmann::json> parse(std::string_view text);

// What the replay reads of one event.
struct Call {
    std::string id;
    std::string name;
};
struct Arguments {
    std::string id;
    std::string text;
};
struct Output {
    std::string id;
};
using Reduced = std::variant<Call, Arguments, Output>;

// The second pass of the replay: calls, their latest arguments and their outputs, in order. It
// refers to the ids and texts that it is given, which must outlive it.
class Pass {
  public:
    void call(std::string_view id, std::string_view name);
    void arguments(std::string_view id, std::string_view text);
    // Applies the call once; its later outputs are ignored until the id is called again.
    void output(std::string_view id, store::Store& store);
    void take(const Reduced& event, store::Store& store);

  private:
    enum class Operation { Create, Update };
    struct Entry {
        Operation operation;
        std::string_view arguments;
    };
    std::unordered_map<std::string_view, Entry> calls_;
};

// The goals of a session that arrives one event at a time. Only goal calls, their arguments and
// their outputs are kept, reduced to what the replay reads.
class Changes {
  public:
    Changes() = default;
    // `current` refers into the retained events, which a move leaves in place and a copy would
    // not.
    Changes(const Changes&) = delete;
    Changes& operator=(const Changes&) = delete;
    Changes(Changes&&) = default;
    Changes& operator=(Changes&&) = default;

    // True when the goals may have changed: after a goal call's output or a rollback.
    bool feed(std::size_t index, const core::session::Event& event);
    // The goals of the events fed so far, built afresh.
    store::Store store() const;
    // The same goals, kept between calls: only what arrived since the last call is applied,
    // unless a rollback came in between. A change made through it must be taken back.
    store::Store& current();
    // Follows a call id while it names a goal tool, and forgets it otherwise.
    void track(const std::string& id, const std::string& name);

  private:
    void retain(std::size_t index, Reduced event);

    struct Retained {
        std::size_t index;
        Reduced event;
    };
    // A deque, so that what `applied_` refers to stays in place as events arrive.
    std::deque<Retained> retained_;
    std::unordered_set<std::string> tracked_;

    store::Store built_;
    Pass applied_;
    std::size_t taken_ = 0;  // how many retained events `built_` holds
};

}  // namespace goals::replay
