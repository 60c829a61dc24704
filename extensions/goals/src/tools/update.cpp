#include "extensions/goals/src/tools/update.hpp"

#include <fmt/format.h>

#include "extensions/common/parameters.hpp"
#include "extensions/common/tool.hpp"
#include "extensions/goals/src/rows.hpp"

namespace goals::tools::update {

namespace {

namespace json = core::json;
namespace view = extension_common::view;
using core::session::ToolOutcome;
using extension_common::tool::Title;
using store::Status;

constexpr std::string_view tool_name = "goal_update";

constexpr auto form = json::record<Parameters>(
    "struct Parameters", json::required("goalId", &Parameters::goalId, json::text),
    json::optional("status", &Parameters::status, store::status_form),
    json::optional("title", &Parameters::title, json::text),
    json::optional("description", &Parameters::description, json::text),
    json::optional("note", &Parameters::note, json::text));

Title title(const core::Result<Parameters>& parameters) {
    if (!parameters) return Title::from_text(U'⊙', "Update a goal");
    const auto& id = parameters->goalId;
    auto status = parameters->status;
    auto icon = status == Status::Completed ? U'✓' : U'⊙';
    if (!status) return Title::from_text(icon, fmt::format("Update goal {}", id));
    if (*status == Status::Working)
        return Title::from_text(icon, fmt::format("Work on goal {}", id));
    return Title::from_text(icon, fmt::format("Mark goal {} {}", id, store::text(*status)));
}

}  // namespace

core::Result<Parameters> read(const nlohmann::json& arguments) {
    return extension_common::parameters::parse(tool_name, form, arguments);
}

core::extension::tool::ToolInfo Update::info() const {
    auto names = nlohmann::json::array();
    for (auto status : store::statuses)
        names.push_back(store::text(status));
    auto text = [](std::string_view description) {
        return nlohmann::json{{"type", "string"}, {"description", description}};
    };
    nlohmann::json status = text("New status.");
    status["enum"] = std::move(names);
    nlohmann::json parameters = {
        {"type", "object"},
        {"properties",
         {{"goalId", text("Goal to update.")},
          {"status", std::move(status)},
          {"title", text("New title.")},
          {"description", text("New description; an empty one removes it.")},
          {"note", text("Note to add, such as a blocker or an outcome.")}}},
        {"required", {"goalId"}},
        {"additionalProperties", false}};
    return {std::string(tool_name),
            "Changes the status, title, or description of a goal, or notes an outcome. Mark a goal "
            "`in_progress` when you start it, `working` while you work on it, which one goal is at "
            "a time, and `completed` as soon as it is done. `blocked` needs a `note`.",
            std::move(parameters)};
}

std::unique_ptr<core::extension::tool::ToolTask> Update::invoke(
    const nlohmann::json& arguments, const core::session::Session& session) {
    auto parameters = read(arguments);
    auto header = title(parameters);
    kept_->sync(session);
    std::optional<Status> previous;
    std::optional<std::string> named;
    view::Details details;
    if (parameters) {
        named = parameters->goalId;
        kept_->with([&](const store::Store& goals) {
            if (auto found = goals.find(parameters->goalId)) previous = (*found)->status;
        });
        if (previous && parameters->status)
            details.spans = rows::transition(previous, *parameters->status);
    }
    return extension_common::tool::detailed(
        std::move(header), std::move(details),
        [kept = kept_, arguments, previous,
         named = std::move(named)]() -> std::pair<ToolOutcome, view::Details> {
            return kept->try_on(named, [&](store::Store& goals) {
                auto done = execute(goals, arguments);
                if (!done)
                    return std::pair<ToolOutcome, view::Details>{
                        ToolOutcome::Failure{done.error().render()}, {}};
                auto& [id, result] = *done;
                return std::pair<ToolOutcome, view::Details>{
                    ToolOutcome::Output{{core::session::Content::Json{std::move(result)}}},
                    changed(goals, id, previous)};
            });
        });
}

core::Result<std::uint64_t> Update::apply(store::Store& store, const nlohmann::json& arguments) {
    auto parameters = TRY(read(arguments));
    return store.update(parameters.goalId,
                        {parameters.status, std::move(parameters.title),
                         std::move(parameters.description), std::move(parameters.note)});
}

core::Result<std::pair<std::uint64_t, nlohmann::json>> Update::execute(
    store::Store& store, const nlohmann::json& arguments) {
    auto id = TRY(apply(store, arguments));
    return std::pair{id, nlohmann::json{{"goal", store.render_existing(id)}}};
}

view::Details changed(const store::Store& store, std::uint64_t id,
                      std::optional<store::Status> previous) {
    return {rows::transition(previous, store.goal(id).status), rows::checklist(store)};
}

}  // namespace goals::tools::update
