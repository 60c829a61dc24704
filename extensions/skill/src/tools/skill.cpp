#include "extensions/skill/src/tools/skill.hpp"

#include <fmt/format.h>

#include "core/json/read.hpp"
#include "core/text.hpp"
#include "extensions/common/parameters.hpp"
#include "extensions/common/tool.hpp"
#include "extensions/common/view.hpp"
#include "extensions/skill/src/file.hpp"
#include "extensions/skill/src/frontmatter.hpp"

namespace skill::tools::skill {

namespace {

namespace json = core::json;
namespace view = extension_common::view;
using core::session::ToolOutcome;
using extension_common::tool::Title;

constexpr std::string_view tool_name = "skill";
constexpr char32_t icon = U'✦';
constexpr std::size_t description_in_title = 80;

constexpr auto form = json::record<Parameters>(
    "struct Parameters",
    json::required("name", &Parameters::name, extension_common::parameters::system_text));

core::Style style(bool bold, bool dim, std::optional<core::Color> color = std::nullopt) {
    core::Style style;
    style.bold = bold;
    style.dim = dim;
    style.color = color;
    return style;
}

Title title(const catalog::Catalog& catalog, const nlohmann::json& arguments) {
    auto parameters = extension_common::parameters::parse(tool_name, form, arguments);
    if (!parameters) return Title::from_text(icon, "Load a skill");
    core::Spans spans = {
        core::Span::text(" "),
        core::Span::text(view::single_line(parameters->name),
                         style(true, false, core::Color::Magenta)),
    };
    if (const auto* skill = catalog.get(parameters->name)) {
        auto description =
            view::shorten(view::single_line(skill->description), description_in_title);
        spans.push_back(core::Span::text(" " + description, style(false, true)));
    }
    return Title(icon, "Load", std::move(spans));
}

std::string names(const catalog::Catalog& catalog) {
    std::string joined;
    for (const auto& skill : catalog.skills()) {
        if (!joined.empty()) joined += ", ";
        joined += skill.name;
    }
    return joined;
}

std::string resource_list(const Resources& listed) {
    if (listed.files.empty()) return {};
    std::string text = "\n\n<skill_resources>\n";
    for (const auto& file : listed.files)
        text += fmt::format("  <file>{}</file>\n", escape(file));
    if (listed.cut)
        text += fmt::format("  <!-- Only the first {} files are listed. -->\n", max_resources);
    return text + "</skill_resources>";
}

}  // namespace

std::string escape(std::string_view text) {
    std::string escaped;
    escaped.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&':
                escaped += "&amp;";
                break;
            case '<':
                escaped += "&lt;";
                break;
            case '>':
                escaped += "&gt;";
                break;
            case '"':
                escaped += "&quot;";
                break;
            default:
                escaped += c;
        }
    }
    return escaped;
}

core::extension::tool::ToolInfo Skill::info() const {
    std::string description =
        "Loads the full instructions of a skill below whose description matches the task, which "
        "you should follow.\n\n<available_skills>\n";
    auto choices = nlohmann::json::array();
    for (const auto& skill : catalog_->skills()) {
        description += fmt::format(
            "  <skill>\n    <name>{}</name>\n    <description>{}</description>\n  </skill>\n",
            escape(skill.name), escape(skill.description));
        choices.push_back(skill.name);
    }
    description += "</available_skills>";
    nlohmann::json schema = {
        {"type", "object"},
        {"properties",
         {{"name",
           {{"type", "string"},
            {"enum", std::move(choices)},
            {"description", "Name of the skill to load."}}}}},
        {"required", {"name"}},
        {"additionalProperties", false},
    };
    return {std::string(tool_name), std::move(description), std::move(schema), true};
}

std::unique_ptr<core::extension::tool::ToolTask> Skill::invoke(const nlohmann::json& arguments,
                                                               const core::session::Session&) {
    return extension_common::tool::detailed(
        title(*catalog_, arguments), {},
        [catalog = catalog_, arguments]() -> std::pair<ToolOutcome, view::Details> {
            auto parameters = extension_common::parameters::parse(tool_name, form, arguments);
            if (!parameters) return {ToolOutcome::Failure{parameters.error().message()}, {}};
            auto loaded = execute(*catalog, parameters->name);
            if (!loaded) return {ToolOutcome::Failure{std::move(loaded).error()}, {}};
            return {ToolOutcome::Output{{core::session::Content::Text{std::move(*loaded)}}}, {}};
        });
}

std::expected<std::string, std::string> Skill::execute(const catalog::Catalog& catalog,
                                                       std::string_view name) {
    const auto* skill = catalog.get(name);
    if (!skill)
        return std::unexpected(
            fmt::format("skill `{}` was not found; available skills: {}", name, names(catalog)));
    auto contents = file::read(skill->path);
    if (!contents)
        return std::unexpected(
            fmt::format("cannot read `{}`: {}", file::display(skill->path), contents.error()));
    // The front matter may be gone since discovery: the whole text is the body then.
    auto parts = frontmatter::split(*contents);
    std::string body = parts ? std::move(parts->body) : std::string(core::text::trim(*contents));
    auto folder = skill->directory();

    std::string text =
        fmt::format("<skill_content name=\"{}\">\n{}\n\n", escape(skill->name), body);
    if (skill->compatibility) text += fmt::format("Compatibility: {}\n", *skill->compatibility);
    text += fmt::format(
        "Skill directory: {}\nRelative paths in this skill are relative to the skill directory.",
        file::display(folder));
    text += resource_list(resources(folder));
    return text + "\n</skill_content>";
}

}  // namespace skill::tools::skill
