#include <thread>

#include <fmt/format.h>

#include "core/result.hpp"
#include "extensions/browser/src/tools/act.hpp"

namespace browser::tools::act {

namespace {

using nlohmann::json;
using namespace std::chrono_literals;

constexpr auto poll = 25ms;

json optional_text(const std::optional<std::string>& text) {
    return text ? json(*text) : json(nullptr);
}

// Whether the wait's conditions hold now: the URL under the tab lock, the page's through the
// page script.
std::expected<bool, std::string> holds(page::Page& page, const step::Wait& step,
                                       page::Clock::time_point deadline) {
    if (step.url) {
        bool contained = TRY(page.tab(
            [&](state::Tab& tab) { return tab.url.find(*step.url) != std::string::npos; }));
        if (!contained) return false;
    }
    if (step.text || step.textGone || step.target) {
        json conditions = {{"text", optional_text(step.text)},
                           {"textGone", optional_text(step.textGone)},
                           {"target", optional_text(step.target)}};
        auto answer = TRY(page.script_until("satisfied", json::array({conditions}), deadline));
        return answer == true;
    }
    return true;
}

}  // namespace

Performed dialog(page::Page& page, const step::Dialog& step, page::Clock::time_point deadline) {
    std::optional<state::Dialog> open;
    for (;;) {
        open = TRY(page.dialog());
        if (open) break;
        if (page::Clock::now() >= deadline)
            return std::unexpected(std::string("no dialog is open"));
        if (page.control().cancelled()) return std::unexpected(browser::interrupted());
        std::this_thread::sleep_for(poll);
    }
    json params = {{"accept", step.accept}};
    if (step.text) params["promptText"] = *step.text;
    TRY_VOID(page.call("Page.handleJavaScriptDialog", params));
    return fmt::format("{} the {} dialog {}", step.accept ? "accepted" : "dismissed", open->type,
                       page::debug_string(open->message));
}

Performed wait(page::Page& page, const step::Wait& step, page::Clock::time_point deadline) {
    if (!step.text && !step.textGone && !step.target && !step.url && !step.networkIdle)
        return std::unexpected(
            std::string("a wait needs `text`, `textGone`, `target`, `url`, or `networkIdle`"));
    while (!TRY(holds(page, step, deadline))) {
        if (page::Clock::now() >= deadline)
            return std::unexpected(std::string("the condition did not hold within the timeout"));
        if (page.control().cancelled()) return std::unexpected(browser::interrupted());
        std::this_thread::sleep_for(poll);
    }
    if (step.networkIdle) {
        auto left = std::max<page::Clock::duration>(deadline - page::Clock::now(), {});
        if (!TRY(page.settle(left)))
            return std::unexpected(
                std::string("requests were still running when the timeout passed"));
    }
    return std::nullopt;
}

}  // namespace browser::tools::act
