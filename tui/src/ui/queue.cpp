#include "tui/src/ui/queue.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "tui/src/ui/block.hpp"

namespace tui::ui::queue {

namespace {

constexpr std::string_view dim = "\033[2m";

std::string_view trimmed(std::string_view text) {
    constexpr std::string_view space = " \t\r\n\f\v";
    auto start = text.find_first_not_of(space);
    if (start == std::string_view::npos) return {};
    auto end = text.find_last_not_of(space);
    return text.substr(start, end - start + 1);
}

std::string row(const bar::Bar& bar, std::string_view prompt) {
    auto text = trimmed(prompt);
    auto end = text.find('\n');
    auto first = text.substr(0, end);
    if (first.ends_with('\r')) first.remove_suffix(1);
    auto line = styled::Styled::fit({{std::string(first), std::string(dim)},
                                     {end == std::string_view::npos ? "" : " …", std::string(dim)}},
                                    bar.text_width());
    return block::row(bar, block::Marker{"↳", std::string(dim)}, line.text());
}

}  // namespace

std::vector<std::string> render(const std::vector<std::string>& prompts, std::size_t width,
                                std::size_t budget) {
    if (prompts.empty() || budget == 0) return {};
    bar::Bar bar{width, 1, 75};
    auto limit = std::min<std::size_t>(budget, 3);
    std::vector<std::string> rows;
    if (limit < prompts.size()) {
        for (std::size_t i = 0; i + 1 < limit; ++i)
            rows.push_back(row(bar, prompts[i]));
        auto more = styled::Styled::fit(
            {{fmt::format("+{} more", prompts.size() - (limit - 1)), std::string(dim)}},
            bar.text_width());
        rows.push_back(block::row(bar, std::nullopt, more.text()));
    } else {
        for (const auto& prompt : prompts)
            rows.push_back(row(bar, prompt));
    }
    return rows;
}

}  // namespace tui::ui::queue
