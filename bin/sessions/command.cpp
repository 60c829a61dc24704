/*
 * Opens the shared store and lets the arguments pick one action. Without an id it lists; with one,
 * a delete request wins over a title, and a title over continuing. Listing, deleting and renaming
 * hold the stdout lock while they run; continuing holds the session's claim instead, until its
 * turns end.
 */
#include "bin/sessions/command.hpp"

#include <mutex>

#include "bin/agent/workspace.hpp"
#include "bin/auth/fallback.hpp"
#include "bin/console/output.hpp"
#include "bin/run/resume.hpp"
#include "bin/sessions/delete.hpp"
#include "bin/sessions/list.hpp"
#include "bin/sessions/rename.hpp"
#include "bin/sessions/resolve.hpp"
#include "bin/store/shared.hpp"

namespace korvel::sessions {

namespace {

core::Result<void> resume(core::store::Store& store, const command::Arguments& arguments,
                          const Interactive& interactive) {
    // Held until the turns end: no other process adds to the session meanwhile.
    auto [claim, session] = TRY(resolve::claimed(store, *arguments.id));
    // Comes after the claim, so an id that does not resolve or a session that cannot be claimed
    // fails first.
    TRY_VOID(auth::fallback::ensure(std::nullopt));
    // Absent means no tools; an empty list still means tools, only without MCP configuration
    // files.
    std::optional<std::vector<std::filesystem::path>> tools;
    if (!arguments.no_tools) tools = arguments.mcp_configs;
    // The interactive transcript names them itself.
    if (!arguments.prompt) return interactive(std::move(session), tools);
    resolve::warn_unreadable(session);
    return run::resume(std::move(session), *arguments.prompt, tools);
}

}  // namespace

core::Result<void> run(const command::Arguments& arguments, const Interactive& interactive) {
    auto opened = korvel::store::shared();
    if (!opened) return core::fail(std::move(opened).error());
    auto& store = **opened;
    if (!arguments.id) {
        std::optional<std::filesystem::path> directory;
        if (!arguments.all) directory = TRY(agent::workspace::here()).directory;
        std::lock_guard lock(console::stdout_lock());
        return list::list(standard_output(), store, directory, arguments.limit);
    }
    if (arguments.remove) {
        std::lock_guard lock(console::stdout_lock());
        return delete_::delete_(standard_output(), store, *arguments.id);
    }
    // Leaves before the lock below is taken, so a continued session does not run its turns under
    // it.
    if (!arguments.title) return resume(store, arguments, interactive);
    std::lock_guard lock(console::stdout_lock());
    return rename::rename(standard_output(), store, *arguments.id, *arguments.title);
}

}  // namespace korvel::sessions
