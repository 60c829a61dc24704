#include "tui/src/ui/transcript/response.hpp"

#include "tui/src/text.hpp"
#include "tui/src/ui/block.hpp"

namespace tui::ui::transcript::response {

std::vector<std::string> lines(std::string_view bytes) {
    std::string decoded;
    for (std::size_t i = 0; i < bytes.size();) {
        auto c = text::decode(bytes, i);
        if (c.code == 0xFFFD)
            text::append(decoded, c.code);
        else
            decoded += bytes.substr(i, c.length);
        i += c.length;
    }
    std::vector<std::string> out;
    std::string_view rest = decoded;
    while (!rest.empty()) {
        auto end = rest.find('\n');
        out.emplace_back(rest.substr(0, end));
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    return out;
}

std::vector<std::string> markdown(markdown::Renderer& renderer, std::string_view text) {
    auto bytes = renderer.push(text);
    bytes += renderer.finish();
    auto out = lines(bytes);
    if (out.empty()) out.emplace_back();
    return out;
}

std::unique_ptr<markdown::AnsiRenderer> renderer(const bar::Bar& bar) {
    return std::make_unique<markdown::AnsiRenderer>(bar.text_width(), markdown::style::Style{},
                                                    false);
}

std::string row(const bar::Bar& bar, std::string_view line) {
    return block::row(bar, std::nullopt, line);
}

std::vector<std::string> render(const bar::Bar& bar, std::string_view text) {
    std::vector<std::string> rows;
    for (const auto& line : markdown(*renderer(bar), text))
        rows.push_back(row(bar, line));
    return rows;
}

}  // namespace tui::ui::transcript::response
