#include "tui/src/markdown/renderer.hpp"

#include <algorithm>
#include <utility>

namespace tui::markdown {

namespace {

std::string without_returns(std::string_view line) {
    std::string out(line);
    out.erase(std::remove(out.begin(), out.end(), '\r'), out.end());
    return out;
}

}  // namespace

AnsiRenderer::AnsiRenderer(std::size_t width, style::Style style, bool hard_breaks)
    : document_(width, style, hard_breaks) {}

std::string AnsiRenderer::push(std::string_view text) {
    auto feed = text.find('\n');
    if (feed == std::string_view::npos) {
        pending_ += text;
        return encode();
    }
    // The first line completes what is pending; the others are whole within `text`.
    pending_ += text.substr(0, feed);
    document_.line(without_returns(pending_));
    pending_.clear();
    std::size_t start = feed + 1;
    while ((feed = text.find('\n', start)) != std::string_view::npos) {
        document_.line(without_returns(text.substr(start, feed - start)));
        start = feed + 1;
    }
    pending_ = text.substr(start);
    return encode();
}

std::string AnsiRenderer::finish() {
    if (!pending_.empty()) {
        document_.line(without_returns(std::exchange(pending_, {})));
    }
    document_.finish();
    return encode();
}

std::string AnsiRenderer::preview() const {
    AnsiRenderer copy = *this;
    return copy.finish();
}

std::string AnsiRenderer::encode() {
    std::string out;
    for (const auto& row : document_.take()) {
        out += row;
        out += '\n';
    }
    return out;
}

}  // namespace tui::markdown
