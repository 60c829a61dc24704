/*
 * Runs the conversations of background tasks: a runner checks the model and the account, then
 * builds a task with its own session, allowed tool names and connection function. A turn records
 * the prompt, runs the agent and gives back the final response. Session events go to the control
 * through one index that the task and its turn observer share, so neither passes on what the other
 * already has.
 */
#include "bin/tools/runner.hpp"

#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "bin/agent/loop.hpp"
#include "bin/agent/recording.hpp"
#include "bin/agent/system.hpp"
#include "bin/agent/workspace.hpp"
#include "bin/provider/choice.hpp"
#include "bin/provider/model.hpp"
#include "bin/tasks/observed.hpp"
#include "core/text.hpp"
#include "extensions/common/view.hpp"

namespace korvel::tools::runner {

namespace {

// Gives `name@provider` for a named account and the bare provider id otherwise.
std::string label(const provider::account::Account& account) {
    if (!account.name()) return std::string(account.provider().id);
    return fmt::format("{}@{}", *account.name(), account.provider().id);
}

}  // namespace

// Gives the identifier back unchanged once its model is found and its account is configured. No
// provider is created here, so `start` can still fail for it.
tasks::Answer<std::string> Runner::resolve(const std::string& identifier) {
    auto choice = provider::model(identifier);
    if (!choice) return std::unexpected(choice.error().render());
    if (auto configured = choice->account.require_configured(); !configured)
        return std::unexpected(configured.error().render());
    return identifier;
}

tasks::Answer<std::unique_ptr<tasks::Conversation>> Runner::start(const tasks::Spec& spec,
                                                                  const tasks::Tasks& tasks) {
    auto choice = provider::model(spec.model);
    if (!choice) return std::unexpected(choice.error().render());
    // Only makes sure that a provider can be created; each turn creates its own.
    if (auto created = connect_(choice->account); !created)
        return std::unexpected(created.error().render());
    auto model = provider::describe(choice->account, choice->model);
    // The system text is resolved once and kept for the task's later turns, whereas `send`
    // collects the tools anew each time.
    auto system = agent::system::resolve(extensions_.all(&tasks));
    auto session = agent::draft_session(workspace_);
    return std::make_unique<Task>(Task::Fields{std::move(model), extensions_, spec.tools,
                                               std::move(session), choice->account,
                                               std::move(system), tasks, connect_});
}

// With a provider text only that account is listed, and its failure fails the call. Without one, a
// failing configured account adds an error and the others are still listed.
tasks::Answer<tasks::Models> Runner::models(const std::optional<std::string>& provider_text) {
    std::vector<provider::account::Account> accounts;
    if (provider_text) {
        auto account = provider::parse_account(*provider_text);
        if (!account) return std::unexpected(account.error().render());
        accounts.push_back(std::move(*account));
    } else {
        auto configured = provider::configured();
        if (!configured) return std::unexpected(configured.error().render());
        accounts = std::move(*configured);
    }
    tasks::Models listing;
    for (const auto& account : accounts) {
        auto models = account.list_models();
        if (!models) {
            if (provider_text) return std::unexpected(models.error().render());
            listing.errors.push_back(models.error().render());
            continue;
        }
        // An account named `work` at provider `p` with model `m` and variant `v` gives
        // `work@p/m:v`.
        for (const auto& model : *models)
            listing.models.push_back(
                fmt::format("{}/{}:{}", label(account), model.name, model.variant));
    }
    return listing;
}

// Connecting comes first, so a turn that cannot connect returns before its prompt enters the
// session.
tasks::Answer<std::string> Task::send(const std::string& prompt, const tasks::Control& control) {
    auto provider = fields_.connect(fields_.account);
    if (!provider) return std::unexpected(provider.error().render());

    agent::Tools tools;
    // An allowed name that no extension offers is ignored, and an empty allowed list leaves the
    // turn without tools.
    for (auto& offered : Contributions::collect(fields_.extensions.all(&fields_.tasks)).tools) {
        const auto& allowed = fields_.allowed;
        if (std::find(allowed.begin(), allowed.end(), offered.tool->info().name) != allowed.end())
            tools.push_back(std::move(offered.tool));
    }

    agent::record_at(fields_.session, std::chrono::system_clock::now(),
                     agent::prompt(std::string(fields_.account.provider().id), fields_.model,
                                   std::nullopt, prompt, {}));
    // The prompt is passed on before the turn starts, ahead of the events that the turn records.
    forward(fields_.session, control, forwarded_);

    Progress progress(control, forwarded_);
    tasks::Observed observed(progress, fields_.tasks);
    auto turn =
        agent::run(**provider, fields_.model, fields_.session, fields_.system, tools, observed);
    // Comes before the error check, so what a failed turn recorded is passed on too.
    forward(fields_.session, control, forwarded_);
    if (!turn)
        return std::unexpected(
            fmt::format("{}: {}", fields_.account.identifier(), turn.error().render()));
    return agent::final_response(fields_.session);
}

void Task::record(tasks::TimedEvents events, const tasks::Control& control) {
    for (auto& [time, event] : events)
        agent::record_at(fields_.session, time, std::move(event));
    forward(fields_.session, control, forwarded_);
}

void Task::flush(const tasks::Control& control) {
    record(fields_.tasks.drain(), control);
}

void Task::close(const tasks::Control& control) {
    record(fields_.tasks.close(tasks::close_limit, control.deadline()), control);
}

void forward(const core::session::Session& session, const tasks::Control& control,
             std::size_t& forwarded) {
    // Guards `subspan`, whose offset must not exceed the size. With 5 events and `forwarded` at 3,
    // the events at 3 and 4 are passed on and the index becomes 5.
    if (forwarded >= session.events.size()) return;
    control.forward(std::span(session.events).subspan(forwarded));
    forwarded = session.events.size();
}

void Progress::tool_started(std::string_view, core::Spans view) {
    std::string text = extension_common::view::text(view);
    std::string_view line = text;
    // Without a line break `find` gives `npos` and the whole text stays. `line` is a view into
    // `text`, which must therefore outlive it.
    line = line.substr(0, line.find('\n'));
    control_.tool_started(core::text::trim(line));
}

void Progress::tool_finished(std::string_view, core::Spans,
                             const core::session::ToolOutcome& outcome) {
    // An outcome of another kind is not reported to the control.
    if (std::holds_alternative<core::session::ToolOutcome::Output>(outcome.kind))
        control_.tool_finished(true);
    else if (std::holds_alternative<core::session::ToolOutcome::Failure>(outcome.kind))
        control_.tool_finished(false);
}

void Progress::recorded(const core::session::Session& session) {
    forward(session, control_, forwarded_);
}

core::provider::CancellationCheck Progress::cancellation() {
    // Holds its own shared pointers to both flags, so the check does not depend on this observer
    // staying alive.
    return [stop = control_.stop(), detached = control_.detached()] {
        return stop->load() || detached->load();
    };
}

}  // namespace korvel::tools::runner
