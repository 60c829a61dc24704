/*
 * Settles which model and tools a new task gets, without starting it. `Selection::make` trims and
 * checks the parts a call chose. `Tasks::prepare` fills the gaps from the conversation's current
 * model, has the runner resolve the result, and narrows the offered tools by the disabled names,
 * the read-only list and the depth. The Spec it returns is what `Tasks::spawn` takes; the first
 * failing check ends the work with its error.
 */
#include "bin/tasks/selection.hpp"

#include <algorithm>
#include <array>
#include <string_view>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/text.hpp"

namespace korvel::tasks {

namespace {

using namespace std::string_view_literals;

// A read-only task keeps a tool only if its name is listed here, so a tool missing from the list
// is withheld.
constexpr std::array read_only_tools{
    "task"sv,
    "skill"sv,
    "models"sv,
    "exec_js"sv,
    "fs_read"sv,
    "fs_glob"sv,
    "fs_grep"sv,
    "pdf_info"sv,
    "pdf_read"sv,
    "goal_list"sv,
    "task_send"sv,
    "task_stop"sv,
    "task_wait"sv,
    "pdf_search"sv,
    "pdf_render"sv,
    "goal_create"sv,
    "goal_update"sv,
    "task_status"sv,
    "fs_read_image"sv,
    "mcp_read_resource"sv,
    "mcp_list_resources"sv,
    "mcp_list_resource_templates"sv,
};

// These are left out of the tool set of a task that is started from depth 2 or deeper.
constexpr std::array task_tools{"task"sv,      "task_send"sv, "task_status"sv,
                                "task_stop"sv, "task_wait"sv, "models"sv};

// The conversations whose tasks get no task tools, since those would sit too deep to have them.
constexpr std::uint64_t deepest_starting_task_tools = 2;

// The trimmed part, or the error for its name.
Answer<std::optional<std::string>> part(std::string_view name, std::optional<std::string> value,
                                        std::string_view refused) {
    // An absent part stays absent and is later filled from the conversation; a part that is given
    // but blank is an error.
    if (!value) return std::nullopt;
    auto trimmed = std::string(core::text::trim(*value));
    if (trimmed.empty()) return std::unexpected(fmt::format("{} cannot be empty", name));
    // The refused characters are separators of the identifier. Letting one through would make the
    // composed text split at another place.
    if (auto at = trimmed.find_first_of(refused); at != std::string::npos)
        return std::unexpected(fmt::format("{} cannot contain `{}`", name, trimmed[at]));
    return trimmed;
}

// The parts of "account@provider/model:variant"; the account is absent when there is no "@".
struct Identifier {
    std::optional<std::string> account;
    std::string provider;
    std::string model;
    std::string variant;
};

std::optional<Identifier> split(std::string_view identifier) {
    // The first slash and the last colon are the borders, so the model itself may contain both.
    // "a@p/org/m:x:high" gives account "a", provider "p", model "org/m:x" and variant "high".
    auto slash = identifier.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    auto colon = identifier.rfind(':');
    // A colon before the slash is refused; the length of the model, computed below, would
    // otherwise wrap around.
    if (colon == std::string_view::npos || colon < slash) return std::nullopt;
    Identifier parts;
    auto provider = identifier.substr(0, slash);
    if (auto at = provider.find('@'); at != std::string_view::npos) {
        parts.account = std::string(provider.substr(0, at));
        provider.remove_prefix(at + 1);
    }
    parts.provider = std::string(provider);
    parts.model = std::string(identifier.substr(slash + 1, colon - slash - 1));
    parts.variant = std::string(identifier.substr(colon + 1));
    return parts;
}

bool among(std::span<const std::string_view> names, std::string_view name) {
    return std::ranges::find(names, name) != names.end();
}

}  // namespace

Answer<Selection> Selection::make(std::optional<std::string> account,
                                  std::optional<std::string> provider,
                                  std::optional<std::string> model,
                                  std::optional<std::string> variant) {
    Selection selection;
    // The parts are checked in a fixed order, so with several bad ones the account is reported
    // first, then the provider, the model and the variant.
    auto checked = part("account", std::move(account), "@/");
    if (!checked) return std::unexpected(std::move(checked.error()));
    selection.account = std::move(*checked);
    checked = part("provider", std::move(provider), "@/");
    if (!checked) return std::unexpected(std::move(checked.error()));
    selection.provider = std::move(*checked);
    checked = part("model", std::move(model), "");
    if (!checked) return std::unexpected(std::move(checked.error()));
    selection.model = std::move(*checked);
    checked = part("variant", std::move(variant), ":");
    if (!checked) return std::unexpected(std::move(checked.error()));
    selection.variant = std::move(*checked);
    return selection;
}

bool read_only(std::string_view tool) {
    return among(read_only_tools, tool);
}

Answer<Spec> Tasks::prepare(const Selection& selection, std::span<const std::string> disabled,
                            bool read_only_task) const {
    auto known = this->current();
    if (!known) return std::unexpected(std::move(known.error()));
    const auto& current = *known;
    std::string model = current;
    // With nothing chosen, the current model is passed on as it stands, and neither a runner nor a
    // readable identifier is needed here.
    if (!selection.empty()) {
        if (!runner()) return std::unexpected(std::string("this conversation cannot start tasks"));
        auto parts = split(current);
        if (!parts)
            return std::unexpected(fmt::format("invalid model `{}` of this conversation", current));
        auto provider = selection.provider.value_or(parts->provider);
        std::optional<std::string> account;
        // Naming the provider as the account means no account, and the conversation's own account
        // carries over only to the same provider. From "a@p/m:v", provider "q" gives "q/m:v",
        // variant "w" gives "a@p/m:w" and account "p" gives "p/m:v".
        if (selection.account)
            account = *selection.account == provider ? std::nullopt : selection.account;
        else if (provider == parts->provider)
            account = parts->account;
        auto name = selection.model.value_or(parts->model);
        auto variant = selection.variant.value_or(parts->variant);
        auto identifier = account ? fmt::format("{}@{}/{}:{}", *account, provider, name, variant)
                                  : fmt::format("{}/{}:{}", provider, name, variant);
        // The task uses the runner's answer, which may differ from the text composed here.
        auto resolved = runner()->resolve(identifier);
        if (!resolved) return std::unexpected(std::move(resolved.error()));
        model = std::move(*resolved);
    }
    auto offered = this->offered();
    // Disabled names are checked against the full offer, before the filters below. Disabling a
    // tool that a read-only task would lose anyway is therefore no error.
    if (auto checked = access::check(disabled, offered); !checked)
        return std::unexpected(std::move(checked.error()));
    std::vector<std::string> tools;
    for (auto& name : offered) {
        if (std::ranges::find(disabled, name) != disabled.end()) continue;
        if (read_only_task && !read_only(name)) continue;
        // The depth is that of the starting conversation: at depth 1 its tasks keep these tools,
        // at depth 2 they do not.
        if (depth() >= deepest_starting_task_tools && among(task_tools, name)) continue;
        // Moving the name out is fine because `offered` is a copy made for this call.
        tools.push_back(std::move(name));
    }
    return Spec{std::move(model), std::move(tools), read_only_task};
}

}  // namespace korvel::tasks

namespace korvel::tasks::access {

Answer<void> check(std::span<const std::string> disabled, std::span<const std::string> offered) {
    // Names must match exactly, and an empty list passes.
    for (const auto& name : disabled)
        if (std::ranges::find(offered, name) == offered.end())
            return std::unexpected(fmt::format("unknown tool `{}`; available tools: {}", name,
                                               fmt::join(offered, ", ")));
    return {};
}

}  // namespace korvel::tasks::access
