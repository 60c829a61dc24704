#include "bin/interactive/worker/listing.hpp"

#include <algorithm>
#include <string_view>

#include <fmt/format.h>

#include "bin/agent/utf8.hpp"
#include "extensions/common/view.hpp"

namespace korvel::interactive::worker::listing {

namespace {

constexpr std::size_t widest = 28;

std::size_t characters(std::string_view text) {
    return agent::utf8::characters(text).size();
}

std::string first_line(std::string_view text) {
    auto line = text.substr(0, text.find('\n'));
    if (line.ends_with('\r')) line.remove_suffix(1);
    return std::string(line);
}

}  // namespace

core::Spans row(const Listed& tool, std::size_t width) {
    // Padded by characters, as the listing measures names.
    auto name = tool.name;
    name.append(width - std::min(width, characters(name)), ' ');
    auto description = extension_common::view::shorten(
        extension_common::view::single_line(first_line(tool.description)), 60);
    return {
        core::Span::text("  "),
        tool.enabled ? core::Span::text("✓", {.color = core::Color::Green})
                     : core::Span::text("✗", {.color = core::Color::Red}),
        core::Span::text(" "),
        core::Span::text(std::move(name), {.bold = tool.enabled, .dim = !tool.enabled}),
        core::Span::text("  "),
        core::Span::text(std::move(description), {.dim = true}),
    };
}

core::Spans view(const std::vector<Listed>& tools) {
    std::vector<std::pair<std::string, std::vector<const Listed*>>> groups;
    std::size_t width = 0;
    for (const auto& tool : tools) {
        auto label = tool.group.value_or("other");
        auto group = std::find_if(groups.begin(), groups.end(),
                                  [&](const auto& entry) { return entry.first == label; });
        if (group == groups.end()) group = groups.insert(groups.end(), {std::move(label), {}});
        group->second.push_back(&tool);
        width = std::max(width, characters(tool.name));
    }
    width = std::min(width, widest);

    std::vector<extension_common::view::Row> rows;
    for (const auto& [label, members] : groups) {
        if (!rows.empty()) rows.emplace_back();
        auto enabled = std::count_if(members.begin(), members.end(),
                                     [](const auto* tool) { return tool->enabled; });
        rows.push_back({
            core::Span::text(label, {.bold = true}),
            core::Span::text(" · ", {.dim = true}),
            core::Span::text(fmt::format("{}/{} on", enabled, members.size()),
                             {.dim = enabled == 0}),
        });
        for (const auto* tool : members)
            rows.push_back(row(*tool, width));
    }
    auto spans = extension_common::view::rows(rows);
    if (!spans.empty()) spans.erase(spans.begin());
    return spans;
}

}  // namespace korvel::interactive::worker::listing
