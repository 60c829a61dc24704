#include <fmt/format.h>

#include "core/result.hpp"
#include "extensions/browser/src/files.hpp"
#include "extensions/browser/src/keys.hpp"
#include "extensions/browser/src/tools/act.hpp"

namespace browser::tools::act {

namespace {

using nlohmann::json;

Performed fill(page::Page& page, const step::Fill& step, page::Clock::time_point deadline) {
    auto answer = TRY(page.script_until("fill", json::array({step.target, step.text}), deadline));
    // Any other answer: the script set the value itself (dates, colours, ranges and the like).
    if (answer != "insert") return std::nullopt;
    if (!step.text.empty()) {
        TRY_VOID(page.insert(step.text, deadline));
    } else {
        auto remove = TRY(keys::parse("Delete"));
        TRY_VOID(page.press(remove, deadline));
    }
    return std::nullopt;
}

Performed type(page::Page& page, const step::Type& step, page::Clock::time_point deadline) {
    if (step.target) TRY_VOID(page.script_until("focus", json::array({*step.target}), deadline));
    TRY_VOID(page.type_text(step.text, deadline));
    return std::nullopt;
}

Performed press(page::Page& page, const step::Press& step, page::Clock::time_point deadline) {
    auto combo = TRY(keys::parse(step.key));
    if (step.target) TRY_VOID(page.script_until("focus", json::array({*step.target}), deadline));
    TRY_VOID(page.press(combo, deadline));
    return std::nullopt;
}

Performed select(page::Page& page, const step::Select& step, page::Clock::time_point deadline) {
    auto labels =
        TRY(page.script_until("select", json::array({step.target, step.values}), deadline));
    return fmt::format("selected {}", labels.dump());
}

Performed check(page::Page& page, const step::Check& step, page::Clock::time_point deadline) {
    auto state = TRY(page.script_until("checked", json::array({step.target}), deadline));
    if (state.is_boolean() && state.get<bool>() == step.checked) return std::nullopt;
    TRY_VOID(click_once(page, step.target, deadline));
    state = TRY(page.script_until("checked", json::array({step.target}), deadline));
    if (state.is_boolean() && state.get<bool>() == step.checked) return std::nullopt;
    return std::unexpected(fmt::format("{} is still {}checked after clicking it", step.target,
                                       step.checked ? "not " : ""));
}

Performed upload(page::Page& page, const step::Upload& step,
                 const std::optional<std::filesystem::path>& workspace,
                 page::Clock::time_point deadline) {
    if (step.paths.empty()) return std::unexpected(std::string("`paths` names no file"));
    // Only files that resolved inside the workspace ever reach the browser.
    auto files = TRY(files::uploads(workspace, step.paths));
    TRY_VOID(page.script_until("exists", json::array({step.target}), deadline));
    auto input = TRY(page.element_object("fileInput", step.target));
    TRY_VOID(page.call("DOM.setFileInputFiles", {{"files", files}, {"objectId", input}}));
    return std::nullopt;
}

}  // namespace

Performed perform(page::Page& page, const Step& step,
                  const std::optional<std::filesystem::path>& workspace,
                  page::Clock::time_point deadline) {
    return std::visit(
        [&](const auto& kind) -> Performed {
            using Kind = std::decay_t<decltype(kind)>;
            if constexpr (std::is_same_v<Kind, step::Click>) return click(page, kind, deadline);
            if constexpr (std::is_same_v<Kind, step::Fill>) return fill(page, kind, deadline);
            if constexpr (std::is_same_v<Kind, step::Type>) return type(page, kind, deadline);
            if constexpr (std::is_same_v<Kind, step::Press>) return press(page, kind, deadline);
            if constexpr (std::is_same_v<Kind, step::Select>) return select(page, kind, deadline);
            if constexpr (std::is_same_v<Kind, step::Check>) return check(page, kind, deadline);
            if constexpr (std::is_same_v<Kind, step::Hover>) return hover(page, kind, deadline);
            if constexpr (std::is_same_v<Kind, step::Scroll>) return scroll(page, kind, deadline);
            if constexpr (std::is_same_v<Kind, step::Drag>) return drag(page, kind, deadline);
            if constexpr (std::is_same_v<Kind, step::Upload>)
                return upload(page, kind, workspace, deadline);
            if constexpr (std::is_same_v<Kind, step::Dialog>) return dialog(page, kind, deadline);
            if constexpr (std::is_same_v<Kind, step::Wait>) return wait(page, kind, deadline);
        },
        static_cast<const Step::variant&>(step));
}

}  // namespace browser::tools::act
