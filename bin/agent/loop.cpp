/*
 * Runs a turn: it asks the model, carries out the tool calls of the answer in order, and asks
 * again until an answer has no calls, the user interrupts or something fails. `reduce` rebuilds
 * text and calls from the recorded events, `runnable` matches each call to a tool, and `run_call`
 * or `not_run` records its result. The session carries state between the steps, so results must be
 * appended before the next invocation. `run` returns true for an interrupted turn and false for a
 * finished one.
 */
#include "bin/agent/loop.hpp"

#include <algorithm>
#include <map>
#include <set>

#include <fmt/format.h>

#include "bin/agent/budget.hpp"
#include "bin/agent/invocation.hpp"
#include "bin/agent/recording.hpp"
#include "bin/agent/system.hpp"
#include "core/json/any.hpp"
#include "core/text.hpp"
#include "extensions/common/view.hpp"

namespace korvel::agent {

using core::session::Event;
using core::session::ModelResponse;
using core::session::Session;
using core::session::ToolOutcome;

namespace {

constexpr std::string_view interrupted_reason = "the user interrupted the turn before the tool ran";

// Drives a running call to its outcome; cancels it once when the user interrupts.
ToolOutcome drive(core::extension::tool::ToolTask& task, Session& session, Observer& observer) {
    bool watching = true;
    while (true) {
        if (watching && observer.is_interrupted()) {
            // Cancelling does not end the loop: the task is still advanced until it delivers an
            // outcome, so the call gets a result. Clearing `watching` keeps the cancel from being
            // repeated on each pass.
            task.cancel();
            watching = false;
        }
        if (auto outcome = task.advance()) return std::move(*outcome);
        flush(session, observer);
        observer.tool_updated(task.render());
    }
}

void run_call(Session& session, const Tools& tools, Observer& observer, const CheckedCall& checked,
              std::optional<std::uint64_t> limit) {
    const auto* runnable = std::get_if<Runnable>(&checked.check);
    if (!runnable) {
        // When the check holds no `Runnable`, it holds the reason as a string, which becomes the
        // recorded result, so the model gets an answer to this call too.
        not_run(session, tools, observer, checked.call, checked.check,
                std::get<std::string>(checked.check));
        return;
    }
    auto& tool = *tools[runnable->tool];
    auto name = tool.info().name;
    flush(session, observer);
    auto task = tool.invoke(runnable->arguments, session);
    observer.tool_started(name, task->render());
    append(session, observer, Event::ToolStart{checked.call.id});
    auto outcome = drive(*task, session, observer);
    // Applies even when the window is unknown; the remaining window can only lower it.
    std::uint64_t left = budget::outcome_limit;
    if (limit) {
        // Estimated after the tool ran but before its result is appended, so the outcome does not
        // count against itself.
        auto used = budget::estimate(session);
        // The comparison guards the unsigned subtraction. With a limit of 180000 and 179000 used,
        // 1000 is left; with 181000 used, the result is 0 instead of a huge wrapped number.
        left = std::min(left, *limit > used ? *limit - used : 0);
    }
    outcome = budget::cut(std::move(outcome), left);
    observer.tool_finished(name, task->render(), outcome);
    append(session, observer, Event::ToolResult{checked.call.id, std::move(outcome)});
    flush(session, observer);
}

std::vector<CheckedCall> checked(std::vector<Call> calls, const std::vector<std::string>& names) {
    std::vector<CheckedCall> out;
    for (auto& call : calls) {
        // The check must be made before the next line moves the call away. Order is kept, so calls
        // later run as the model gave them.
        auto check = runnable(names, call.name, call.arguments);
        out.push_back({std::move(call), std::move(check)});
    }
    return out;
}

// The calls of an interrupted answer that can be told apart: those with an identifier that no
// other call shares.
std::vector<Call> distinct(std::vector<Call> calls) {
    // Counting finishes before anything is erased, so that each call sharing an identifier goes,
    // not just the later ones: `a`, `b`, `a` leaves `b`.
    std::map<std::string, int> counts;
    for (const auto& call : calls)
        ++counts[call.id];
    std::erase_if(calls, [&](const Call& call) { return call.id.empty() || counts[call.id] > 1; });
    return calls;
}

core::Result<bool> turn(core::provider::ModelProvider& provider,
                        const core::provider::ModelInfo& model, Session& session,
                        const std::optional<std::string>& base, const Tools& tools,
                        Observer& observer) {
    std::vector<core::extension::tool::ToolInfo> infos;
    std::vector<std::string> names;
    std::set<std::string> unique;  // not a search of the names so far: many tools stay cheap
    for (const auto& tool : tools) {
        auto info = tool->info();
        // Calls are matched by name alone, so an empty or repeated name would make the choice of
        // tool ambiguous. The turn fails here before the model is asked.
        if (info.name.empty()) return core::fail("tool name cannot be empty");
        if (!unique.insert(info.name).second)
            return core::fail(fmt::format("duplicate tool name `{}`", info.name));
        names.push_back(info.name);
        infos.push_back(std::move(info));
    }
    std::optional<std::uint64_t> limit;
    // A missing or zero window leaves `limit` empty, and outcomes are then held to `outcome_limit`
    // alone.
    if (model.context_window && *model.context_window != 0)
        limit = budget::limit(*model.context_window);
    auto system = system::compose(base, session);
    // Identifiers accepted in earlier rounds of this turn; a later answer may not use them again.
    std::set<std::string> seen;

    while (true) {
        flush(session, observer);
        if (observer.is_interrupted()) {
            interrupt(session, tools, observer, {});
            return true;
        }
        auto invoked = TRY(invocation::invoke(provider, model, session, system, infos, observer));
        std::span<const std::pair<core::Time, Event>> events(session.events);
        // The span points into `session.events` and must not be used after anything is appended.
        // `reduce` copies what it needs, so `answer` stays valid.
        events = events.subspan(invoked.position);
        auto answer = reduce(events);

        if (!invoked.completed) {
            // If the attempt itself failed, its calls are dropped and just the interrupt is
            // recorded. Otherwise the calls that can be told apart are answered as not run.
            bool failed = std::any_of(events.begin(), events.end(), [](const auto& timed) {
                auto* completion = std::get_if<Event::Completion>(&timed.second.kind);
                return completion && completion->error;
            });
            interrupt(session, tools, observer,
                      failed ? std::vector<CheckedCall>{}
                             : checked(distinct(std::move(answer.calls)), names));
            return true;
        }

        // Identifiers of this answer are kept apart from `seen` until all its calls pass; the
        // second test below catches a repeat within the same answer.
        std::set<std::string> cycle;
        for (const auto& call : answer.calls) {
            std::optional<std::string> fault;
            if (call.id.empty()) {
                fault = "model returned a tool call without an ID";
            } else if (seen.contains(call.id) || !cycle.insert(call.id).second) {
                fault = fmt::format("model returned duplicate tool call ID `{}`", call.id);
            }
            if (!fault) continue;
            // Calls that cannot be answered apart would leave a history that does not replay.
            append(session, observer, Event::Rollback{invoked.position});
            return core::fail(std::move(*fault));
        }
        seen.merge(cycle);
        if (answer.calls.empty()) {
            // Thinking alone does not count as an answer, since `reduce` collects text and calls.
            if (answer.text.empty()) return core::fail("model returned no text or tool calls");
            return false;
        }

        auto calls = checked(std::move(answer.calls), names);
        for (std::size_t i = 0; i < calls.size(); ++i) {
            // Checked before each call, so the calls left over still get results. If the user
            // interrupts after the first of three calls, the second and third are recorded as not
            // run.
            if (observer.is_interrupted()) {
                interrupt(session, tools, observer,
                          std::vector<CheckedCall>(calls.begin() + i, calls.end()));
                return true;
            }
            run_call(session, tools, observer, calls[i], limit);
        }

        // Queued input joins once the calls of the round have their results, so it never falls
        // between a call and its result. After an interrupt it is left in the queue.
        if (!observer.is_interrupted()) {
            if (auto queued = observer.queued()) {
                append(session, observer, std::move(*queued));
                // Composed again because the session now holds the queued event.
                system = system::compose(base, session);
            }
        }
    }
}

}  // namespace

core::Result<bool> run(core::provider::ModelProvider& provider,
                       const core::provider::ModelInfo& model, Session& session,
                       const std::optional<std::string>& system, const Tools& tools,
                       Observer& observer) {
    auto result = turn(provider, model, session, system, tools, observer);
    // Runs after failures as well as successes, since `turn` reports both through `result`.
    flush(session, observer);
    // Events the store refused during the turn need not wait for the next one.
    store_waiting(session, observer);
    return result;
}

Check runnable(const std::vector<std::string>& names, std::string_view name,
               std::string_view arguments) {
    auto found = std::find(names.begin(), names.end(), name);
    if (found == names.end()) return fmt::format("unknown tool `{}`", name);
    // The position in `names` serves as the index into `tools`, so both must be in the same order;
    // `turn` builds them that way.
    auto tool = static_cast<std::size_t>(found - names.begin());
    // A call without arguments counts as an empty object, since blank text would not parse as
    // JSON.
    if (core::text::is_blank(arguments)) return Runnable{tool, nlohmann::json::object()};
    auto parsed = core::json::read_text(core::json::any, arguments);
    if (!parsed)
        return fmt::format("the arguments are not valid JSON: {}", parsed.error().render());
    // Whatever the provider: a tool takes named parameters, and a call replayed with others
    // would be refused by the service from then on.
    if (!parsed->is_object()) return std::string("the arguments are not a JSON object");
    return Runnable{tool, std::move(*parsed)};
}

void not_run(Session& session, const Tools& tools, Observer& observer, const Call& call,
             const Check& check, std::string_view reason) {
    core::Spans view;
    if (const auto* runnable = std::get_if<Runnable>(&check)) {
        // The tool shows how it would have looked; its outcome does not count.
        auto task = tools[runnable->tool]->invoke(runnable->arguments, session);
        task->cancel();
        // The task is advanced until it delivers an outcome, which is discarded, and is rendered
        // only then.
        while (!task->advance()) {
        }
        view = task->render();
    } else {
        view = extension_common::view::title(std::nullopt,
                                             extension_common::view::CallState::Failed, call.name);
    }
    ToolOutcome outcome = ToolOutcome::NotRun{std::string(reason)};
    // The observer reads the outcome first because the next line moves it into the session.
    observer.tool_finished(call.name, std::move(view), outcome);
    append(session, observer, Event::ToolResult{call.id, std::move(outcome)});
}

void interrupt(Session& session, const Tools& tools, Observer& observer,
               const std::vector<CheckedCall>& calls) {
    // The interrupt is recorded before the results of the calls that it kept from running.
    observer.interrupted();
    append(session, observer, Event::Interrupt{});
    for (const auto& checked : calls)
        not_run(session, tools, observer, checked.call, checked.check, interrupted_reason);
}

Reduced reduce(std::span<const std::pair<core::Time, Event>> events) {
    Reduced answer;
    for (const auto& [time, event] : events) {
        auto* response = std::get_if<Event::Response>(&event.kind);
        if (!response) continue;
        const auto& item = response->response.kind;
        if (auto* text = std::get_if<ModelResponse::Text>(&item)) {
            answer.text += text->text;
        } else if (auto* call = std::get_if<ModelResponse::ToolCall>(&item)) {
            // Arguments start empty and grow as their pieces arrive in later events.
            answer.calls.push_back({call->id, call->name, {}});
        } else if (auto* arguments = std::get_if<ModelResponse::ToolArguments>(&item)) {
            // Searched from the back so that a piece joins the newest call with its identifier. If
            // `a` is requested twice, pieces after the second request go to the second call. A
            // piece that matches no call is dropped.
            auto latest = std::find_if(answer.calls.rbegin(), answer.calls.rend(),
                                       [&](const Call& c) { return c.id == arguments->id; });
            if (latest != answer.calls.rend()) latest->arguments += arguments->arguments;
        }
    }
    return answer;
}

}  // namespace korvel::agent
