/*
 * Carries out the jobs that list and switch tools, show or change the system prompt, move to
 * another directory and run extension commands. Each job works on the shared Conversation, tells
 * the user about expected errors through its reply and gives back the completion signal on every
 * normal path. Warnings are not shown here but added to the conversation for the loop to print.
 * Changes to the tool set follow a fixed order: derive new settings from the old and new tools,
 * swap the tools, then attach and share them.
 */
#include "bin/interactive/worker/tools.hpp"

#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "bin/agent/thinking.hpp"
#include "bin/agent/workspace.hpp"
#include "bin/interactive/choices.hpp"
#include "bin/interactive/worker/directory.hpp"
#include "bin/interactive/worker/listing.hpp"
#include "bin/interactive/worker/system.hpp"
#include "bin/modes/model.hpp"
#include "bin/modes/resolve.hpp"
#include "bin/modes/settings.hpp"
#include "core/text.hpp"
#include "tui/src/app/window.hpp"

namespace korvel::interactive::worker::toolset {

namespace {

using core::session::Event;
using tui::app::entry::Entry;
using tui::app::entry::Output;
namespace toggles = korvel::tools::toggles;

void failure(const tui::reply::Reply& reply, std::string text) {
    reply.show(tui::app::window::failure(std::move(text)));
}

// Words the target so that it fits after "The session has no": a target for the server `files`
// reads "MCP server `files` with tools".
std::string missing(const toggles::Target& target) {
    return std::visit(
        [](const auto& kind) {
            using K = std::decay_t<decltype(kind)>;
            if constexpr (std::is_same_v<K, toggles::Target::Tool>)
                return fmt::format("tool `{}`", kind.name);
            else if constexpr (std::is_same_v<K, toggles::Target::Extension>)
                return fmt::format("extension `{}` with tools", kind.name);
            else
                return fmt::format("MCP server `{}` with tools", kind.name);
        },
        target.kind);
}

// Shows one event of an extension command as the transcript shows a turn's.
void show(const tui::reply::Reply& reply, agent::thinking::Thinking& thinking, const Event& event) {
    // Asked for every event, even those that show nothing, because `thinking` is carried along the
    // whole sequence and the separator depends on it.
    auto separator = thinking.separator(event);
    if (const auto* prompt = std::get_if<Event::Prompt>(&event.kind)) {
        reply.output(Output::Entry{Entry::User{prompt->text}});
    } else if (const auto* response = std::get_if<Event::Response>(&event.kind)) {
        using core::session::ModelResponse;
        if (const auto* text = std::get_if<ModelResponse::Text>(&response->response.kind)) {
            reply.output(Output::Stream{text->text, true});
        } else if (const auto* thought =
                       std::get_if<ModelResponse::Thinking>(&response->response.kind)) {
            // The separator goes out as its own stream piece before the thought, and an empty one
            // is left out.
            if (!separator.empty()) reply.output(Output::Stream{separator, false});
            reply.output(Output::Stream{thought->text, false});
        }
    } else if (const auto* completion = std::get_if<Event::Completion>(&event.kind)) {
        // A completion without an error shows nothing, and neither do event kinds not named here.
        if (completion->error)
            reply.output(Output::Entry{Entry::Notice{completion->error->message()}});
    }
}

}  // namespace

Done list(Conversation& conversation, Job::Tools job) {
    if (conversation.tools.tools.empty()) {
        job.reply.show(choices::hint("The session has no tools."));
        return std::move(job.done);
    }
    // Taken once before the loop, so all rows are judged against the same set of switched-off
    // tools.
    auto off = conversation.unavailable();
    std::vector<listing::Listed> rows;
    for (const auto& tool : conversation.tools.tools) {
        auto info = tool->info();
        std::optional<std::string> group;
        if (auto found = conversation.tools.groups.find(info.name);
            found != conversation.tools.groups.end())
            group = found->second;
        // Must be read before the row is built, which moves the name out of `info`.
        bool enabled = !off.contains(info.name);
        rows.push_back(
            {std::move(info.name), std::move(info.description), std::move(group), enabled});
    }
    job.reply.show(listing::view(rows));
    return std::move(job.done);
}

// Switches all tools that the target covers in one step. A target that covers none changes no
// setting and is reported, so a mistyped name does not pass unnoticed.
Done toggle(Conversation& conversation, Job::Toggle job) {
    const char* command = job.enable ? "enable" : "disable";
    if (job.target.empty()) {
        failure(job.reply,
                fmt::format("Usage: /{} <tool | extension:<name> | mcp:<server>>", command));
        return std::move(job.done);
    }
    auto target = toggles::Target::parse(job.target);
    std::vector<std::string> named;
    for (const auto& tool : conversation.tools.tools) {
        auto name = tool->info().name;
        // Tools without a recorded origin pass a null pointer to covers(), which then has only the
        // name to go by.
        auto origin = conversation.tools.origins.find(name);
        if (target.covers(name,
                          origin == conversation.tools.origins.end() ? nullptr : &origin->second))
            named.push_back(std::move(name));
    }
    if (named.empty()) {
        failure(job.reply, fmt::format("The session has no {}. Type /tools to list the tools.",
                                       missing(target)));
        return std::move(job.done);
    }
    // The settings change first, and select() then works from them.
    conversation.settings.turn(named, job.enable);
    conversation.select();
    return std::move(job.done);
}

// Shows the prompt as the current tools and settings make it, through the same settings::system
// call that a turn uses, so the view follows earlier changes of either.
Done system(Conversation& conversation, Job::System job) {
    job.reply.show(
        system::view(conversation.session,
                     modes::settings::system(conversation.tools.system, conversation.settings)));
    return std::move(job.done);
}

Done change_system(Conversation& conversation, Job::ChangeSystem job) {
    // Text made of whitespace alone is reduced to an empty string; other text is kept exactly as
    // typed, outer spaces included.
    conversation.settings.prompt = core::text::is_blank(job.text) ? "" : std::move(job.text);
    return std::move(job.done);
}

// Everything that can be refused comes before the first change to the conversation: resolving the
// path, preparing the tools and changing the process's directory. A failure in one of these
// therefore leaves the session with its old tools, settings and workspace.
Done change_directory(Conversation& conversation, Job::ChangeDirectory job) {
    auto resolved =
        directory::resolve(job.text, conversation.workspace.directory, conversation.workspace.home);
    if (!resolved) {
        failure(job.reply, resolved.error().render());
        return std::move(job.done);
    }
    auto workspace = agent::workspace::at(*resolved);
    // Moving to the place the session is already in ends here, without loading the tools again.
    if (workspace.directory == conversation.workspace.directory &&
        workspace.home == conversation.workspace.home)
        return std::move(job.done);
    job.reply.send(tui::reply::Update::Activity{"Loading tools"});
    auto prepared = korvel::tools::prepare_with(workspace, tool_sources(conversation.mcp));
    if (!prepared) {
        failure(job.reply,
                fmt::format("The working directory did not change: {}", prepared.error().render()));
        return std::move(job.done);
    }
    // The new tools connect while the process is still in the old directory; they know the new one
    // from the workspace given to prepare_with().
    auto connected = std::move(*prepared).connect();
    std::error_code ec;
    // The error_code overload reports failure in `ec` instead of throwing, so the reason can be
    // shown and the job can end normally.
    std::filesystem::current_path(workspace.directory, ec);
    if (ec) {
        failure(job.reply, fmt::format("The working directory did not change: {}", ec.message()));
        return std::move(job.done);
    }

    auto identifier = modes::model::identifier(conversation.account, conversation.model);
    // Needs the names of the outgoing and the incoming tools, so it has to run before
    // conversation.tools is replaced.
    conversation.settings = conversation.settings.moved(
        modes::config::shared(), korvel::tools::names(conversation.tools.tools),
        korvel::tools::names(connected.tools.tools), identifier);
    // Also belongs before the swap, while conversation.tools is still the set that has been
    // running.
    conversation.collect(true);
    conversation.tools = std::move(connected.tools);
    // From here on conversation.tools is the new set, which is what gets attached and whose
    // commands are shared.
    conversation.attach();
    conversation.share_commands();
    if (auto notice = agent::workspace::enter(conversation.session, workspace))
        conversation.warnings.push_back(std::move(*notice));
    // Moved last, because enter() above still reads the local workspace.
    conversation.workspace = std::move(workspace);
    conversation.status.reset(status_widgets(conversation.tools));
    conversation.status.sync(conversation.session);
    // Joins the warnings that the loop prints before it signals this job as finished.
    conversation.warnings.insert(conversation.warnings.end(), connected.warnings.begin(),
                                 connected.warnings.end());
    return std::move(job.done);
}

Done command(Conversation& conversation, Job::Command job) {
    // Holds shared ownership of the command for as long as it runs.
    std::shared_ptr<core::extension::command::Command> found;
    for (const auto& candidate : conversation.tools.commands)
        if (candidate->info().name == job.name) {
            found = candidate;
            break;
        }
    if (!found) {
        failure(job.reply, fmt::format("The command /{} is not available", job.name));
        return std::move(job.done);
    }
    auto task = found->execute(nlohmann::json(job.argument), conversation.session);
    bool cancelled = false;
    std::optional<core::extension::command::CommandOutput> output;
    // Steps the task until it yields an output and looks for an interrupt between steps.
    // Cancelling is a request made at most once; the loop still waits for the task to deliver its
    // output, so events produced up to then are kept.
    while (!output) {
        if (!cancelled && job.reply.is_interrupted()) {
            task->cancel();
            cancelled = true;
        }
        output = task->advance();
    }
    agent::thinking::Thinking thinking;
    bool prompted = false;
    // Showing the event and testing for a prompt come before record(), which takes the event by
    // move.
    for (auto& event : output->events) {
        show(job.reply, thinking, event);
        prompted = prompted || std::holds_alternative<Event::Prompt>(event.kind);
        conversation.record(std::move(event));
    }
    job.reply.end_stream();
    if (!output->view.empty()) job.reply.show(std::move(output->view));
    // A cancelled command never leads to a model turn, even if it added a prompt. The interrupt is
    // recorded if the command produced events, so one that left nothing behind leaves no mark in
    // the session. The moved-from events still count in empty().
    if (cancelled) {
        conversation.tools.tasks.interrupt();
        // Asks the reply again, since an interrupt can arrive after the loop's last check, when
        // `cancelled` is still false. Without a recorded prompt there is nothing for the model to
        // answer.
        if (!output->events.empty()) conversation.record(Event::Interrupt{});
    } else if (prompted && !job.reply.is_interrupted()) {
        conversation.answer(job.reply);
    }
    return std::move(job.done);
}

}  // namespace korvel::interactive::worker::toolset
