#include "extensions/goals/src/tools/list.hpp"

#include <fmt/format.h>

#include "extensions/common/parameters.hpp"
#include "extensions/common/tool.hpp"
#include "extensions/goals/src/rows.hpp"

namespace goals::tools::list {

namespace {

namespace json = core::json;
namespace view = extension_common::view;
using core::session::ToolOutcome;

constexpr std::string_view tool_name = "goal_list";
constexpr char32_t icon = U'◎';

constexpr auto form = json::record<Parameters>(
    "struct Parameters", json::optional("goalId", &Parameters::goalId, json::text));

// The header reads the arguments loosely: only a text `goalId` names one goal.
std::string title(const nlohmann::json& arguments) {
    if (arguments.is_object()) {
        auto it = arguments.find("goalId");
        if (it != arguments.end() && it->is_string())
            return fmt::format("Show goal {}", it->get<std::string>());
    }
    return "List goals";
}

}  // namespace

core::extension::tool::ToolInfo List::info() const {
    nlohmann::json parameters = {
        {"type", "object"},
        {"properties",
         {{"goalId",
           {{"type", "string"}, {"description", "Goal to show; omit to list every goal."}}}}},
        {"additionalProperties", false}};
    return {std::string(tool_name), "Lists the goals with their statuses, descriptions, and notes.",
            std::move(parameters)};
}

std::unique_ptr<core::extension::tool::ToolTask> List::invoke(
    const nlohmann::json& arguments, const core::session::Session& session) {
    kept_->sync(session);
    return extension_common::tool::detailed(
        extension_common::tool::Title::from_text(icon, title(arguments)), {},
        [kept = kept_, arguments]() -> std::pair<ToolOutcome, view::Details> {
            auto parameters = extension_common::parameters::parse(tool_name, form, arguments);
            if (!parameters) return {ToolOutcome::Failure{parameters.error().render()}, {}};
            return kept->with(
                [&](const store::Store& goals) -> std::pair<ToolOutcome, view::Details> {
                    nlohmann::json result;
                    if (!parameters->goalId) {
                        result = {{"goals", goals.render_all()}};
                    } else {
                        auto goal = goals.render(*parameters->goalId);
                        if (!goal) return {ToolOutcome::Failure{goal.error().render()}, {}};
                        result = {{"goal", std::move(*goal)}};
                    }
                    return {ToolOutcome::Output{{core::session::Content::Json{std::move(result)}}},
                            {rows::progress(goals), rows::checklist(goals)}};
                });
        });
}

}  // namespace goals::tools::list
