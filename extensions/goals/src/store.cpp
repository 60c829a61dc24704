#include "extensions/goals/src/store.hpp"

#include <algorithm>
#include <cstdlib>

#include <fmt/format.h>

#include "core/text.hpp"

namespace goals::store {

namespace {

std::string missing(std::string_view id) {
    return fmt::format("goal `{}` does not exist; call `goal_list` to see the goals", id);
}

// An optional "+" and decimal digits, leading zeros allowed, within 64 bits.
std::optional<std::uint64_t> number(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        auto digit = static_cast<std::uint64_t>(c - '0');
        if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

}  // namespace

std::string_view text(Status status) {
    return status_form.names[static_cast<std::size_t>(status)];
}

nlohmann::json Goal::render() const {
    nlohmann::json object = {
        {"id", std::to_string(id)}, {"status", text(status)}, {"title", title}};
    if (description) object["description"] = *description;
    if (!notes.empty()) object["notes"] = notes;
    return object;
}

core::Result<std::string> non_empty(std::string_view text, std::string_view field) {
    auto trimmed = core::text::trim(text);
    if (trimmed.empty()) return core::fail(fmt::format("{} cannot be empty", field));
    return std::string(trimmed);
}

core::Result<std::vector<std::uint64_t>> Store::create(const std::vector<NewGoal>& goals) {
    std::vector<std::string> titles;
    titles.reserve(goals.size());
    for (const auto& [title, description] : goals)
        titles.push_back(TRY(non_empty(title, "title")));
    std::vector<std::uint64_t> ids;
    ids.reserve(goals.size());
    for (std::size_t i = 0; i < goals.size(); ++i) {
        Goal goal;
        goal.id = ++last_id_;
        goal.title = std::move(titles[i]);
        const auto& description = goals[i].second;
        if (description && !core::text::is_blank(*description)) goal.description = description;
        count(goal, 1);
        goals_.push_back(std::move(goal));
        ids.push_back(last_id_);
    }
    return ids;
}

core::Result<std::uint64_t> Store::update(std::string_view id, Change change) {
    const Goal* found = TRY(find(id));
    auto at = static_cast<std::size_t>(found - goals_.data());
    std::optional<std::string> note;
    if (change.note) {
        auto trimmed = core::text::trim(*change.note);
        if (!trimmed.empty()) note = std::string(trimmed);
    }
    std::optional<std::string> title;
    if (change.title) title = TRY(non_empty(*change.title, "title"));
    if (change.status == Status::Blocked && !note)
        return core::fail("explain the blocker in `note` when a goal becomes blocked");

    if (change.status == Status::Working && working_)
        set_status(goals_[*position(*working_)], Status::InProgress);
    Goal& goal = goals_[at];
    if (change.status) set_status(goal, *change.status);
    if (title) goal.title = std::move(*title);
    if (change.description) {
        if (core::text::is_blank(*change.description))
            goal.description.reset();
        else
            goal.description = std::move(change.description);
    }
    if (note) goal.notes.push_back(std::move(*note));
    return goal.id;
}

core::Result<const Goal*> Store::find(std::string_view id) const {
    auto value = number(core::text::trim(id));
    auto at = value ? position(*value) : std::nullopt;
    if (!at) return core::fail(missing(id));
    return &goals_[*at];
}

const Goal& Store::goal(std::uint64_t id) const {
    auto at = position(id);
    if (!at) {
        fmt::print(stderr, "goal IDs refer to existing goals\n");
        std::abort();
    }
    return goals_[*at];
}

core::Result<nlohmann::json> Store::render(std::string_view id) const {
    const Goal* goal = TRY(find(id));
    return goal->render();
}

nlohmann::json Store::render_existing(std::uint64_t id) const {
    return goal(id).render();
}

nlohmann::json Store::render_all() const {
    auto all = nlohmann::json::array();
    for (const auto& goal : goals_)
        all.push_back(goal.render());
    return all;
}

std::vector<std::string> Store::focused() const {
    std::vector<std::string> titles;
    for (const auto& goal : goals_)
        if (goal.status == Status::InProgress || goal.status == Status::Working)
            titles.push_back(goal.title);
    if (!titles.empty()) return titles;
    for (const auto& goal : goals_)
        if (goal.status != Status::Completed && goal.status != Status::Cancelled)
            return {goal.title};
    return {};
}

std::pair<std::uint64_t, std::uint64_t> Store::progress() const {
    return {completed_, goals_.size() - cancelled_};
}

Store::Saved Store::save(std::optional<std::string_view> updated) const {
    Saved saved{goals_.size(), last_id_, {}};
    const Goal* named = nullptr;
    if (updated) {
        if (auto found = find(*updated)) named = *found;
    }
    if (named) saved.goals.push_back(*named);
    if (working_ && (!named || named->id != *working_)) saved.goals.push_back(goal(*working_));
    return saved;
}

void Store::restore(Saved saved) {
    while (goals_.size() > saved.count) {
        count(goals_.back(), -1);
        goals_.pop_back();
    }
    last_id_ = saved.last_id;
    for (auto& goal : saved.goals) {
        auto at = position(goal.id);
        if (!at) continue;
        count(goals_[*at], -1);
        count(goal, 1);
        goals_[*at] = std::move(goal);
    }
}

void Store::count(const Goal& goal, int sign) {
    auto step = [&](std::uint64_t& counter) { counter = sign > 0 ? counter + 1 : counter - 1; };
    if (goal.status == Status::Completed) step(completed_);
    if (goal.status == Status::Cancelled) step(cancelled_);
    if (goal.status == Status::Working) {
        if (sign > 0)
            working_ = goal.id;
        else
            working_.reset();
    }
}

void Store::set_status(Goal& goal, Status status) {
    count(goal, -1);
    goal.status = status;
    count(goal, 1);
}

std::optional<std::size_t> Store::position(std::uint64_t id) const {
    auto it = std::lower_bound(goals_.begin(), goals_.end(), id,
                               [](const Goal& goal, std::uint64_t id) { return goal.id < id; });
    if (it == goals_.end() || it->id != id) return std::nullopt;
    return static_cast<std::size_t>(it - goals_.begin());
}

}  // namespace goals::store
