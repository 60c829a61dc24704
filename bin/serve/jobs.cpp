// The worker's job loop: one job at a time, in order.

#include <fmt/format.h>

#include "bin/agent/recording.hpp"
#include "bin/agent/workspace.hpp"
#include "bin/modes/model.hpp"
#include "bin/modes/resolve.hpp"
#include "bin/provider/choice.hpp"
#include "bin/serve/conversation.hpp"
#include "bin/tools/finished.hpp"
#include "extensions/common/view.hpp"

namespace korvel::serve::worker {

namespace {

using core::session::Event;
using core::transport::input::Input;

}  // namespace

// Runs until `next()` gives no job. Each job is finished before the next is taken, so the handlers
// below change `session`, `settings`, `tools` and `model` without overlapping one another.
void Conversation::serve(Inbox& inbox) {
    while (auto job = inbox.next()) {
        std::visit(
            [&](auto& kind) {
                using K = std::decay_t<decltype(kind)>;
                if constexpr (std::is_same_v<K, Job::Input>) {
                    input(inbox, kind);
                } else if constexpr (std::is_same_v<K, Job::Answer>) {
                    // The prompt to answer was recorded before this job came, so nothing is taken
                    // out of the hub's queue here.
                    hub->begin(0);
                    answer(inbox);
                    // Counts this job and the prompts that joined its turn: with two merged
                    // meanwhile, `taken` is 2 and the hub is told 3. The exchange sets `taken`
                    // back to 0, or the next turn would report the same prompts again.
                    hub->end(std::exchange(inbox.taken, 0) + 1);
                } else if constexpr (std::is_same_v<K, Job::Mode>) {
                    mode(kind.name);
                } else if constexpr (std::is_same_v<K, Job::Model>) {
                    change_model(kind.selection);
                } else if constexpr (std::is_same_v<K, Job::Variant>) {
                    // Compared with the model as it is when the job is handled, so a variant sent
                    // after a model job applies to that new model. An equal name does nothing.
                    if (kind.name != model.variant)
                        change_model({std::string(account.provider().id), account.name(),
                                      model.name, kind.name, model.fast});
                } else if constexpr (std::is_same_v<K, Job::Workspace>) {
                    move_to(kind.directory);
                } else if constexpr (std::is_same_v<K, Job::Title>) {
                    title(std::move(kind.title));
                } else if constexpr (std::is_same_v<K, Job::Release>) {
                    // Met while work ran, or without an idle end: the worker stays.
                } else {
                    // `Job::Tasks` is the one kind left for this branch; a kind added to the
                    // variant without a branch of its own would land here too.
                    drain();
                }
            },
            job->kind);
    }
}

void Conversation::input(Inbox& inbox, const Job::Input& job) {
    if (const auto* command = std::get_if<Input::Command>(&job.input.kind))
        return this->command(inbox, *command);
    prompt(inbox, job);
}

// Takes one input's share of the hub's count whether or not the command is found: both paths reach
// the `end` at the bottom, so the session does not stay busy after an unknown name.
void Conversation::command(Inbox& inbox, const Input::Command& command) {
    hub->begin(0);
    auto found =
        std::find_if(tools.commands.begin(), tools.commands.end(),
                     [&](const auto& candidate) { return candidate->info().name == command.name; });
    if (found == tools.commands.end()) {
        error(fmt::format("The command /{} is not available", command.name));
    } else {
        auto task = (*found)->execute(command.arguments, session);
        std::optional<core::extension::command::CommandOutput> output;
        // An empty `advance()` means that the command still runs, and its current view is then
        // shown; the first output ends the loop.
        while (!(output = task->advance())) {
            auto spans = task->render();
            hub->update_activity(
                [&](core::client::Activity& activity) { activity.view = std::move(spans); });
        }
        hub->update_activity([](core::client::Activity& activity) { activity.view.reset(); });
        // The task was started with `session`, so it is destroyed before the recording below
        // changes that session.
        task.reset();
        if (!output->view.empty())
            error(
                fmt::format("/{}:\n{}", command.name, extension_common::view::text(output->view)));
        bool prompted = false;
        for (auto& event : output->events) {
            // Looked at before `record`, which is given the event by move.
            prompted = prompted || std::holds_alternative<Event::Prompt>(event.kind);
            record(std::move(event));
            hub->publish(session);
        }
        // One turn answers the command however many prompts it recorded, and it starts only after
        // all its events are in the session.
        if (prompted) answer(inbox);
    }
    hub->end(std::exchange(inbox.taken, 0) + 1);
}

void Conversation::prompt(Inbox& inbox, const Job::Input& job) {
    const auto& given = std::get<Input::Prompt>(job.input.kind);
    Prompts prompts{{given.text}, given.attachments, given.system};
    std::size_t merged = 0;
    if (auto more = inbox.take_prompts()) {
        // Counted apart from `texts`, which also holds the prompt of this job.
        merged = more->texts.size();
        prompts.texts.insert(prompts.texts.end(), more->texts.begin(), more->texts.end());
        prompts.attachments.insert(prompts.attachments.end(), more->attachments.begin(),
                                   more->attachments.end());
        // A later system text replaces an earlier one; a merged prompt without one leaves it as it
        // was.
        if (more->system) prompts.system = std::move(more->system);
    }
    // `take_prompts` may have dropped task wake-ups, so their news is fetched here instead of
    // being left until another wake-up.
    drain();
    // Takes out of the hub's queue what this turn now covers. A queued job with two merged prompts
    // gives 1 + 2 = 3; a job that was not queued has no entry there and adds 0.
    hub->begin((job.queued ? 1 : 0) + merged);
    record(agent::prompt(std::string(account.provider().id), model, prompts.system,
                         prompts.joined(), std::move(prompts.attachments)));
    hub->publish(session);
    answer(inbox);
    // `texts` holds this job's prompt and those merged before the turn, `taken` those merged
    // during it: with 3 and 2 the hub is told 5.
    hub->end(prompts.texts.size() + std::exchange(inbox.taken, 0));
}

void Conversation::mode(const std::string& name) {
    const auto& configuration = modes::config::shared();
    settings.apply(configuration, name, tools::names(tools.tools));
    // A mode for which no model is found keeps the current account, model and variant.
    if (auto choice = modes::model::of_mode(configuration, name)) {
        auto described = provider::describe(choice->account, choice->model);
        auto shown = provider::selected(choice->account, described);
        hub->update([&](core::client::State& state) {
            state.model = std::move(shown);
            // The variant shown belonged to the model that is being replaced.
            state.variant.reset();
        });
        // Moved only now, since `described` and `shown` were both made from the account.
        account = std::move(choice->account);
        model = std::move(described);
    }
    show_mode();
}

void Conversation::move_to(const std::filesystem::path& directory) {
    auto workspace = agent::workspace::at(directory);
    // The new tools are made before anything is changed, so a failure leaves the conversation in
    // its old workspace with its old tools.
    auto next = tool_set(workspace, options);
    if (!next) return error(fmt::format("The workspace did not change: {}", next.error().render()));
    // Needs the names of the old and the new tools, so it must come before `tools` is replaced.
    settings = settings.moved(modes::config::shared(), tools::names(tools.tools),
                              tools::names(next->tools), model_identifier());
    // What ran in the old workspace ends there, as it would with the worker; what finished, and
    // the numbering of jobs, terminals and tasks, passes on, so that no id names two things.
    tools::Finished finished;
    // A failure here is shown, but the move goes on with whatever `finished` received.
    if (auto left = tools.leave(session, finished); !left) error(left.error().render());
    next->adopt(finished);
    tools = std::move(*next);
    install_waker();
    show_mode();
    (void)agent::workspace::enter(session, workspace);
    hub->publish(session);
}

void Conversation::title(std::string text) {
    record(Event::Title{std::move(text), std::nullopt});
    hub->publish(session);
}

}  // namespace korvel::serve::worker
