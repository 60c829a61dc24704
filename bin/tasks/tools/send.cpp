#include "bin/tasks/tools/send.hpp"

#include <fmt/format.h>

#include "bin/tasks/registry.hpp"
#include "bin/tasks/tools/task_id.hpp"
#include "bin/tasks/tools/turn.hpp"
#include "core/text.hpp"
#include "extensions/common/parameters.hpp"

namespace korvel::tasks::tools::send {

namespace {

namespace json = core::json;
namespace view = extension_common::view;
using core::Span;
using extension_common::tool::Title;

constexpr char32_t icon = U'↪';

constexpr auto form = json::record<Parameters>(
    "struct Parameters", json::required("taskId", &Parameters::task_id, json::text),
    json::required("prompt", &Parameters::prompt, json::text),
    json::defaulted("background", &Parameters::background, json::flag));

core::Result<Parameters> read(const nlohmann::json& arguments) {
    return extension_common::parameters::parse("task_send", form, arguments);
}

Title title(const core::Result<Parameters>& parameters, registry::Registry& registry) {
    if (!parameters) return Title::from_text(icon, "Continue a task");
    core::Spans spans{Span::text(fmt::format(" #{}", shown(parameters->task_id))), Span::text(" ")};
    if (auto number = registry.find(parameters->task_id)) {
        std::uint64_t numbers[] = {*number};
        auto snapshots = registry.snapshots(numbers);
        if (!snapshots.empty() && snapshots.back().name) {
            spans.push_back(
                Span::text(*snapshots.back().name, core::Style{.color = core::Color::Magenta}));
            spans.push_back(Span::text(": "));
        }
    }
    spans.push_back(Span::text(view::shorten(view::single_line(parameters->prompt), 80)));
    return Title(icon, "Continue", std::move(spans));
}

}  // namespace

core::extension::tool::ToolInfo Continue::info() const {
    return {"task_send",
            "Continues the conversation of a finished or stopped task, keeping what it has "
            "learned, instead of starting a new one. Returns its final response, or with "
            "`background`, its state right away.",
            {{"type", "object"},
             {"properties",
              {{"taskId", {{"type", "string"}, {"description", "ID returned by `task`."}}},
               {"prompt", {{"type", "string"}, {"description", "Follow-up instructions."}}},
               {"background",
                {{"type", "boolean"},
                 {"default", false},
                 {"description", "Return before the task finishes."}}}}},
             {"required", {"taskId", "prompt"}},
             {"additionalProperties", false}},
            false};
}

std::unique_ptr<core::extension::tool::ToolTask> Continue::invoke(
    const nlohmann::json& arguments, const core::session::Session& session) {
    auto parameters = read(arguments);
    auto shown_title = title(parameters, tasks_.registry());
    turn::Start start = [parameters = std::move(parameters), origin = session.events.size(),
                         floor = seen(session)](
                            const Tasks& tasks) mutable -> Answer<std::pair<std::uint64_t, bool>> {
        if (!parameters) return std::unexpected(parameters.error().render());
        if (core::text::trim(parameters->prompt).empty())
            return std::unexpected(std::string("prompt cannot be empty"));
        auto number = tasks.send(parameters->task_id, std::move(parameters->prompt), origin, floor);
        if (!number) return std::unexpected(std::move(number.error()));
        return std::pair{*number, parameters->background};
    };
    return turn::call(std::move(shown_title), std::move(start), tasks_);
}

}  // namespace korvel::tasks::tools::send
