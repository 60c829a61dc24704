/*
 * Answers one listing call by asking the chosen servers for a page each and merging the entries
 * into one JSON result. The arguments are parsed, targets picks servers and positions, execute
 * fetches the pages, and list walks the answers in target order until the size budget is spent.
 * What remains is written as a map of positions, which cursor::encode turns into `nextCursor`; a
 * later call decodes it in targets and goes on from there. A server that fails does not stop the
 * others.
 */
#include "extensions/mcp/tools/resources/list.hpp"

#include <algorithm>
#include <exception>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/json/read.hpp"
#include "extensions/common/parameters.hpp"
#include "extensions/common/tool.hpp"
#include "extensions/mcp/sync/pool.hpp"
#include "extensions/mcp/tools/resources/cursor.hpp"
#include "extensions/mcp/tools/tools.hpp"

namespace mcp::tools::resources::list {

namespace {

namespace json = core::json;
using core::session::ToolOutcome;

struct Parameters {
    std::optional<std::string> server;
    std::optional<std::string> cursor;
};

// The names and types here have to match the schema that info builds, since the schema is what
// callers see and this is what parse applies.
constexpr auto form = json::record<Parameters>(
    "struct Parameters", json::optional("server", &Parameters::server, json::text),
    json::optional("cursor", &Parameters::cursor, json::text));

constexpr std::string_view invalid_cursor =
    "invalid cursor (pass the `nextCursor` of the previous call unchanged)";

// A server together with the place its list goes on from. An empty position means the first page
// from its first entry.
struct Target {
    Server server;
    cursor::Position position;
};

// What the entries of one answer may take, leaving room within the output limit for the
// cursor and the errors.
constexpr std::size_t entries_budget = max_result - 64 * 1024;

// Picks the servers by precedence: a cursor names its own servers, otherwise the `server` argument
// picks one, otherwise all are taken. With a cursor, `server` is only a check: a cursor for `a`
// and `b` passed with server `a` fails.
core::Result<std::vector<Target>> targets(const Servers& servers, const Parameters& parameters) {
    std::vector<Target> chosen;
    if (parameters.cursor) {
        auto cursors = cursor::decode(*parameters.cursor);
        if (!cursors) return core::fail(std::string(invalid_cursor));
        if (parameters.server)
            for (const auto& [name, _] : *cursors)
                if (name != *parameters.server)
                    return core::fail(fmt::format("cursor does not continue the list of `{}`",
                                                  *parameters.server));
        // Only the servers in the cursor are asked, so those whose lists have ended are not
        // started again from the first page.
        for (auto& [name, position] : *cursors)
            chosen.push_back({TRY(servers.get(name)), std::move(position)});
    } else if (parameters.server) {
        chosen.push_back({TRY(servers.get(*parameters.server)), {}});
    } else {
        for (const auto& server : servers.all())
            chosen.push_back({server, {}});
    }
    return chosen;
}

using Answer = std::expected<client::Page, std::string>;

// The targets are asked in parallel, a bounded number at a time.
std::vector<Answer> execute(const Kind& kind, const std::vector<Target>& chosen) {
    // Sized up front so that each request writes just the slot of its own index and the vector
    // never grows meanwhile. Slot i belongs to chosen[i], and list relies on that pairing.
    std::vector<Answer> answers(chosen.size(), std::unexpected(std::string()));
    sync::for_each(
        chosen.size(), sync::pool_size,
        [&](std::size_t i) {
            // An exception becomes the error of this one server, so the answers of the others are
            // kept.
            try {
                auto page = chosen[i].server.client->list_page(kind.method, kind.key,
                                                               chosen[i].position.cursor);
                answers[i] =
                    page ? Answer(std::move(*page)) : std::unexpected(page.error().display());
            } catch (const std::exception&) {
                answers[i] = std::unexpected(std::string("request thread panicked"));
            }
        },
        [&](std::size_t i, const std::system_error&) {
            answers[i] = std::unexpected(std::string("request thread panicked"));
        });
    return answers;
}

}  // namespace

core::extension::tool::ToolInfo info(const Kind& kind, const Servers& servers) {
    nlohmann::json schema = {
        {"type", "object"},
        {"additionalProperties", false},
        {"properties",
         {{"server", servers.schema("Server to query; omit to query every server.")},
          {"cursor",
           {{"type", "string"},
            {"description", "`nextCursor` of a previous call, to continue the list."}}}}}};
    return {std::string(kind.tool), std::string(kind.description), std::move(schema), false};
}

// Gives a Failure for bad arguments or when every target failed; otherwise an Output, with an
// `errors` array if some of them failed.
ToolOutcome list(const Kind& kind, const Servers& servers, const nlohmann::json& arguments) {
    auto parameters = extension_common::parameters::parse(kind.tool, form, arguments);
    if (!parameters) return ToolOutcome::Failure{parameters.error().message()};
    auto chosen = targets(servers, *parameters);
    if (!chosen) return ToolOutcome::Failure{chosen.error().message()};
    auto answers = execute(kind, *chosen);

    nlohmann::json entries = nlohmann::json::array();
    nlohmann::json errors = nlohmann::json::array();
    // Holds only servers with more to show. A server whose last page was used up gets no entry,
    // and when the map stays empty the output has no `nextCursor`.
    std::map<std::string, cursor::Position> next;
    std::string failures;
    std::size_t used = 0;
    bool full = false;  // the rest goes on in the next call, from where it stands
    for (std::size_t i = 0; i < chosen->size(); ++i) {
        const auto& [server, position] = (*chosen)[i];
        const auto& name = server.name;
        // A failed server goes into `errors` but not into `next`, so the cursor of this answer
        // does not include it.
        if (!answers[i]) {
            errors.push_back({{"server", name}, {"error", answers[i].error()}});
            if (!failures.empty()) failures += "; ";
            failures += fmt::format("`{}`: {}", name, answers[i].error());
            continue;
        }
        // The page fetched for this server is dropped and its old position kept unchanged, so the
        // next call asks for the same page again.
        if (full) {
            next.emplace(name, position);
            continue;
        }
        const auto& items = answers[i]->items;
        // The page may have become shorter since the cursor was made: a skip of 40 on a page of 25
        // gives 25, the loop shows nothing, and the server's next cursor still applies.
        auto at = static_cast<std::size_t>(std::min<std::uint64_t>(position.skip, items.size()));
        for (; at < items.size(); ++at) {
            auto listed = entry(name, items[at]);
            // Items without an entry are left out of the answer, yet `at` counts them, because
            // skip is an index into the server's page and not a count of shown entries.
            if (!listed) continue;
            // The serialized length plus one for the separating comma. Invalid UTF-8 is replaced,
            // as dump would otherwise throw. With a budget of 1000 and 900 used, an entry of 200
            // ends the answer; the same entry would be taken if it were the first, whatever its
            // size.
            auto size =
                listed->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).size() + 1;
            // one entry at least, so that every call gets on
            if (used + size > entries_budget && !entries.empty()) {
                full = true;
                break;
            }
            used += size;
            entries.push_back(std::move(*listed));
        }
        // An earlier server's `full` was handled above, so here it means that this page was cut.
        // The cursor is then the one this page was requested with, not the server's next one:
        // stopping at index 30 stores skip 30, and the next call fetches the page again and starts
        // at item 30.
        if (full)
            next.emplace(name, cursor::Position{position.cursor, at});
        else if (answers[i]->next_cursor)
            next.emplace(name, cursor::Position{*answers[i]->next_cursor, 0});
    }
    // Each target adds at most one error, so equal counts mean that nothing was listed. With no
    // targets at all the result is an empty array, not a failure.
    if (!chosen->empty() && errors.size() == chosen->size())
        return ToolOutcome::Failure{fmt::format("failed to list {}: {}", kind.label, failures)};
    nlohmann::json output = {{std::string(kind.key), std::move(entries)}};
    if (!next.empty()) output["nextCursor"] = cursor::encode(next);
    if (!errors.empty()) output["errors"] = std::move(errors);
    return capped(ToolOutcome::Output{{core::session::Content::Json{std::move(output)}}});
}

std::unique_ptr<core::extension::tool::ToolTask> invoke(const Kind& kind,
                                                        std::shared_ptr<const Servers> servers,
                                                        const nlohmann::json& arguments) {
    // The title is made before the arguments are checked, so it has to cope with any JSON. A wrong
    // type just gives the general title, and list reports the error when the task runs.
    auto server = arguments.is_object() ? arguments.find("server") : arguments.end();
    std::string title = arguments.is_object() && server != arguments.end() && server->is_string()
                            ? fmt::format("List {} of {}", kind.label, server->get<std::string>())
                            : fmt::format("List {}", kind.label);
    // The task runs after this function may have returned, so it holds its own copy of the
    // arguments and a share of the servers. `kind` is held by reference and must outlive the task.
    return extension_common::tool::once(std::nullopt, title, [&kind, servers, arguments] {
        return std::pair{list(kind, *servers, arguments), extension_common::view::Details{}};
    });
}

}  // namespace mcp::tools::resources::list
