#include "extensions/goals/src/tools/create.hpp"

#include <fmt/format.h>

#include "extensions/common/parameters.hpp"
#include "extensions/common/tool.hpp"
#include "extensions/goals/src/rows.hpp"

namespace goals::tools::create {

namespace {

namespace json = core::json;
namespace view = extension_common::view;
using core::session::ToolOutcome;
using extension_common::tool::Title;

constexpr std::string_view tool_name = "goal_create";
constexpr char32_t icon = U'⊕';

constexpr auto new_goal_form =
    json::record<NewGoal>("struct NewGoal", json::required("title", &NewGoal::title, json::text),
                          json::optional("description", &NewGoal::description, json::text));

constexpr auto form = json::record<Parameters>(
    "struct Parameters", json::required("goals", &Parameters::goals, json::list(new_goal_form)));

core::Style dim() {
    core::Style style;
    style.dim = true;
    return style;
}

// "Create goal ☐ #5 Title", or "Create 3 goals #5–#7", with the ids that the call would take.
Title title(const store::Store& store, const nlohmann::json& arguments) {
    auto parameters = read(arguments);
    if (!parameters || parameters->goals.empty()) return Title::from_text(icon, "Create goals");
    auto first = store.last_id() + 1;
    const auto& goals = parameters->goals;
    if (goals.size() == 1) {
        core::Style gray;
        gray.color = core::Color::Gray;
        return Title(icon, "Create",
                     {core::Span::text(" goal "), core::Span::text("☐", gray),
                      core::Span::text(fmt::format(" #{} ", first), dim()),
                      core::Span::text(view::single_line(goals[0].title))});
    }
    return Title(
        icon, "Create",
        {core::Span::text(fmt::format(" {} goals ", goals.size())),
         core::Span::text(fmt::format("#{}–#{}", first, first + goals.size() - 1), dim())});
}

}  // namespace

core::Result<Parameters> read(const nlohmann::json& arguments) {
    return extension_common::parameters::parse(tool_name, form, arguments);
}

core::extension::tool::ToolInfo Create::info() const {
    nlohmann::json goal = {
        {"type", "object"},
        {"properties",
         {{"title",
           {{"type", "string"}, {"description", "Short, actionable statement of the goal."}}},
          {"description",
           {{"type", "string"}, {"description", "Details, such as acceptance criteria."}}}}},
        {"required", {"title"}},
        {"additionalProperties", false}};
    nlohmann::json parameters = {{"type", "object"},
                                 {"properties",
                                  {{"goals",
                                    {{"type", "array"},
                                     {"minItems", 1},
                                     {"description", "Goals to create, in order."},
                                     {"items", std::move(goal)}}}}},
                                 {"required", {"goals"}},
                                 {"additionalProperties", false}};
    return {std::string(tool_name),
            "Creates a goal for each step of multi-step work at once. Goals start as `pending`.",
            std::move(parameters)};
}

std::unique_ptr<core::extension::tool::ToolTask> Create::invoke(
    const nlohmann::json& arguments, const core::session::Session& session) {
    kept_->sync(session);
    auto header = kept_->with([&](const store::Store& goals) { return title(goals, arguments); });
    return extension_common::tool::detailed(
        std::move(header), {},
        [kept = kept_, arguments]() -> std::pair<ToolOutcome, view::Details> {
            return kept->try_on(std::nullopt, [&](store::Store& goals) {
                auto ids = apply(goals, arguments);
                if (!ids)
                    return std::pair<ToolOutcome, view::Details>{
                        ToolOutcome::Failure{ids.error().render()}, {}};
                auto created = nlohmann::json::array();
                for (auto id : *ids)
                    created.push_back(goals.render_existing(id));
                nlohmann::json result = {{"goals", std::move(created)}};
                return std::pair<ToolOutcome, view::Details>{
                    ToolOutcome::Output{{core::session::Content::Json{std::move(result)}}},
                    {rows::progress(goals), rows::checklist(goals)}};
            });
        });
}

core::Result<std::vector<std::uint64_t>> Create::apply(store::Store& store,
                                                       const nlohmann::json& arguments) {
    auto parameters = TRY(read(arguments));
    if (parameters.goals.empty()) return core::fail("goals cannot be empty");
    std::vector<store::NewGoal> goals;
    goals.reserve(parameters.goals.size());
    for (auto& goal : parameters.goals)
        goals.emplace_back(std::move(goal.title), std::move(goal.description));
    return store.create(goals);
}

}  // namespace goals::tools::create
