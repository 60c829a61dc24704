#include "bin/tasks/tools/spawn.hpp"

#include <fmt/format.h>

#include "bin/tasks/selection.hpp"
#include "bin/tasks/tools/turn.hpp"
#include "core/text.hpp"
#include "extensions/common/parameters.hpp"

namespace korvel::tasks::tools::spawn {

namespace {

namespace json = core::json;
namespace view = extension_common::view;
using core::Span;
using extension_common::tool::Title;

constexpr char32_t icon = U'◈';
constexpr std::size_t longest_name = 40;

constexpr auto form = json::record<Parameters>(
    "struct Parameters", json::required("prompt", &Parameters::prompt, json::text),
    json::optional("name", &Parameters::name, json::text),
    json::optional("account", &Parameters::account, json::text),
    json::optional("provider", &Parameters::provider, json::text),
    json::optional("model", &Parameters::model, json::text),
    json::optional("variant", &Parameters::variant, json::text),
    json::defaulted("disabledTools", &Parameters::disabled_tools, json::list(json::text)),
    json::defaulted("readOnly", &Parameters::read_only, json::flag),
    json::defaulted("background", &Parameters::background, json::flag));

core::Result<Parameters> read(const nlohmann::json& arguments) {
    return extension_common::parameters::parse("task", form, arguments);
}

// The given parts on one line, "{account}@{provider}/{model}:{variant}" without absent ones.
std::string chosen(const Parameters& parameters) {
    auto line = [](const std::optional<std::string>& part) {
        return part ? view::single_line(*part) : std::string();
    };
    std::string text;
    if (auto account = line(parameters.account); !account.empty()) text += account + "@";
    if (auto provider = line(parameters.provider); !provider.empty()) text += provider + "/";
    text += line(parameters.model);
    if (auto variant = line(parameters.variant); !variant.empty()) text += ":" + variant;
    return text;
}

Title title(const nlohmann::json& arguments, const Answer<Checked>& checked) {
    auto parameters = read(arguments);
    if (!parameters) return Title::from_text(icon, "Delegate a task");
    core::Spans spans{Span::text(" ")};
    if (parameters->name) {
        if (auto name = view::single_line(*parameters->name); !name.empty()) {
            spans.push_back(Span::text(view::shorten(name, longest_name),
                                       core::Style{.color = core::Color::Magenta}));
            spans.push_back(Span::text(": "));
        }
    }
    if (auto model = chosen(*parameters); !model.empty()) {
        spans.push_back(Span::text(checked ? view::single_line(checked->spec.model) : model,
                                   core::Style{.color = core::Color::Cyan}));
        spans.push_back(Span::text(" "));
    }
    if (parameters->read_only) spans.push_back(Span::text("read-only ", core::Style{.dim = true}));
    spans.push_back(Span::text(view::shorten(view::single_line(parameters->prompt), 80)));
    return Title(icon, "Delegate", std::move(spans));
}

}  // namespace

Answer<Checked> check(const Tasks& tasks, const nlohmann::json& arguments,
                      const core::session::Session& session) {
    auto parameters = read(arguments);
    if (!parameters) return std::unexpected(parameters.error().render());
    if (core::text::trim(parameters->prompt).empty())
        return std::unexpected(std::string("prompt cannot be empty"));
    std::optional<std::string> name;
    if (parameters->name) {
        name = view::single_line(*parameters->name);
        if (name->empty()) return std::unexpected(std::string("name cannot be empty"));
        if (view::shorten(*name, longest_name) != *name)
            return std::unexpected(
                fmt::format("name cannot be longer than {} characters", longest_name));
    }
    auto selection = Selection::make(parameters->account, parameters->provider, parameters->model,
                                     parameters->variant);
    if (!selection) return std::unexpected(std::move(selection.error()));
    auto spec = tasks.prepare(*selection, parameters->disabled_tools, parameters->read_only);
    if (!spec) return std::unexpected(std::move(spec.error()));
    return Checked{std::move(parameters->prompt), std::move(name),       std::move(*spec),
                   parameters->background,        session.events.size(), seen(session)};
}

core::extension::tool::ToolInfo Spawn::info() const {
    auto text = [](std::string_view description) {
        return nlohmann::json{{"type", "string"}, {"description", description}};
    };
    nlohmann::json name = text("Short name that tells the task apart, such as `explore-tests`.");
    name["maxLength"] = longest_name;
    nlohmann::json properties = {
        {"prompt", text("Complete instructions of the task.")},
        {"name", std::move(name)},
        {"account",
         text("Account of the provider, or the provider for its default account; defaults to "
              "the account of this conversation when the provider is the same, and to the "
              "default account otherwise.")},
        {"provider", text("Provider of the model; defaults to the provider of this conversation.")},
        {"model", text("Name of the model without its variant; defaults to the model of this "
                       "conversation.")},
        {"variant", text("Variant of the model; defaults to the variant of this conversation.")},
        {"disabledTools",
         {{"type", "array"},
          {"items", {{"type", "string"}}},
          {"description", "Names of your tools that it may not use."}}},
        {"readOnly",
         {{"type", "boolean"},
          {"default", false},
          {"description",
           "Only give it tools that cannot change files, run commands, or write anything."}}},
        {"background",
         {{"type", "boolean"},
          {"default", false},
          {"description", "Return the task's ID before it finishes."}}},
    };
    return {"task",
            "Delegates work to a task, a conversation that has your tools without "
            "`disabledTools` and only sees the prompt, so include all the context it needs. "
            "Returns its final response, or with `background`, its ID right away, so that "
            "independent tasks run in parallel. Continue it with `task_send`.",
            {{"type", "object"},
             {"additionalProperties", false},
             {"required", {"prompt"}},
             {"properties", std::move(properties)}},
            false};
}

std::unique_ptr<core::extension::tool::ToolTask> Spawn::invoke(
    const nlohmann::json& arguments, const core::session::Session& session) {
    auto checked = check(tasks_, arguments, session);
    auto shown = title(arguments, checked);
    turn::Start start = [checked = std::move(checked)](
                            const Tasks& tasks) mutable -> Answer<std::pair<std::uint64_t, bool>> {
        if (!checked) return std::unexpected(std::move(checked.error()));
        auto number = tasks.spawn(std::move(checked->name), std::move(checked->spec),
                                  std::move(checked->prompt), checked->origin, checked->floor);
        if (!number) return std::unexpected(std::move(number.error()));
        return std::pair{*number, checked->background};
    };
    return turn::call(std::move(shown), std::move(start), tasks_);
}

}  // namespace korvel::tasks::tools::spawn
