#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "extensions/browser/src/tools/act.hpp"
#include "extensions/common/view.hpp"

namespace browser::tools::act {

namespace {

using nlohmann::json;

// The rows shown unless a later step failed.
constexpr std::size_t shown_steps = 8;

json member(const json& step, std::string_view key) {
    if (!step.is_object()) return nullptr;
    auto found = step.find(key);
    return found == step.end() ? json(nullptr) : *found;
}

std::string target_part(const json& value) {
    if (value.is_string()) return title_part(value.get_ref<const std::string&>());
    if (value.is_object())
        return fmt::format("({}, {})", value.value("x", json()).dump(),
                           value.value("y", json()).dump());
    return {};
}

std::string quoted_part(const json& value) {
    if (!value.is_string()) return {};
    return page::debug_string(title_part(value.get_ref<const std::string&>()));
}

// Compact JSON of a present member.
std::string dumped(const json& value) {
    return value.is_null() ? std::string() : value.dump();
}

std::string string_or(const json& value, std::string_view fallback) {
    return value.is_string() ? value.get<std::string>() : std::string(fallback);
}

}  // namespace

std::string describe(const json& step) {
    auto action = member(step, "action");
    std::string name = action.is_string() ? action.get<std::string>() : "?";
    auto target = target_part(member(step, "target"));
    std::vector<std::string> parts;
    if (name == "fill" || name == "type") {
        parts = {target, quoted_part(member(step, "text"))};
    } else if (name == "press") {
        parts = {string_or(member(step, "key"), ""), target};
    } else if (name == "select") {
        parts = {target, dumped(member(step, "values"))};
    } else if (name == "drag") {
        parts = {target, "→", target_part(member(step, "to"))};
    } else if (name == "dialog") {
        parts = {member(step, "accept") == true ? "accept" : "dismiss"};
    } else if (name == "scroll") {
        parts = {string_or(member(step, "direction"), "down"), target};
    } else if (name == "upload") {
        parts = {target, dumped(member(step, "paths"))};
    } else if (name == "wait") {
        for (std::string_view key : {"text", "textGone", "target", "url"}) {
            auto value = member(step, key);
            if (value.is_string()) parts.push_back(fmt::format("{} {}", key, quoted_part(value)));
        }
        if (member(step, "networkIdle") == true) parts.emplace_back("networkIdle");
    } else {
        parts = {target};
    }
    std::erase_if(parts, [](const std::string& part) { return part.empty(); });
    return view::single_line(fmt::format("{} {}", name, fmt::join(parts, " ")));
}

std::vector<view::Row> step_rows(std::span<const json> steps, std::optional<std::size_t> failed) {
    std::size_t wanted = shown_steps;
    if (failed && *failed >= shown_steps) wanted = *failed + 1;
    std::size_t shown = std::min(wanted, steps.size());
    core::Style dim;
    dim.dim = true;
    core::Style red;
    red.color = core::Color::Red;
    std::vector<view::Row> rows;
    for (std::size_t i = 0; i < shown; ++i) {
        auto text = fmt::format("{} {}", i + 1, describe(steps[i]));
        if (failed == i)
            rows.push_back({core::Span::text(fmt::format("{} ✗", text), red)});
        else
            rows.push_back({core::Span::text(text, dim)});
    }
    if (shown < steps.size())
        rows.push_back({core::Span::text(
            fmt::format("… {}", view::count(steps.size() - shown, "more step", "more steps")),
            dim)});
    return rows;
}

}  // namespace browser::tools::act
