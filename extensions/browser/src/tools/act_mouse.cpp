#include <algorithm>
#include <array>

#include "core/result.hpp"
#include "extensions/browser/src/keys.hpp"
#include "extensions/browser/src/tools/act.hpp"

namespace browser::tools::act {

namespace {

constexpr std::array<std::string_view, 3> button_names = {"left", "right", "middle"};

// The viewport point of a target; the hit test also wants the element enabled and on top.
std::expected<page::Point, std::string> point_of(page::Page& page, const nlohmann::json& target,
                                                 bool hit_test, page::Clock::time_point deadline) {
    auto parsed = TRY(page::Target::parse(target));
    return page.point(parsed, hit_test, deadline);
}

// The moves, press and release of a drag that has begun at `start`.
std::expected<void, std::string> drag_to(page::Page& page, page::Point start,
                                         const page::Target& to, page::Clock::time_point deadline) {
    TRY_VOID(page.mouse("mouseMoved", start.x, start.y, "none", 0, 0, deadline));
    TRY_VOID(page.mouse("mousePressed", start.x, start.y, "left", 1, 0, deadline));
    auto end = TRY(page.point(to, false, deadline));
    for (int i = 1; i <= 5; ++i) {
        double x = start.x + (end.x - start.x) * i / 5;
        double y = start.y + (end.y - start.y) * i / 5;
        TRY_VOID(page.mouse("mouseMoved", x, y, "left", 0, 0, deadline));
    }
    auto data =
        TRY(page.tab([](state::Tab& tab) { return std::exchange(tab.drag, std::nullopt); }));
    if (data) {
        for (std::string_view type : {"dragEnter", "dragOver", "drop"})
            TRY_VOID(page.call("Input.dispatchDragEvent",
                               {{"type", type}, {"x", end.x}, {"y", end.y}, {"data", *data}}));
    }
    return page.mouse("mouseReleased", end.x, end.y, "left", 1, 0, deadline);
}

}  // namespace

Performed click(page::Page& page, const step::Click& step, page::Clock::time_point deadline) {
    auto at = TRY(point_of(page, step.target, true, deadline));
    auto mask = TRY(keys::mask(step.modifiers));
    auto button = button_names[static_cast<std::size_t>(step.button)];
    TRY_VOID(page.mouse("mouseMoved", at.x, at.y, "none", 0, mask, deadline));
    auto clicks = std::clamp<std::uint32_t>(step.count, 1, 3);
    for (std::uint32_t i = 1; i <= clicks; ++i) {
        TRY_VOID(page.mouse("mousePressed", at.x, at.y, button, i, mask, deadline));
        TRY_VOID(page.mouse("mouseReleased", at.x, at.y, button, i, mask, deadline));
    }
    return std::nullopt;
}

std::expected<void, std::string> click_once(page::Page& page, std::string_view target,
                                            page::Clock::time_point deadline) {
    auto at = TRY(point_of(page, nlohmann::json(target), true, deadline));
    TRY_VOID(page.mouse("mouseMoved", at.x, at.y, "none", 0, 0, deadline));
    TRY_VOID(page.mouse("mousePressed", at.x, at.y, "left", 1, 0, deadline));
    return page.mouse("mouseReleased", at.x, at.y, "left", 1, 0, deadline);
}

Performed hover(page::Page& page, const step::Hover& step, page::Clock::time_point deadline) {
    auto at = TRY(point_of(page, step.target, false, deadline));
    TRY_VOID(page.mouse("mouseMoved", at.x, at.y, "none", 0, 0, deadline));
    return std::nullopt;
}

Performed scroll(page::Page& page, const step::Scroll& step, page::Clock::time_point deadline) {
    auto size = page.viewport();
    page::Point at{size.width / 2, size.height / 2};
    if (step.target) at = TRY(point_of(page, *step.target, false, deadline));
    bool vertical = step.direction == Direction::Down || step.direction == Direction::Up;
    double amount = step.distance.value_or(0.8 * (vertical ? size.height : size.width));
    double dx = 0;
    double dy = 0;
    switch (step.direction) {
        case Direction::Down:
            dy = amount;
            break;
        case Direction::Up:
            dy = -amount;
            break;
        case Direction::Left:
            dx = -amount;
            break;
        case Direction::Right:
            dx = amount;
            break;
    }
    TRY_VOID(page.wheel(at.x, at.y, dx, dy, deadline));
    return std::nullopt;
}

Performed drag(page::Page& page, const step::Drag& step, page::Clock::time_point deadline) {
    auto from = TRY(page::Target::parse(step.target));
    auto to = TRY(page::Target::parse(step.to));
    auto start = TRY(page.point(from, true, deadline));
    TRY_VOID(page.call("Input.setInterceptDrags", {{"enabled", true}}));
    TRY_VOID(page.tab([](state::Tab& tab) { tab.drag.reset(); }));
    auto dragged = drag_to(page, start, to, deadline);
    // Left on, interception would swallow the page's later drags.
    (void)page.call("Input.setInterceptDrags", {{"enabled", false}});
    if (!dragged) return std::unexpected(std::move(dragged).error());
    return std::nullopt;
}

}  // namespace browser::tools::act
