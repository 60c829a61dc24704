/*
 * Has the model summarize a session and returns the summary as a compaction event, without
 * recording it in the caller's session. The instruction is recorded as a prompt in a copy, one
 * invocation runs on that copy, and the events it leaves there supply the text, the author and the
 * usage. The caller has to record the returned event for it to take effect.
 */
#include "bin/agent/compaction.hpp"

#include <chrono>

#include <fmt/format.h>

#include "bin/agent/invocation.hpp"
#include "bin/agent/recording.hpp"
#include "bin/agent/system.hpp"
#include "bin/agent/usage.hpp"
#include "core/text.hpp"

namespace korvel::agent::compaction {

using core::session::Event;

const std::string_view instruction =
    "Summarize this conversation so that you can continue it with only the summary in place of "
    "it. Include the goal of the user, the requests and constraints that the user gave, the "
    "decisions made and why, the files, commands, and code that matter with their paths, what was "
    "done, the errors that came up and how they were solved, the current state, and the work left "
    "with the next step. Write only the summary, without calling tools or continuing the work.";

core::Result<std::optional<Event>> compact(
    core::provider::ModelProvider& provider, const std::string& provider_name,
    const core::provider::ModelInfo& model, const core::session::Session& session,
    const std::optional<std::string>& base, const Tools& tools,
    const std::optional<std::string>& focus, Observer& observer) {
    // `invoke` appends to the session it is given, so it gets this copy.
    core::session::Session copy{{}, session.events, session.created};
    auto system = system::compose(base, copy);
    std::string text(instruction);
    if (focus && !core::text::is_blank(*focus))
        text += fmt::format("\n\nFocus the summary on: {}", core::text::trim(*focus));
    record(copy, prompt(provider_name, model, std::nullopt, std::move(text), {}));
    // Marks where the attempts begin, so that usage counted from here leaves out the earlier
    // conversation.
    std::size_t after_prompt = copy.events.size();

    std::vector<core::extension::tool::ToolInfo> infos;
    for (const auto& tool : tools)
        infos.push_back(tool->info());
    auto invoked = TRY(invocation::invoke(provider, model, copy, system, infos, observer));
    if (!invoked.completed) return std::nullopt;

    std::span<const std::pair<core::Time, Event>> events(copy.events);
    // `position` is the start of the last attempt; text from failed attempts before it stays out
    // of the summary.
    auto answer = reduce(events.subspan(invoked.position));
    if (core::text::is_blank(answer.text)) return core::fail("the model returned no summary");

    const Event::Invocation* author = nullptr;
    for (const auto& [time, event] : events.subspan(invoked.position)) {
        if ((author = std::get_if<Event::Invocation>(&event.kind))) break;
    }
    if (!author) return core::fail("the response has no invocation");

    core::session::Usage usage;
    // Wider than the span of the answer on purpose: attempts that failed and were retried also
    // used tokens, and these count towards the cost of the compaction.
    for (const auto& [time, event] : events.subspan(after_prompt)) {
        if (auto* response = std::get_if<Event::Response>(&event.kind))
            add(usage, response->usage);
        else if (auto* completion = std::get_if<Event::Completion>(&event.kind))
            add(usage, completion->usage);
    }
    return Event{Event::Compaction{author->provider, author->model, author->variant,
                                   std::string(core::text::trim(answer.text)), usage}};
}

}  // namespace korvel::agent::compaction
