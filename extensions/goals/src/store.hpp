#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/json/read.hpp"
#include "core/result.hpp"

// The goals of a conversation. They have no storage of their own: a store is built from the
// session's goal calls (see replay.hpp and kept.hpp).
namespace goals::store {

// In the order in which statuses are listed and counted.
enum class Status { Pending, InProgress, Working, Blocked, Completed, Cancelled };

inline constexpr Status statuses[] = {Status::Pending, Status::InProgress, Status::Working,
                                      Status::Blocked, Status::Completed,  Status::Cancelled};

// "pending", "in_progress", …: the only form in which a status is read or written.
std::string_view text(Status status);

// Reads exactly the six text forms; anything else is the reader's unknown-variant fault.
inline constexpr auto status_form = core::json::names<Status>(
    "enum Status", "pending", "in_progress", "working", "blocked", "completed", "cancelled");

struct Goal {
    std::uint64_t id = 0;
    std::string title;                       // trimmed, never empty
    std::optional<std::string> description;  // as supplied; only when not blank
    Status status = Status::Pending;
    std::vector<std::string> notes;  // trimmed, never empty, oldest first

    // {"description"?, "id": "5", "notes"?, "status", "title"}.
    nlohmann::json render() const;
};

// What an update changes; absent parts stay as they are.
struct Change {
    std::optional<Status> status;
    std::optional<std::string> title;
    std::optional<std::string> description;  // a blank one removes the description
    std::optional<std::string> note;
};

// A title and an optional description of a goal to create.
using NewGoal = std::pair<std::string, std::optional<std::string>>;

// The text trimmed of white space, or "{field} cannot be empty".
core::Result<std::string> non_empty(std::string_view text, std::string_view field);

// The goals in creation order, of which at most one is working. A failed operation changes
// nothing.
class Store {
  public:
    // The new goals, all pending, take the next ids in order; one blank title creates none.
    core::Result<std::vector<std::uint64_t>> create(const std::vector<NewGoal>& goals);
    // The goal's id. Making a goal working moves every other working goal to in_progress, and a
    // goal that becomes blocked needs a note.
    core::Result<std::uint64_t> update(std::string_view id, Change change);
    // The goal that an id text such as " +007 " names.
    core::Result<const Goal*> find(std::string_view id) const;
    // A goal that exists: asking for another is a broken invariant.
    const Goal& goal(std::uint64_t id) const;

    core::Result<nlohmann::json> render(std::string_view id) const;
    nlohmann::json render_existing(std::uint64_t id) const;
    nlohmann::json render_all() const;

    // The goals in progress or working; else the first one still open; else none.
    std::vector<std::string> focused() const;
    // (completed, total), cancelled goals counting in neither.
    std::pair<std::uint64_t, std::uint64_t> progress() const;

    const std::vector<Goal>& goals() const { return goals_; }
    std::uint64_t last_id() const { return last_id_; }

    // What `restore` needs to take back a creation, or an update of the goal that `updated`
    // names: the count and the last id, and the goals that such an update may change (that one
    // and the working one). Cheaper than a copy of the store, which a trial would otherwise need.
    struct Saved {
        std::size_t count = 0;
        std::uint64_t last_id = 0;
        std::vector<Goal> goals;
    };
    Saved save(std::optional<std::string_view> updated) const;
    void restore(Saved saved);

  private:
    // Where the goal of the id is; ids ascend in list order.
    std::optional<std::size_t> position(std::uint64_t id) const;
    // Counts the goal in (sign 1) or out (sign -1) of the counts kept beside the goals.
    void count(const Goal& goal, int sign);
    void set_status(Goal& goal, Status status);

    std::vector<Goal> goals_;
    std::uint64_t last_id_ = 0;
    // Kept as goals change, so that a call costs the same however many goals there are.
    std::uint64_t completed_ = 0;
    std::uint64_t cancelled_ = 0;
    std::optional<std::uint64_t> working_;
};

}  // namespace goals::store
