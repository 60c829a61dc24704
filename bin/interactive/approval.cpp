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

Answer ask(const ::mcp::approvals::Request& request) {
    if (!prompt::is_interactive()) return Answer::NotNow;
    std::string text = fmt::format(
        "The workspace {} has the MCP server `{}` in its .mcp.json, which would run:\n  {}\n",
        request.workspace.string(), request.server, request.launch);
    if (!request.variables.empty())
        text += fmt::format("It reads the environment variables {}.\n",
                            fmt::join(request.variables, ", "));
    fmt::print(stderr, "{}", core::text::escape_controls(text));
    const std::vector<prompt::select::Item> items = {
        {"Approve", "start it now and whenever this entry is unchanged"},
        {"Not now", "leave it stopped this time"},
    };
    auto label = core::text::escape_controls(fmt::format("Start `{}`?", request.server));
    auto chosen = prompt::select::Select{label, items, 1}.run();
    if (!chosen || !*chosen) return Answer::NotNow;
    return **chosen == 0 ? Answer::Approve : Answer::NotNow;
}

}  // namespace korvel::interactive::approval
