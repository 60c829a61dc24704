#include "bin/run/resume.hpp"

#include <fmt/format.h>

#include "bin/agent/recording.hpp"
#include "bin/agent/workspace.hpp"
#include "bin/console/output.hpp"
#include "bin/modes/model.hpp"
#include "bin/modes/resolve.hpp"
#include "bin/modes/settings.hpp"
#include "bin/provider/choice.hpp"
#include "bin/run/ending.hpp"
#include "bin/run/progress.hpp"
#include "bin/tools/tools.hpp"
#include "core/text.hpp"
#include "platform/terminal.hpp"

namespace korvel::run {

namespace {

void warn(const std::optional<std::string>& notice) {
    if (notice)
        console::print_error(fmt::format("Warning: {}\n", core::text::escape_controls(*notice)));
}

}  // namespace

core::Result<void> resume(core::session::Session session, std::string prompt,
                          const std::optional<std::vector<std::filesystem::path>>& mcp_configs) {
    const auto& configuration = modes::config::shared();
    auto resumed = TRY(modes::model::continued(configuration, session, std::nullopt)).resumed;
    const auto& account = resumed.account;
    TRY_VOID(account.require_configured());
    auto provider = TRY(account.create());

    auto workspace = TRY(agent::workspace::here());
    auto sources = mcp_configs ? tools::Sources(tools::Sources::All{*mcp_configs})
                               : tools::Sources(tools::Sources::None{});
    auto toolset = TRY(tools::select_with(workspace, sources));
    auto names = tools::names(toolset.tools);
    modes::settings::Settings settings{
        configuration.prompt.value_or(""), std::nullopt, {names.begin(), names.end()}};
    TRY_VOID(provider::remember(account, resumed.model));
    if (resumed.reason)
        console::print_error(
            fmt::format("Warning: {}\n", core::text::escape_controls(provider::fallback(
                                             account, resumed.model, *resumed.reason))));

    // A failing store would otherwise stop saving the session without a word.
    warn(agent::workspace::enter(session, workspace));
    warn(agent::record(session, agent::prompt(std::string(account.provider().id), resumed.model,
                                              std::nullopt, std::move(prompt), {})));

    SideJobs side_jobs(toolset, session);
    Progress progress(platform::terminal::is_terminal(platform::terminal::Stream::Error));
    auto system = modes::settings::system(toolset.system, settings);
    auto turn = toolset.run(settings, account, *provider, resumed.model, session, system, progress);
    progress.drop_loader();
    (void)side_jobs.close();
    agent::store_waiting(session, progress);
    return outcome(turn, account.identifier(), agent::unsaved(session));
}

}  // namespace korvel::run
