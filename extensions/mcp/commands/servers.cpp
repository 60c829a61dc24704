/*
 * Turns the recorded status of the MCP servers into styled text for the "mcp" command and
 * completes server names for it. ListServers::execute chooses the view: no name gives the list
 * from render_servers, a name gives the details from render_server. Both read only the statuses
 * they are handed and contact no server. Each outcome is taken apart by std::visit with one lambda
 * per kind, so a new kind of outcome doesn't compile until these visits handle it.
 */
#include "extensions/mcp/commands/servers.hpp"

#include <fmt/format.h>

#include "extensions/common/command.hpp"
#include "extensions/common/src/style.hpp"
#include "extensions/common/view.hpp"

namespace mcp::commands::servers {

namespace {

namespace view = extension_common::view;
namespace style = extension_common::style;
using core::Span;
using core::Spans;
using status::Outcome;
using status::ServerStatus;

// Merges several lambdas into one callable for std::visit. The using-declaration puts their call
// operators into one overload set; without it the call would be ambiguous.
template <class... F>
struct overloaded : F... {
    using F::operator()...;
};

// Shared by trimmed() and complete(), so both agree on what counts as blank.
constexpr std::string_view white_space = " \t\n\r\f\v";

// Blank text gives an empty string, which execute() takes as no name at all.
std::string trimmed(std::string_view text) {
    auto first = text.find_first_not_of(white_space);
    if (first == std::string_view::npos) return {};
    auto last = text.find_last_not_of(white_space);
    // For " a b " first is 1 and last is 3, so three characters remain: "a b". Inner blanks are
    // kept.
    return std::string(text.substr(first, last - first + 1));
}

std::string auth_hint(const std::string& name) {
    return fmt::format("authentication required; run `korvel mcp auth {}`", name);
}

Span marker(const Outcome& outcome) {
    return std::visit(overloaded{
                          [](const Outcome::Connected&) {
                              return Span::text("●", style::colored(core::Color::Green));
                          },
                          [](const Outcome::Failed&) {
                              return Span::text("✗", style::colored(core::Color::Red));
                          },
                          [](const Outcome::AuthenticationRequired&) {
                              return Span::text("!", style::colored(core::Color::Yellow));
                          },
                      },
                      outcome.kind);
}

// Used by both the list and the detail view, so that they word a server's offer alike. Resources
// are mentioned only when present.
Spans offer(const Outcome::Connected& connected) {
    Spans spans{Span::text(view::count(connected.tools.size(), "tool", "tools"))};
    if (connected.resources) spans.push_back(Span::text(" · resources", style::dim()));
    return spans;
}

std::string summary(const Outcome& outcome) {
    return std::visit(overloaded{
                          [](const Outcome::Connected& connected) {
                              return view::count(connected.tools.size(), "tool", "tools");
                          },
                          [](const Outcome::Failed&) { return std::string("failed"); },
                          [](const Outcome::AuthenticationRequired&) {
                              // std::visit needs the same return type from every lambda, so the
                              // literals are wrapped in std::string.
                              return std::string("authentication required");
                          },
                      },
                      outcome.kind);
}

std::string kind_text(const ServerStatus& status) {
    return std::string(status::display(status.transport));
}

// The start of the row is the same for every outcome; the visit adds only the tail: the offer, the
// error or the hint on how to authenticate.
view::Row server_row(const ServerStatus& status) {
    view::Row row{marker(status.outcome), Span::text(" "), Span::text(status.name, style::bold()),
                  Span::text(fmt::format(" {}", kind_text(status)), style::dim()), Span::text(" ")};
    std::visit(
        overloaded{
            [&](const Outcome::Connected& connected) {
                for (auto& span : offer(connected))
                    row.push_back(std::move(span));
            },
            [&](const Outcome::Failed& failed) {
                // Flattened before it is shortened, so the limit applies to the text as shown. The
                // detail view gives the message unshortened.
                row.push_back(Span::text(view::shorten(view::single_line(failed.message), 100),
                                         style::colored(core::Color::Red)));
            },
            [&](const Outcome::AuthenticationRequired&) {
                row.push_back(Span::text(auth_hint(status.name), style::dim()));
            },
        },
        status.outcome.kind);
    return row;
}

// The description's first line, on one line.
std::string first_line(const std::string& description) {
    // Without a newline find gives npos, and substr then takes the whole text.
    std::string line = description.substr(0, description.find('\n'));
    // Splitting at '\n' leaves the '\r' of a "\r\n" ending behind: "Reads a file.\r\nMore" gives
    // "Reads a file.". back() is undefined on an empty string, hence the first test.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return view::shorten(view::single_line(line), 120);
}

}  // namespace

Spans render_servers(const std::vector<ServerStatus>& statuses) {
    // Returns before the counts, so an empty configuration shows advice instead of "0 connected".
    if (statuses.empty())
        return {Span::text("No MCP servers are configured. Add one with `korvel mcp add`.",
                           style::dim())};
    std::uint64_t connected = 0, failed = 0, authentication = 0;
    for (const auto& status : statuses)
        std::visit(overloaded{
                       [&](const Outcome::Connected&) { ++connected; },
                       [&](const Outcome::Failed&) { ++failed; },
                       [&](const Outcome::AuthenticationRequired&) { ++authentication; },
                   },
                   status.outcome.kind);
    std::vector<Spans> phrases;
    // The connected count is shown even at zero, the other two only when they aren't: two
    // connected servers and one failed give "2 connected" and "1 failed", with no word on
    // authentication.
    phrases.push_back({Span::text(fmt::format("{} connected", connected), style::dim())});
    if (failed > 0) phrases.push_back({Span::text(fmt::format("{} failed", failed), style::dim())});
    if (authentication > 0)
        phrases.push_back(
            {Span::text(fmt::format("{} authentication required", authentication), style::dim())});
    Spans spans{Span::text("MCP servers", style::bold()), Span::text(" · ", style::dim())};
    for (auto& span : view::joined(std::move(phrases)))
        spans.push_back(std::move(span));
    std::vector<view::Row> rows;
    for (const auto& status : statuses)
        rows.push_back(server_row(status));
    for (auto& span : view::rows(rows))
        spans.push_back(std::move(span));
    return spans;
}

Spans render_server(const ServerStatus& status) {
    Spans spans{Span::text(status.name, style::bold()),
                Span::text(fmt::format(" · {}", kind_text(status)), style::dim())};
    // Collected apart from `spans`, because the visit below may still extend the heading; the rows
    // are appended once it is complete.
    std::vector<view::Row> rows;
    std::visit(
        overloaded{
            [&](const Outcome::Connected& connected) {
                // Ends in a separator, as the offer follows on the same line.
                spans.push_back(
                    Span::text(fmt::format(" · {} · ", connected.protocol_version), style::dim()));
                for (auto& span : offer(connected))
                    spans.push_back(std::move(span));
                for (const auto& tool : connected.tools) {
                    std::string line = first_line(tool.description);
                    rows.push_back({Span::text(tool.name, style::bold()),
                                    Span::text(line.empty() ? " " : " " + line, style::dim())});
                }
                // Keeps the body from being empty when a server connects but lists nothing.
                if (connected.tools.empty())
                    rows.push_back({Span::text("The server has no tools.", style::dim())});
            },
            [&](const Outcome::Failed& failed) {
                rows.push_back({Span::text("✗", style::colored(core::Color::Red)), Span::text(" "),
                                Span::text(view::single_line(failed.message),
                                           style::colored(core::Color::Red))});
            },
            [&](const Outcome::AuthenticationRequired& required) {
                rows.push_back({Span::text("!", style::colored(core::Color::Yellow)),
                                Span::text(" "),
                                Span::text(view::single_line(required.message), style::dim())});
                // The hint has its own row, below the server's message, and names the server so
                // that the command can be copied whole.
                rows.push_back({Span::text(auth_hint(status.name), style::dim())});
            },
        },
        status.outcome.kind);
    for (auto& span : view::rows(rows))
        spans.push_back(std::move(span));
    return spans;
}

core::extension::command::CommandInfo ListServers::info() const {
    return {"mcp", "List the MCP servers and their tools"};
}

// Only leading blanks are skipped; the rest must be an exact, case-sensitive prefix of the name.
// "git" suggests "github", while "Git" or "git " doesn't.
std::vector<core::extension::command::Completion> ListServers::complete(
    const std::string& argument) {
    std::string_view typed = argument;
    // On blank input find_first_not_of gives npos, which is more than remove_prefix may take. The
    // minimum limits it to the length, leaving an empty prefix that matches every server.
    typed.remove_prefix(std::min(typed.find_first_not_of(white_space), typed.size()));
    std::vector<core::extension::command::Completion> suggestions;
    for (const auto& status : statuses_)
        if (status.name.starts_with(typed))
            suggestions.push_back(
                {status.name, fmt::format("{} · {}", kind_text(status), summary(status.outcome))});
    return suggestions;
}

std::unique_ptr<core::extension::command::CommandTask> ListServers::execute(
    const nlohmann::json& arguments, const core::session::Session&) {
    // An argument that isn't a string, such as null, is treated like a blank one and leads to the
    // list.
    std::string name = arguments.is_string() ? trimmed(arguments.get<std::string>()) : "";
    if (name.empty())
        return extension_common::command::once("MCP servers", [statuses = statuses_] {
            return core::extension::command::CommandOutput{{}, render_servers(statuses)};
        });
    // The lambda holds copies of the statuses and the name, so it doesn't depend on this object or
    // on the locals of execute() when the task runs later.
    return extension_common::command::once(
        fmt::format("MCP {}", name), [statuses = statuses_, name] {
            // The whole name has to match here, unlike in complete(), where a prefix is enough.
            for (const auto& status : statuses)
                if (status.name == name)
                    return core::extension::command::CommandOutput{{}, render_server(status)};
            // An unknown name still gives ordinary command output, a red message that points to
            // the list.
            return core::extension::command::CommandOutput{
                {},
                {Span::text(fmt::format("There is no MCP server named `{}`. Run /mcp to list the "
                                        "configured servers.",
                                        name),
                            style::colored(core::Color::Red))}};
        });
}

}  // namespace mcp::commands::servers
