/*
 * Keeps one served session going, from its start or resumption to the end of its worker. A new
 * session goes through create(); an existing one goes through open(), which claims and loads it,
 * and then equip(), which builds its tools and settings. After that answer() runs turns, drain()
 * flushes tool events, and close() leaves account, model, settings and finished work for the next
 * worker. The session's events are the shared state: they are changed here and then published to
 * the hub, from which clients see them.
 */
#include "bin/serve/conversation.hpp"

#include <chrono>

#include <fmt/format.h>

#include "bin/agent/recording.hpp"
#include "bin/agent/store.hpp"
#include "bin/agent/workspace.hpp"
#include "bin/console/output.hpp"
#include "bin/modes/model.hpp"
#include "bin/modes/resolve.hpp"
#include "bin/provider/choice.hpp"
#include "bin/provider/registry.hpp"
#include "bin/serve/progress.hpp"
#include "bin/serve/shortage.hpp"
#include "bin/serve/start.hpp"
#include "bin/tasks/registry.hpp"
#include "bin/tools/finished.hpp"
#include "core/text.hpp"
#include "extensions/common/workspace.hpp"

namespace korvel::serve::worker {

namespace {

using core::session::Event;

// Without MCP configurations no tool source is used at all; a list that is present but empty still
// selects `All`.
tools::Sources sources(const ToolOptions& options) {
    if (!options.mcp_configs) return tools::Sources::None{};
    return tools::Sources::All{*options.mcp_configs};
}

std::string mode_name(const modes::settings::Settings& settings, const tools::Tools& toolset,
                      const provider::account::Account& account,
                      const core::provider::ModelInfo& model) {
    return settings.name(modes::config::shared(), tools::names(toolset.tools),
                         modes::model::identifier(account, model));
}

}  // namespace

// Both parts are escaped, so control characters in an id or a message cannot act on the terminal.
void report(const hub::Hub& hub, std::string_view message) {
    console::print_error(fmt::format("Session {}: {}\n", core::text::escape_controls(hub.id()),
                                     core::text::escape_controls(message)));
}

// Reports the failure and also records it as a completion with an error, so that clients see it in
// the session itself. If recording fails, that is reported too, and the session is published all
// the same.
void Resuming::fail(std::string_view message) {
    report(*hub, message);
    if (auto notice = agent::record_at(
            session, std::chrono::system_clock::now(),
            Event::Completion{
                {}, {}, core::provider::ModelProviderError::Request{std::string(message)}}))
        report(*hub, *notice);
    hub->publish(session);
}

// Workspace, tools and model are settled before the first prompt is saved, so a failure in any of
// them returns with no prompt stored.
std::expected<Conversation, std::string> Conversation::create(NewSession request,
                                                              ToolOptions options) {
    auto workspace = agent::workspace::at(request.workspace);
    auto toolset = tool_set(workspace, options);
    if (!toolset) return std::unexpected(toolset.error().render());
    auto model = start::chosen(request.account, request.model, request.remember);
    if (!model) return std::unexpected(model.error().render());

    // The id is empty at this point; the claim below reads it only after first_prompt() has worked
    // on the session.
    core::session::Session session{"", {}, std::chrono::system_clock::now()};
    (void)agent::workspace::enter(session, workspace);
    // A system prompt in the request replaces the server's own.
    auto system = request.system ? std::move(request.system) : options.system;
    const auto& configuration = modes::config::shared();
    auto names = tools::names(toolset->tools);
    auto settings = modes::settings::Settings::base(configuration, names);
    // The requested mode is applied on top of the base settings, against the names of the tools
    // that really exist.
    if (request.mode) settings.apply(configuration, *request.mode, names);
    if (auto saved = start::first_prompt(session, *toolset, *model, std::move(system),
                                         std::move(request.prompt), std::move(request.attachments));
        !saved)
        return std::unexpected(saved.error().render());
    // The session is known to the client by now: without a claim it goes on, and says so.
    auto claim = store::writer::claim(session.id);
    if (!claim) start::warn(claim.error());

    core::client::State state;
    state.mode = mode_name(settings, *toolset, model->account, model->model);
    // The session is handed over as it is and not moved, since the conversation takes it further
    // down.
    auto hub = std::make_shared<hub::Hub>(session, std::move(state));
    auto pin = hub->pin(start::stored);  // a new hub holds its events: nothing is read
    if (!pin) return std::unexpected(std::move(pin).error());
    // The account goes in twice, as the chosen one and as the connected one. They are equal, so
    // the first answer() uses this provider without connecting again. A failed claim becomes a
    // null pointer.
    return Conversation{model->account,          std::move(model->model),
                        std::move(*toolset),     std::move(session),
                        std::move(settings),     model->account,
                        std::move(options),      std::move(model->provider),
                        std::move(hub),          {},
                        claim.value_or(nullptr), nullptr,
                        std::move(*pin)};
}

core::Result<tools::Tools> tool_set(const core::session::Workspace& workspace,
                                    const ToolOptions& options) {
    auto prepared = TRY(tools::prepare_with(workspace, sources(options)));
    auto connected = std::move(prepared).connect();
    // A server that could not start for want of descriptors, threads or memory fails the start,
    // which the client is told to try again, rather than a session going on without it.
    for (const auto& warning : connected.warnings)
        if (short_of_resources(warning)) return core::fail(warning);
    // A loop of its own, run after all warnings have been checked: a start that fails prints none
    // of them. The remaining warnings do not stop the session, which goes on with the tools that
    // did connect.
    for (const auto& warning : connected.warnings)
        start::warn(warning);
    auto toolset = std::move(connected.tools);
    // Extra tools go last, after those from the workspace and its sources.
    toolset.tools.insert(toolset.tools.end(), options.extra.begin(), options.extra.end());
    return toolset;
}

// Takes the claim first and reads afterwards, so that what is loaded cannot be outdated by another
// writer that respects claims. Claim and pin move into the result and are held from then on.
// Unlike in create(), a failed claim ends the attempt.
std::expected<Resuming, std::string> Conversation::open(std::shared_ptr<hub::Hub> hub,
                                                        std::optional<Carried> carried,
                                                        ToolOptions options) {
    auto claim = store::writer::claim(hub->id());
    if (!claim) return std::unexpected(std::move(claim).error());
    auto pin = hub->pin(start::stored);
    if (!pin) return std::unexpected(std::move(pin).error());
    auto session = hub->session();
    // What another process added before the claim is read now; the events go on after it.
    if (auto store = agent::shared_store()) {
        // The stored copy wins only if it has more events: with 5 in the hub and 7 stored it is
        // taken, with 5 and 5 the hub's stays. A store that fails or lacks the session also leaves
        // the hub's copy.
        if (auto stored = (*store)->load_readable(session.id);
            stored && *stored && (*stored)->session.events.size() > session.events.size())
            session = std::move((*stored)->session);
    }
    // A session this server holds goes on as its client set it; one read from the store alone
    // as it was last recorded.
    auto model = carried ? start::kept(carried->account, carried->model) : start::resumed(session);
    if (!model) return std::unexpected(model.error().render());
    core::session::Workspace workspace;
    // The workspace recorded in the session comes first; the one of this process serves only
    // sessions that have none.
    if (const auto* current = extension_common::workspace::current(session)) {
        workspace = *current;
    } else {
        auto here = agent::workspace::here();
        if (!here) return std::unexpected(here.error().render());
        workspace = std::move(*here);
    }
    return Resuming{std::move(hub),  std::move(carried), std::move(options), std::move(*claim),
                    std::move(*pin), std::move(session), std::move(*model),  std::move(workspace)};
}

// Takes the resumption by reference and moves out of it only after the one step that can fail, the
// tool set. On an error it is therefore still whole, and fail() can record the reason in its
// session.
std::expected<Conversation, std::string> Conversation::equip(Resuming& resuming) {
    auto toolset = tool_set(resuming.workspace, resuming.options);
    if (!toolset) return std::unexpected(toolset.error().render());
    const auto& carried = resuming.carried;
    const auto& model = resuming.model;
    // Work that finished under the previous worker is taken over by the new tools; close() put it
    // there.
    if (carried && carried->finished) toolset->adopt(*carried->finished);
    const auto& configuration = modes::config::shared();
    auto names = tools::names(toolset->tools);
    auto settings = modes::settings::Settings::initial(configuration, names);
    // Settings from the previous worker are kept as they are if the tool names match. If tools
    // came or went, they are carried over from the old names to the new ones; with nothing
    // carried, the initial settings hold.
    if (carried)
        settings =
            carried->names == names
                ? carried->settings
                : carried->settings.moved(configuration, carried->names, names,
                                          modes::model::identifier(model.account, model.model));
    auto& session = resuming.session;
    (void)agent::workspace::enter(session, resuming.workspace);
    // Computed while the model is still in place, as the return below moves it away. The hub gets
    // the mode before the session is published.
    auto mode = mode_name(settings, *toolset, model.account, model.model);
    resuming.hub->update([&](core::client::State& state) { state.mode = std::move(mode); });
    resuming.hub->publish(session);
    return Conversation{model.account,
                        std::move(resuming.model.model),
                        std::move(*toolset),
                        std::move(session),
                        std::move(settings),
                        resuming.model.account,
                        std::move(resuming.options),
                        std::move(resuming.model.provider),
                        std::move(resuming.hub),
                        {},
                        std::move(resuming.claim),
                        nullptr,
                        std::move(resuming.pin)};
}

// The waker has to be stored before it is installed, because the callback keeps its own copy of
// it.
void Conversation::attach(std::weak_ptr<JobSender::element_type> sender) {
    waker = std::move(sender);
    install_waker();
}

void Conversation::install_waker() {
    // The callback holds a weak pointer: it does not keep the job channel alive, and once the
    // channel is gone a wake-up does nothing. It captures the pointer and not `this`, so it stays
    // valid when the conversation is moved.
    tools.tasks.waker([sender = waker] {
        if (auto alive = sender.lock()) (void)alive->send(Job::Tasks{});
    });
}

std::string Conversation::model_identifier() const {
    return modes::model::identifier(account, model);
}

void Conversation::show_mode() {
    auto name = mode_name(settings, tools, account, model);
    hub->update([&](core::client::State& state) { state.mode = std::move(name); });
}

// A failure to record does not stop the caller; it is shown as an error and the turn goes on.
void Conversation::record(Event event) {
    if (auto notice = agent::record_at(session, std::chrono::system_clock::now(), std::move(event)))
        error(*notice);
}

void Conversation::drain() {
    (void)tools.flush(session);
    hub->publish(session);
}

void Conversation::close() {
    // What the session started ends with its worker, as it would with korvel; what its finished
    // work left passes to the next worker.
    auto finished = std::make_shared<tools::Finished>();
    (void)tools.leave(session, *finished);
    // Published after leave(), so clients also get what leaving added to the session.
    hub->publish(session);
    // With no handover set, the finished work is dropped. The tool names go along so that equip()
    // can tell whether the next worker's tools differ.
    if (handover)
        handover->leave({account, model, settings, tools::names(tools.tools), std::move(finished)});
}

// True while a task waits or runs, or while the tools report work of their own; that hook may be
// unset, so it is tested before the call.
bool Conversation::working() const {
    if (tools.tasks.waiting() || !tools.tasks.registry().running().empty()) return true;
    return tools.working && tools.working();
}

bool Conversation::holding() const {
    return tools.holding && tools.holding();
}

void Conversation::answer(Inbox& inbox) {
    // Marks where this turn's events begin, so that fail_turn() looks at no earlier turn.
    auto first = session.events.size();
    // A change of account takes effect here, at the next answer. `connected` is set only after the
    // connection succeeded, so after a failure the next answer tries again.
    if (!(account == connected)) {
        auto created = account.connect();
        if (!created) {
            fail_turn(first, created.error().render());
            return hub->publish(session);
        }
        provider = std::move(*created);
        connected = account;
    }
    std::string provider_id(account.provider().id);
    progress::Progress progress(*hub, inbox, provider_id, model);
    auto system = modes::settings::system(tools.system, settings);
    auto turn = tools.run(settings, account, *provider, model, session, system, progress);
    // The account is put before the message, so the client can tell which login the failure
    // belongs to.
    if (!turn) fail_turn(first, fmt::format("{}: {}", account.identifier(), turn.error().render()));
    hub->publish(session);
}

// Shows the message, then makes sure the turn ends with a recorded error, but only one. If the
// turn began at event 10 and event 12 is a completion with an error, nothing more is recorded.
void Conversation::fail_turn(std::size_t first, std::string message) {
    error(message);
    for (auto index = first; index < session.events.size(); ++index)
        if (const auto* done = std::get_if<Event::Completion>(&session.events[index].second.kind);
            done && done->error)
            return;
    record(
        Event::Completion{{}, {}, core::provider::ModelProviderError::Request{std::move(message)}});
}

// Works in a lambda so that each early return, those inside TRY included, comes to the one place
// below that handles failure. Account and model are assigned after the last check, so a refused
// selection leaves the conversation as it was.
void Conversation::change_model(const core::store::settings::SelectedModel& selection) {
    auto changed = [&]() -> core::Result<void> {
        const auto* entry = TRY(provider::find(selection.provider));
        if (selection.account) {
            TRY_VOID(provider::account::validate(*selection.account));
            if (entry->is_local())
                return core::fail(
                    fmt::format("{}: needs no login, so it has no accounts", entry->id));
        }
        provider::account::Account wanted(*entry, selection.account);
        auto listed = TRY(wanted.list_models());
        // Name and variant must both match; the same name with another variant is not accepted in
        // its place.
        auto found = std::find_if(listed.begin(), listed.end(), [&](const auto& model) {
            return model.name == selection.name && model.variant == selection.variant;
        });
        if (found == listed.end())
            return core::fail(fmt::format("`{}` has no model `{}:{}`", wanted.identifier(),
                                          selection.name, selection.variant));
        auto chosen = *found;
        // The fast setting holds only if the model offers a fast mode; otherwise it is dropped
        // without an error.
        chosen.fast = selection.fast && chosen.fast_mode;
        (void)provider::remember(wanted, chosen);
        // Built before the account and model are moved away below.
        auto shown = provider::selected(wanted, chosen);
        hub->update([&](core::client::State& state) { state.model = shown; });
        // Only the account changes here, not `connected`; the difference makes answer() open the
        // new connection.
        account = std::move(wanted);
        model = std::move(chosen);
        show_mode();
        return {};
    }();
    if (changed) return;
    // On failure the hub's state is set back to the model still in use and its variant is cleared,
    // so clients do not go on showing a selection that was not taken.
    auto current = provider::selected(account, model);
    hub->update([&](core::client::State& state) {
        state.model = std::move(current);
        state.variant.reset();
    });
    error(changed.error().render());
}

}  // namespace korvel::serve::worker
