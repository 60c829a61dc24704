/*
 * Rebuilds goals from recorded events in two ways that must agree. The free function `store`
 * filters a whole session and then runs one `Pass` over what is left; `Changes` takes events one
 * by one, retains the few that count and runs a `Pass` over those. `Pass` pairs calls, arguments
 * and outputs by id, and an output is what makes it apply the call through the tool's own `apply`.
 * A change to the rules of one route has to be made in the other too.
 */
#include "extensions/goals/src/replay.hpp"

#include <utility>
#include <vector>

#include "core/json/any.hpp"
#include "core/text.hpp"
#include "extensions/goals/src/tools/create.hpp"
#include "extensions/goals/src/tools/update.hpp"

namespace goals::replay {

namespace {

using core::session::Event;
using core::session::ModelResponse;
using core::session::ToolOutcome;

// Compared with the names in recorded calls, so renaming a tool here would make the calls of older
// sessions count for nothing.
constexpr std::string_view create_tool = "goal_create";
constexpr std::string_view update_tool = "goal_update";

bool is_goal_tool(std::string_view name) {
    return name == create_tool || name == update_tool;
}

// The events that the second pass reads: tool calls, tool arguments and outputs.
bool matters(const Event& event) {
    if (std::holds_alternative<Event::Response>(event.kind)) {
        const auto& kind = std::get<Event::Response>(event.kind).response.kind;
        return std::holds_alternative<ModelResponse::ToolCall>(kind) ||
               std::holds_alternative<ModelResponse::ToolArguments>(kind);
    }
    if (const auto* result = std::get_if<Event::ToolResult>(&event.kind))
        return std::holds_alternative<ToolOutcome::Output>(result->outcome.kind);
    return false;
}

// Takes only events that `matters` accepted: the `std::get` calls below would throw on any other
// kind.
void take(Pass& pass, const Event& event, store::Store& store) {
    if (const auto* result = std::get_if<Event::ToolResult>(&event.kind)) {
        pass.output(result->id, store);
        return;
    }
    const auto& kind = std::get<Event::Response>(event.kind).response.kind;
    if (const auto* call = std::get_if<ModelResponse::ToolCall>(&kind))
        pass.call(call->id, call->name);
    else
        pass.arguments(std::get<ModelResponse::ToolArguments>(kind).id,
                       std::get<ModelResponse::ToolArguments>(kind).arguments);
}

}  // namespace

store::Store store(const core::session::Session& session) {
    // Rollbacks cut by position, so the events that do not matter can be left out at once.
    std::vector<std::pair<std::size_t, const Event*>> kept;
    for (std::size_t position = 0; position < session.events.size(); ++position) {
        const Event& event = session.events[position].second;
        if (const auto* rollback = std::get_if<Event::Rollback>(&event.kind)) {
            // Positions rise, so looking at the end is enough. With positions 2, 5 and 7 kept, a
            // rollback to 5 drops 7 and 5 and leaves 2. The positions count all events of the
            // session, not just the kept ones, which is why each is stored.
            while (!kept.empty() && kept.back().first >= rollback->to)
                kept.pop_back();
        } else if (matters(event)) {
            kept.emplace_back(position, &event);
        }
    }
    store::Store goals;
    // Starts after all rollbacks are settled, so a call that was cut off is never applied and
    // nothing has to be undone.
    Pass pass;
    for (const auto& [position, event] : kept)
        take(pass, *event, goals);
    return goals;
}

std::optional<nlohmann::json> parse(std::string_view text) {
    if (core::text::is_blank(text)) return nlohmann::json::object();
    auto value = core::json::read_text(core::json::any, text);
    if (!value) return std::nullopt;
    return std::move(*value);
}

void Pass::call(std::string_view id, std::string_view name) {
    if (!is_goal_tool(name)) {
        // The id now belongs to another tool; with the old entry left in place, that tool's output
        // would apply the earlier goal call.
        calls_.erase(id);
        return;
    }
    auto operation = name == create_tool ? Operation::Create : Operation::Update;
    // Calling an id again drops the arguments of its earlier use. The map keeps its existing key,
    // a view of the earlier id text, so that text must stay alive as well.
    calls_.insert_or_assign(id, Entry{operation, {}});
}

void Pass::arguments(std::string_view id, std::string_view text) {
    // A later text replaces the earlier one rather than extending it; arguments for an id without
    // an open call are ignored.
    if (auto it = calls_.find(id); it != calls_.end()) it->second.arguments = text;
}

void Pass::output(std::string_view id, store::Store& store) {
    auto it = calls_.find(id);
    if (it == calls_.end()) return;
    // A call ran once: another output for it, until the id is called again, changes nothing
    // (applied again each time, a few repeated lines would multiply a large creation).
    auto entry = it->second;
    // The entry was copied first because erasing invalidates `it`. Erasing before the parse means
    // that arguments which are not JSON use up the call too.
    calls_.erase(it);
    auto arguments = parse(entry.arguments);
    if (!arguments) return;
    // A recorded call that cannot be applied again is skipped, as it was when it failed.
    if (entry.operation == Operation::Create)
        (void)tools::create::Create::apply(store, *arguments);
    else
        (void)tools::update::Update::apply(store, *arguments);
}

void Pass::take(const Reduced& event, store::Store& store) {
    if (const auto* call = std::get_if<Call>(&event))
        this->call(call->id, call->name);
    else if (const auto* arguments = std::get_if<Arguments>(&event))
        this->arguments(arguments->id, arguments->text);
    else
        output(std::get<Output>(event).id, store);
}

// `index` must rise from call to call, as the rollback below only looks at the end of `retained_`.
bool Changes::feed(std::size_t index, const Event& event) {
    if (const auto* response = std::get_if<Event::Response>(&event.kind)) {
        const auto& kind = response->response.kind;
        if (const auto* call = std::get_if<ModelResponse::ToolCall>(&kind)) {
            // A call of another tool is retained when it reuses a tracked id, so that the pass
            // forgets the goal call. Without it, `goal_create` under "a", another tool under "a"
            // and then an output for "a" would create goals that the whole replay does not.
            if (is_goal_tool(call->name) || tracked_.contains(call->id)) {
                track(call->id, call->name);
                retain(index, Call{call->id, call->name});
            }
        } else if (const auto* arguments = std::get_if<ModelResponse::ToolArguments>(&kind)) {
            if (tracked_.contains(arguments->id))
                retain(index, Arguments{arguments->id, arguments->arguments});
        }
        return false;
    }
    if (const auto* result = std::get_if<Event::ToolResult>(&event.kind)) {
        // Outcomes other than an output leave the call open, and an output for an untracked id
        // would find no entry in the pass.
        if (!std::holds_alternative<ToolOutcome::Output>(result->outcome.kind) ||
            !tracked_.contains(result->id))
            return false;
        retain(index, Output{result->id});
        // Also true for a repeated output, which the pass then ignores: the id stays tracked after
        // its first output.
        return true;
    }
    if (const auto* rollback = std::get_if<Event::Rollback>(&event.kind)) {
        while (!retained_.empty() && retained_.back().index >= rollback->to)
            retained_.pop_back();
        // Recomputed from the calls that remain, since a cut call may have added an id or removed
        // one.
        tracked_.clear();
        for (const auto& retained : retained_)
            if (const auto* call = std::get_if<Call>(&retained.event)) track(call->id, call->name);
        // Applied calls cannot be taken out singly, so `current` starts again from the first
        // retained event. `applied_` has to go as well: its views may point into the events just
        // dropped.
        built_ = {};
        applied_ = {};
        taken_ = 0;
        return true;
    }
    return false;
}

// Uses a pass and a store of its own, so it leaves the progress of `current` untouched.
store::Store Changes::store() const {
    store::Store goals;
    Pass pass;
    for (const auto& retained : retained_)
        pass.take(retained.event, goals);
    return goals;
}

store::Store& Changes::current() {
    // With five events retained and three taken, only the fourth and fifth are applied. `applied_`
    // lives on between calls because a call and its output may arrive on either side of one.
    for (; taken_ < retained_.size(); ++taken_)
        applied_.take(retained_[taken_].event, built_);
    return built_;
}

void Changes::track(const std::string& id, const std::string& name) {
    if (is_goal_tool(name))
        tracked_.insert(id);
    else
        tracked_.erase(id);
}

void Changes::retain(std::size_t index, Reduced event) {
    retained_.push_back({index, std::move(event)});
}

}  // namespace goals::replay
