#include "tui/src/ui/transcript/stream.hpp"

#include "tui/src/ui/block.hpp"
#include "tui/src/ui/transcript/response.hpp"
#include "tui/src/ui/transcript/thinking.hpp"

namespace tui::ui::transcript::stream {

namespace {

constexpr std::size_t kept_lines = 20;
constexpr std::size_t shown_lines = 5;

markdown::style::Style base(bool response) {
    markdown::style::Style style;
    if (!response) {
        style.dim = true;
        style.italic = true;
    }
    return style;
}

}  // namespace

Stream::Stream(bool response, const bar::Bar& bar, std::size_t spaced)
    : bar_(bar),
      renderer_(std::make_unique<markdown::AnsiRenderer>(bar.text_width(), base(response), false)),
      spaced_(spaced),
      response_(response) {}

std::vector<std::string> Stream::spaced(std::vector<std::string> rows) const {
    if (emitted_) return rows;
    rows.insert(rows.begin(), spaced_, std::string());
    return rows;
}

std::vector<std::string> Stream::decorate(const std::vector<std::string>& lines) const {
    if (lines.empty()) return {};
    std::vector<std::string> rows;
    for (const auto& line : lines)
        rows.push_back(block::row(bar_, std::nullopt, line));
    return spaced(std::move(rows));
}

std::vector<std::string> Stream::push(std::string_view text) {
    auto lines = response::lines(renderer_->push(text));
    if (response_) {
        auto rows = decorate(lines);
        if (!rows.empty()) emitted_ = true;
        return rows;
    }
    for (auto& line : lines)
        lines_.push_back(std::move(line));
    while (lines_.size() > kept_lines)
        lines_.pop_front();
    return {};
}

std::vector<std::string> Stream::tail() const {
    auto preview = response::lines(renderer_->preview());
    if (response_) return decorate(preview);
    std::vector<std::string> all(lines_.begin(), lines_.end());
    all.insert(all.end(), preview.begin(), preview.end());
    while (!all.empty() && thinking::blank(all.back()))
        all.pop_back();
    auto from = all.size() > shown_lines ? all.size() - shown_lines : 0;
    std::vector<std::string> rows{thinking::label(bar_, "Thinking")};
    for (auto i = from; i < all.size(); ++i)
        rows.push_back(block::row(bar_, std::nullopt, all[i]));
    return spaced(std::move(rows));
}

std::vector<std::string> Stream::finish() && {
    auto lines = response::lines(renderer_->finish());
    renderer_.reset();
    if (!response_) return spaced({thinking::render(bar_)});
    if (!emitted_ && lines.empty()) lines.emplace_back();
    auto rows = decorate(lines);
    if (!rows.empty()) emitted_ = true;
    return rows;
}

}  // namespace tui::ui::transcript::stream
