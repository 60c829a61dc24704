/*
 * Offers a whole agent turn as a single MCP tool. create checks the settings and gathers the tools
 * once; each valid call then starts a session or resumes a stored one, records the prompt, runs
 * the agent and closes the tools for that session. Errors returned inside a turn become an error
 * result, with the session's identifier when it is known. The toolset and workspace are shared by
 * all calls, while the session and its write claim belong to one call.
 */
#include "bin/mcp/serve/agent.hpp"

#include <fmt/format.h>

#include "bin/agent/recording.hpp"
#include "bin/agent/workspace.hpp"
#include "bin/mcp/serve/content.hpp"
#include "bin/modes/model.hpp"
#include "bin/modes/resolve.hpp"
#include "bin/modes/settings.hpp"
#include "bin/provider/model.hpp"
#include "bin/serve/start.hpp"
#include "bin/sessions/resolve.hpp"
#include "bin/store/shared.hpp"
#include "bin/store/writer.hpp"
#include "core/text.hpp"

namespace korvel::mcp::serve::agent {

namespace {

constexpr std::string_view tool_name = "agent";

// The stored session that the text names: itself when it is an identifier, else the only one
// it begins; claimed for writing before it is loaded. Events that cannot be read are left out,
// each with a warning.
core::Result<sessions::resolve::Claimed> stored(const std::string& text) {
    auto store = store::shared();
    if (!store) return core::fail(std::move(store.error()));
    std::optional<std::string> chosen;
    // An empty text would begin every identifier, so it is never looked up and ends as no match.
    if (!text.empty()) {
        auto ids = store::matching_sessions(**store, text);
        if (!ids) return core::fail(std::move(ids.error()));
        // A full identifier wins over longer ones that begin with it: with ab and abc stored, ab
        // picks the first, while a is ambiguous.
        for (const auto& id : *ids)
            if (id == text) chosen = id;
        if (!chosen && ids->size() == 1) chosen = ids->front();
        if (!chosen && ids->size() > 1)
            return core::fail(
                fmt::format("session ID prefix {} is ambiguous; use a longer prefix or the full ID",
                            sessions::resolve::quoted(text)));
    }
    if (!chosen)
        return core::fail(
            fmt::format("no saved session matches {}", sessions::resolve::quoted(text)));
    auto claim = store::writer::claim(*chosen);
    if (!claim) return core::fail(std::move(claim).error());
    auto loaded = (*store)->load_readable(*chosen);
    if (!loaded)
        return core::fail(
            fmt::format("cannot load session `{}`: {}", *chosen, loaded.error().message));
    // The load can succeed and still find nothing, when the session went away after its identifier
    // was matched.
    if (!*loaded) return core::fail(fmt::format("session `{}` no longer exists", *chosen));
    sessions::resolve::warn_unreadable((*loaded)->session);
    return sessions::resolve::Claimed{std::move(*claim), std::move((*loaded)->session)};
}

// Builds the tool result from the answer or the error. Only an answer gets structured content, and
// the session line and field are left out when the identifier is empty.
nlohmann::json outcome(const core::Result<std::string>& answer, const std::string& session) {
    auto blocks = nlohmann::json::array();
    blocks.push_back(content::text(answer ? *answer : answer.error().render()));
    if (!session.empty()) blocks.push_back(content::text(fmt::format("Session: {}", session)));
    nlohmann::json result = {{"content", std::move(blocks)}, {"isError", !answer}};
    if (answer) {
        nlohmann::json structured = {{"answer", *answer}};
        if (!session.empty()) structured["session"] = session;
        result["structuredContent"] = std::move(structured);
    }
    return result;
}

}  // namespace

core::Result<Delegate> Delegate::create(const core::session::Workspace& workspace,
                                        Settings settings) {
    // A model that cannot be named is refused now, not at the first call.
    if (settings.model) (void)TRY(korvel::provider::model(*settings.model));
    auto toolset = TRY(
        korvel::tools::select_with(workspace, korvel::tools::Sources::Files{settings.mcp_configs}));
    return Delegate(workspace, std::move(toolset), std::move(settings));
}

std::optional<std::string> Delegate::instructions() const {
    return fmt::format(
        "The `{}` tool delegates a task to a coding agent that works in `{}`. Its result names "
        "the session of the conversation; pass it as `session` to continue that conversation.",
        tool_name, workspace_.directory.string());
}

std::vector<nlohmann::json> Delegate::list() const {
    nlohmann::json input = {
        {"properties",
         {{"prompt", {{"description", "Task or question for the agent."}, {"type", "string"}}},
          {"session",
           {{"description",
             "ID of the session that an earlier call returned, to continue that conversation."},
            {"type", "string"}}}}},
        {"required", {"prompt"}},
        {"type", "object"}};
    // session is not required here because outcome omits it when there is no identifier.
    nlohmann::json output = {
        {"properties", {{"answer", {{"type", "string"}}}, {"session", {{"type", "string"}}}}},
        {"required", {"answer"}},
        {"type", "object"}};
    return {{{"description",
              fmt::format("Delegates a task to a coding agent that works in `{}` with file, "
                          "terminal, and web tools. It answers with its final response and the "
                          "ID of its session.",
                          workspace_.directory.string())},
             {"inputSchema", std::move(input)},
             {"name", tool_name},
             {"outputSchema", std::move(output)}}};
}

std::optional<nlohmann::json> Delegate::call(std::string_view name, const nlohmann::json& arguments,
                                             std::stop_token stop) {
    // No value means the tool is not this one; bad arguments to this tool give an error result
    // instead.
    if (name != tool_name) return std::nullopt;
    // find gives end on a value that is not an object, so arguments of another type also end in
    // the prompt error.
    auto prompt = arguments.find("prompt");
    if (prompt == arguments.end() || !prompt->is_string() ||
        core::text::is_blank(prompt->get_ref<const std::string&>()))
        return content::error("`prompt` must be a nonempty string");
    std::optional<std::string> session;
    // A null session counts as absent and starts a new conversation.
    if (auto given = arguments.find("session"); given != arguments.end() && !given->is_null()) {
        if (!given->is_string()) return content::error("`session` must be a string");
        session = given->get<std::string>();
    }
    return delegate(prompt->get<std::string>(), session, std::move(stop));
}

nlohmann::json Delegate::delegate(const std::string& prompt,
                                  const std::optional<std::string>& continued,
                                  std::stop_token stop) {
    // Both live outside the lambda: the identifier is read after it returns, also on failure, and
    // the claim must outlast the run.
    core::session::Session session;
    store::writer::Claim claim;  // until the turn has ended
    // A lambda lets TRY leave the turn early with an error that outcome still shapes into a tool
    // result.
    auto turn = [&]() -> core::Result<std::string> {
        std::optional<korvel::serve::start::Model> model;
        std::optional<std::string> system;
        if (continued) {
            // Until this succeeds the session is merely default-constructed; once it is assigned,
            // a later failure still reports its identifier.
            auto found = TRY(stored(*continued));
            claim = std::move(found.claim);
            session = std::move(found.session);
            model = TRY(korvel::serve::start::resumed(session));
            (void)korvel::agent::workspace::enter(session, workspace_);
        } else {
            auto starting =
                TRY(modes::model::starting(modes::config::shared(), settings_.model, std::nullopt));
            model = TRY(korvel::serve::start::chosen(starting.choice.account, starting.choice.model,
                                                     starting.remember));
            session = korvel::agent::draft_session(workspace_);
            // Only a new session takes the configured system text; a continued one ignores it, as
            // it ignores the configured model.
            system = settings_.system;
        }
        auto settings = modes::settings::Settings::base(modes::config::shared(),
                                                        korvel::tools::names(tools_.tools));
        // The prompt goes into the session before the run. A new session is saved with its first
        // prompt and claimed only after that saving worked; a failure of either is just a warning,
        // and the turn goes on.
        if (continued) {
            (void)korvel::agent::record(
                session, korvel::agent::prompt(std::string(model->account.provider().id),
                                               model->model, std::nullopt, prompt, {}));
        } else if (auto saved = korvel::serve::start::first_prompt(session, tools_, *model,
                                                                   std::move(system), prompt, {});
                   !saved) {
            korvel::serve::start::warn(saved.error().render());
        } else if (auto claimed = store::writer::claim_new(session)) {
            claim = std::move(*claimed);
        } else {
            korvel::serve::start::warn(claimed.error());
        }
        Quiet quiet(stop);
        auto text = modes::settings::system(tools_.system, settings);
        // The result is kept so that the tools are closed for this session after a failed run too;
        // only then is the error returned, led by the account.
        auto ran = tools_.run(settings, model->account, *model->provider, model->model, session,
                              text, quiet);
        (void)tools_.close(session);
        if (!ran)
            return core::fail(
                fmt::format("{}: {}", model->account.identifier(), ran.error().render()));
        return korvel::agent::final_response(session);
    }();
    return outcome(turn, session.id);
}

}  // namespace korvel::mcp::serve::agent
