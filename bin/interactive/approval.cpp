#include "bin/interactive/approval.hpp"

#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "bin/console/prompt/prompt.hpp"
#include "bin/console/prompt/select.hpp"
#include "core/text.hpp"

namespace korvel::interactive::approval {

namespace prompt = console::prompt;
using ::mcp::approvals::Answer;

namespace {

// Characters of an environment value shown before it is cut.
constexpr std::size_t value_shown = 100;

// Text of the entry on one row of the question: control characters are escaped, line feeds and
// tabs too, so that no value can make a row of its own; past `maximum` characters it is cut
// with "…".
std::string row_text(std::string_view text, std::size_t maximum = std::string_view::npos) {
    std::size_t characters = 0;
    std::size_t end = 0;
    for (; end < text.size(); ++end) {
        bool starts = (static_cast<unsigned char>(text[end]) & 0xC0) != 0x80;
        if (starts && characters++ == maximum) break;
    }
    std::string kept;
    for (char c : text.substr(0, end)) {
        if (c == '\n')
            kept += "\\n";
        else if (c == '\t')
            kept += "\\t";
        else
            kept += c;
    }
    std::string shown = core::text::escape_controls(kept);
    if (end < text.size()) shown += "…";
    return shown;
}

// The question: the entry's launch and everything else that its approval covers.
std::string question(const ::mcp::approvals::Request& request) {
    std::string text =
        fmt::format("The workspace {} has the MCP server `{}` in its .mcp.json, which would {}:\n",
                    row_text(request.workspace.string()), row_text(request.server),
                    request.http ? "connect to" : "run");
    text += fmt::format("  {}\n", row_text(request.launch));
    if (request.cwd) text += fmt::format("  in the folder: {}\n", row_text(*request.cwd));
    if (!request.environment.empty()) {
        text += "  with the environment:\n";
        for (const auto& [name, value] : request.environment)
            text += fmt::format("    {}={}\n", row_text(name), row_text(value, value_shown));
    }
    if (!request.headers.empty()) {
        text += "  with the headers (values not shown):\n";
        for (const auto& name : request.headers)
            text += fmt::format("    {}\n", row_text(name));
    }
    if (!request.variables.empty()) {
        std::vector<std::string> names;
        for (const auto& name : request.variables)
            names.push_back(row_text(name));
        text += fmt::format("It reads the environment variables {}.\n", fmt::join(names, ", "));
    }
    return text;
}

}  // namespace

Answer ask(const ::mcp::approvals::Request& request) {
    if (!prompt::is_interactive()) return Answer::NotNow;
    fmt::print(stderr, "{}", question(request));
    const std::vector<prompt::select::Item> items = {
        {"Approve", "start it now and whenever this entry is unchanged"},
        {"Not now", "leave it stopped this time"},
    };
    auto label = fmt::format("Start `{}`?", row_text(request.server));
    auto chosen = prompt::select::Select{label, items, 1, true}.run();
    if (!chosen || !*chosen) return Answer::NotNow;
    return **chosen == 0 ? Answer::Approve : Answer::NotNow;
}

}  // namespace korvel::interactive::approval
