#include "bin/run/command.hpp"

#include <optional>
#include <string>

#include "bin/agent/recording.hpp"
#include "bin/agent/workspace.hpp"
#include "bin/auth/fallback.hpp"
#include "bin/console/output.hpp"
#include "bin/modes/model.hpp"
#include "bin/modes/resolve.hpp"
#include "bin/modes/settings.hpp"
#include "bin/provider/choice.hpp"
#include "bin/run/ending.hpp"
#include "bin/run/progress.hpp"
#include "bin/run/prompt.hpp"
#include "bin/run/stream.hpp"
#include "bin/store/writer.hpp"
#include "bin/tools/tools.hpp"
#include "platform/terminal.hpp"

namespace korvel::run {

namespace {

tools::Sources sources(const SessionOptions& options) {
    if (options.no_tools) return tools::Sources::None{};
    return tools::Sources::All{options.mcp_configs};
}

}  // namespace

core::Result<void> run(const Command::Run& command) {
    auto piped = TRY(prompt::piped());
    auto text = TRY(prompt::compose(command.prompt, piped));
    bool events = command.format == Format::Events;
    if (!events) TRY_VOID(auth::fallback::ensure(command.model));

    const auto& configuration = modes::config::shared();
    auto starting = TRY(modes::model::starting(configuration, command.model, std::nullopt));
    const auto& account = starting.choice.account;
    // One provider describes the model, names the session and runs the turn: a provider that
    // lists its models before it invokes one then lists them once.
    std::shared_ptr<core::provider::ModelProvider> shared;
    if (auto configured = account.is_configured(); configured && *configured)
        if (auto created = account.create()) shared = std::move(*created);
    auto model =
        shared ? provider::describe(*shared, starting.choice.model) : starting.choice.model;
    if (starting.remember) (void)provider::remember(account, model);

    auto workspace = TRY(agent::workspace::here());
    auto toolset = TRY(tools::select_with(workspace, sources(command.options)));
    auto settings = modes::settings::Settings::base(configuration, tools::names(toolset.tools));

    // A draft until saved: recording the prompt reaches no store and gives no notice.
    auto session = agent::draft_session(workspace);
    (void)agent::record(session, agent::prompt(std::string(account.provider().id), model,
                                               command.options.system, text, {}));
    // A session the store does not hold is the command's failure at its end, said once there.
    std::optional<std::string> unsaved;
    auto saved = agent::save(session);
    if (!saved) unsaved = saved.error().render();
    // Claimed at once, so that a process continuing the newest session cannot join this one.
    auto claim = store::writer::claim_new(session);
    if (!claim) unsaved = claim.error();
    // A store that refused the new session (busy, say) may take it whole once the turn is over;
    // whether it did.
    auto save_again = [&] {
        if (saved) return false;
        saved = agent::save(session);
        if (!saved) {
            unsaved = saved.error().render();
            return false;
        }
        claim = store::writer::claim_new(session);
        unsaved = claim ? std::nullopt : std::optional(claim.error());
        return !unsaved;
    };
    SideJobs side_jobs(toolset, session);
    toolset.title(account, shared, model, text);

    auto identifier = account.identifier();
    auto provider = shared ? shared : std::shared_ptr(TRY(account.connect()));
    auto system = modes::settings::system(toolset.system, settings);

    core::Result<bool> turn;
    if (events) {
        stream::EventStream stream;
        stream.flush(session);
        if (unsaved) stream.not_saved(*unsaved);
        turn = toolset.run(settings, account, *provider, model, session, system, stream);
        (void)side_jobs.close();
        if (save_again()) stream.saved(agent::saved_again(session.events.size()));
        agent::store_waiting(session, stream);
        stream.flush(session);
    } else {
        Progress progress(platform::terminal::is_terminal(platform::terminal::Stream::Error));
        turn = toolset.run(settings, account, *provider, model, session, system, progress);
        progress.drop_loader();
        (void)side_jobs.close();
        (void)save_again();
        agent::store_waiting(session, progress);
    }
    // A reader of the output takes a success for a stored turn.
    return outcome(turn, identifier, unsaved ? unsaved : agent::unsaved(session));
}

}  // namespace korvel::run
