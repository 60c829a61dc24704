#include "tui/src/ui/transcript/tool.hpp"

#include <chrono>

#include "core/text.hpp"
#include "tui/src/terminal/colour.hpp"
#include "tui/src/text.hpp"
#include "tui/src/ui/block.hpp"
#include "tui/src/ui/view/fit.hpp"

namespace tui::ui::transcript::tool {

namespace {

constexpr std::size_t most_running = 12;
constexpr std::string_view finished = "·";

view::Context context(std::string spinner, view::Sgr sgr = view::text_sgr) {
    return {std::move(spinner), std::move(sgr), std::chrono::system_clock::now()};
}

}  // namespace

std::vector<std::string> rows(const bar::Bar& bar, const core::Spans& spans,
                              const view::Context& context) {
    std::vector<std::string> out;
    bool first = true;
    for (const auto& row : view::rows(spans, context)) {
        if (first)
            out.push_back(block::marked(view::fit::fit(row, bar.text_width() + 2).text()));
        else
            out.push_back(
                block::row(bar, std::nullopt, view::fit::fit(row, bar.text_width()).text()));
        first = false;
    }
    return out;
}

std::vector<std::string> render(const bar::Bar& bar, const app::entry::ToolCall& call) {
    auto out = rows(bar, call.view, context(std::string(finished)));
    if (call.failure) {
        auto line = styled::Styled::fit(
            {{"└ ", "\033[2m"},
             {core::text::escape_controls(*call.failure), terminal::colour::sgr("", 203)}},
            bar.text_width());
        out.push_back(block::row(bar, std::nullopt, line.text()));
    }
    return out;
}

std::vector<std::string> running(const bar::Bar& bar, const core::Spans& spans,
                                 std::string_view spinner) {
    auto out = rows(bar, spans, context(std::string(spinner)));
    if (out.size() > most_running) out.erase(out.begin() + 1, out.end() - (most_running - 1));
    return out;
}

std::vector<std::string> unfinished(const bar::Bar& bar, const core::Spans& spans) {
    auto dimmed = [](const core::Style& style) {
        auto dim = style;
        dim.dim = true;
        return view::text_sgr(dim);
    };
    return rows(bar, spans, context(std::string(finished), dimmed));
}

std::vector<std::string> view(const bar::Bar& bar, const core::Spans& spans) {
    std::vector<std::string> out;
    for (const auto& row : view::rows(spans, context(std::string(finished))))
        out.push_back(block::row(bar, std::nullopt, view::fit::fit(row, bar.text_width()).text()));
    return out;
}

std::string divider(const bar::Bar& bar, std::string_view text) {
    auto length = bar.text_width() + 2;
    std::string head = "── ";
    head += text::truncate(text::printable(text), length >= 6 ? length - 6 : 0);
    head += ' ';
    auto used = text::width(head);
    for (auto i = used; i < length; ++i)
        head += "─";
    return block::marked(styled::Styled(head, "\033[2m").text());
}

}  // namespace tui::ui::transcript::tool
