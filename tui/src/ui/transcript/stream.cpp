#include "tui/src/ui/transcript/stream.hpp"

#include <chrono>
#include <mutex>

#include "tui/src/ui/block.hpp"
#include "tui/src/ui/transcript/response.hpp"
#include "tui/src/ui/transcript/thinking.hpp"

namespace tui::ui::transcript::stream {

namespace {

constexpr std::size_t kept_lines = 20;
constexpr std::size_t shown_lines = 5;
// A preview that took longer than this is laid out on another thread from then on.
constexpr std::chrono::milliseconds slow_preview{10};
// Bytes pushed since rows last became final past which laying them out is taken as slow, also
// before a preview was timed: a long table takes about two microseconds a byte.
constexpr std::size_t slow_text = 64 * 1024;
// The most rows of a preview that are kept: no screen shows more below the committed rows.
constexpr std::size_t preview_rows = 1000;

std::vector<std::string> last_rows(std::vector<std::string> lines) {
    if (lines.size() > preview_rows)
        lines.erase(lines.begin(), lines.end() - static_cast<std::ptrdiff_t>(preview_rows));
    return lines;
}

// The rest of the text: what was held back pushed, then the end.
std::vector<std::string> rest(markdown::AnsiRenderer& renderer, std::string_view held) {
    auto bytes = renderer.push(held);
    bytes += renderer.finish();
    return response::lines(bytes);
}

// Laid-out lines as transcript rows, after `spacing` empty rows.
std::vector<std::string> decorated(const bar::Bar& bar, const std::vector<std::string>& lines,
                                   std::size_t spacing) {
    if (lines.empty()) return {};
    std::vector<std::string> rows(spacing);
    for (const auto& line : lines)
        rows.push_back(block::row(bar, std::nullopt, line));
    return rows;
}

markdown::style::Style base(bool response) {
    markdown::style::Style style;
    if (!response) {
        style.dim = true;
        style.italic = true;
    }
    return style;
}

}  // namespace

struct Stream::Preview {
    std::mutex mutex;
    std::vector<std::string> lines;  // the newest preview laid out
    std::uint64_t pushes = 0;        // how many pushes it shows
    std::chrono::nanoseconds took{0};
    bool busy = false;  // one is being laid out on another thread

    void store(std::vector<std::string> laid_out, std::uint64_t of, std::chrono::nanoseconds time) {
        if (of < pushes) return;
        lines = std::move(laid_out);
        pushes = of;
        took = time;
    }
};

Stream::Stream(bool response, const bar::Bar& bar, std::size_t spaced)
    : bar_(bar),
      renderer_(std::make_unique<markdown::AnsiRenderer>(bar.text_width(), base(response), false)),
      preview_(std::make_shared<Preview>()),
      spaced_(spaced),
      response_(response) {}

bool Stream::slow() const {
    if (slow_ || unsettled_ >= slow_text) return true;
    std::lock_guard lock(preview_->mutex);
    return preview_->took >= slow_preview;
}

std::vector<std::string> Stream::preview() const {
    using Clock = std::chrono::steady_clock;
    std::unique_lock lock(preview_->mutex);
    if (preview_->pushes == pushes_ || preview_->busy) return preview_->lines;
    if (!slow_ && unsettled_ < slow_text && preview_->took < slow_preview) {
        lock.unlock();
        auto start = Clock::now();
        auto lines = last_rows(response::lines(renderer_->preview()));
        lock.lock();
        preview_->store(lines, pushes_, Clock::now() - start);
        return lines;
    }
    preview_->busy = true;
    lock.unlock();
    auto copy = std::make_shared<markdown::AnsiRenderer>(*renderer_);
    bool posted = later::pool().post([copy, held = held_, shared = preview_, pushes = pushes_] {
        auto start = Clock::now();
        std::vector<std::string> lines;
        try {
            lines = last_rows(rest(*copy, held));
        } catch (...) {
            // out of memory: the previous rows stay
        }
        std::lock_guard done(shared->mutex);
        shared->store(std::move(lines), pushes, Clock::now() - start);
        shared->busy = false;
    });
    lock.lock();
    if (!posted) {
        preview_->busy = false;
        preview_->took = {};  // no thread: laid out here next time
    }
    return preview_->lines;
}

void Stream::resize(const bar::Bar& bar) {
    if (bar.width == bar_.width && bar.gutter == bar_.gutter) return;
    bar_ = bar;
    renderer_->set_width(bar.text_width());
    ++pushes_;  // the preview laid out before is out of date
}

std::vector<std::string> Stream::spaced(std::vector<std::string> rows) const {
    if (emitted_) return rows;
    rows.insert(rows.begin(), spaced_, std::string());
    return rows;
}

std::vector<std::string> Stream::decorate(const std::vector<std::string>& lines) const {
    return decorated(bar_, lines, emitted_ ? 0 : spaced_);
}

std::vector<std::string> Stream::push(std::string_view text) {
    ++pushes_;
    slow_ = slow();
    if (slow_) {
        held_ += text;
        return {};
    }
    auto lines = response::lines(renderer_->push(text));
    if (!lines.empty()) {
        // A preview laid out before holds these rows too: none is shown rather than them twice.
        std::lock_guard lock(preview_->mutex);
        preview_->lines.clear();
    }
    // what became final may have been anywhere in the text: all of it counts
    unsettled_ = lines.empty() ? unsettled_ + text.size() : text.size();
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
    auto preview = this->preview();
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

std::variant<std::vector<std::string>, Later> Stream::finish() && {
    if (!response_) return spaced({thinking::render(bar_)});
    // an answer that showed nothing still commits a row
    bool empty = !emitted_;
    std::size_t spacing = emitted_ ? 0 : spaced_;
    if (!slow()) {
        auto lines = rest(*renderer_, held_);
        if (empty && lines.empty()) lines.emplace_back();
        return decorated(bar_, lines, spacing);
    }
    std::vector<std::string> shown;
    {
        std::lock_guard lock(preview_->mutex);
        shown = preview_->lines;
    }
    auto rows = later::Rows::start(
        [renderer = std::move(renderer_), held = std::move(held_), bar = bar_, spacing, empty] {
            auto lines = rest(*renderer, held);
            if (empty && lines.empty()) lines.emplace_back();
            return decorated(bar, lines, spacing);
        });
    return Later{std::move(rows), decorated(bar_, shown, spacing)};
}

}  // namespace tui::ui::transcript::stream
