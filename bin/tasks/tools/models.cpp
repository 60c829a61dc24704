#include "bin/tasks/tools/models.hpp"

#include <fmt/format.h>

#include "core/text.hpp"
#include "extensions/common/parameters.hpp"
#include "extensions/common/tool.hpp"

namespace korvel::tasks::tools::models {

namespace {

namespace json = core::json;
namespace view = extension_common::view;
using core::Span;
using core::session::ToolOutcome;
using extension_common::tool::Title;

constexpr char32_t icon = U'◇';

constexpr auto form = json::record<Parameters>(
    "struct Parameters", json::optional("provider", &Parameters::provider, json::text));

core::Result<Parameters> read(const nlohmann::json& arguments) {
    return extension_common::parameters::parse("models", form, arguments);
}

struct Group {
    std::string model;
    std::vector<std::string> variants;
};

std::vector<Group> grouped(const std::vector<std::string>& identifiers) {
    std::vector<Group> groups;
    for (const auto& identifier : identifiers) {
        auto colon = identifier.rfind(':');
        auto model = identifier.substr(0, colon);
        auto found = std::ranges::find(groups, model, &Group::model);
        if (found == groups.end()) found = groups.insert(groups.end(), Group{model, {}});
        if (colon != std::string::npos) found->variants.push_back(identifier.substr(colon + 1));
    }
    return groups;
}

}  // namespace

core::extension::tool::ToolInfo ListModels::info() const {
    return {"models",
            "Lists the model of this conversation, whose parts `task` uses by default, as "
            "`current`, and the models that `task` can use with their variants. Every model is "
            "`[<account>@]<provider>/<model-name>`, whose parts `task` takes as `account`, "
            "`provider`, `model`, and `variant`.",
            {{"type", "object"},
             {"properties",
              {{"provider",
                {{"type", "string"},
                 {"description",
                  "Provider, or `<account>@<provider>`, whose models to list; omit to list "
                  "those of every available account."}}}}},
             {"additionalProperties", false}},
            false};
}

std::unique_ptr<core::extension::tool::ToolTask> ListModels::invoke(const nlohmann::json& arguments,
                                                                    const core::session::Session&) {
    auto parameters = read(arguments);
    auto title = Title::from_text(icon, "List models");
    if (parameters && parameters->provider && !core::text::trim(*parameters->provider).empty())
        title = Title(
            icon, "List",
            {Span::text(fmt::format(" models of {}", view::single_line(*parameters->provider)))});
    auto known = tasks_.current();
    std::optional<std::string> current;
    if (known) current = std::move(*known);
    auto work = [tasks = tasks_, arguments,
                 current = std::move(current)]() -> std::pair<ToolOutcome, view::Details> {
        auto listing = list(tasks, arguments, current);
        if (!listing) return {ToolOutcome::Failure{std::move(listing.error())}, {}};
        return {ToolOutcome::Output{std::move(listing->contents)}, std::move(listing->details)};
    };
    return extension_common::tool::detailed(std::move(title), {}, std::move(work));
}

Answer<ListModels::Listing> ListModels::list(const Tasks& tasks, const nlohmann::json& arguments,
                                             const std::optional<std::string>& current) {
    auto parameters = read(arguments);
    if (!parameters) return std::unexpected(parameters.error().render());
    std::optional<std::string> provider;
    if (parameters->provider) {
        auto trimmed = core::text::trim(*parameters->provider);
        if (!trimmed.empty()) provider = std::string(trimmed);
    }
    auto listed = tasks.models(provider);
    if (!listed) return std::unexpected(std::move(listed.error()));
    auto groups = grouped(listed->models);
    nlohmann::json object = nlohmann::json::object();
    auto models = nlohmann::json::array();
    for (const auto& group : groups)
        models.push_back({{"model", group.model}, {"variants", group.variants}});
    object["models"] = std::move(models);
    if (current) object["current"] = *current;
    if (!listed->errors.empty()) object["errors"] = listed->errors;
    const core::Style dim{.dim = true};
    std::vector<core::Spans> parts;
    if (current)
        parts.push_back(
            {Span::text(view::single_line(*current), core::Style{.color = core::Color::Cyan})});
    parts.push_back({Span::text(view::count(groups.size(), "model", "models"), dim)});
    parts.push_back({Span::text(view::count(listed->models.size(), "variant", "variants"), dim)});
    if (!listed->errors.empty())
        parts.push_back({Span::text(fmt::format("{} failed", listed->errors.size()), dim)});
    Listing listing;
    listing.contents.push_back(core::session::Content::Json{std::move(object)});
    listing.details = {view::joined(std::move(parts)), {}};
    return listing;
}

}  // namespace korvel::tasks::tools::models
