#include "tui/src/terminal/viewport.hpp"

#include <algorithm>

#include "tui/src/terminal/ansi.hpp"
#include "tui/src/terminal/clip.hpp"

namespace tui::terminal::viewport {

namespace {

using namespace std::chrono_literals;

constexpr std::string_view request = "\033[6n";
constexpr std::string_view end_row = "\033[0m\r\n";

std::uint16_t clamp16(std::size_t n) {
    return static_cast<std::uint16_t>(std::min<std::size_t>(n, 0xFFFF));
}

}  // namespace

core::Result<void> Viewport::request_anchor(const Output& out) {
    if (pending_ > 0) {
        again_ = true;
        return {};
    }
    TRY_VOID(out(request));
    pending_ = 1;
    waited_ = 0ns;
    return {};
}

core::Result<void> Viewport::elapse(const Output& out, std::chrono::nanoseconds elapsed) {
    if (std::exchange(ask_, false)) return request_anchor(out);
    if (pending_ == 0) return {};
    waited_ += elapsed;
    if (waited_ < answer_wait) return {};
    if (answers_) {
        // A terminal that answers is only slow: its answer, not a guess, places a frame that
        // the terminal may have moved. The question is put again, in case it was lost.
        if (waited_ < answer_repeat) return {};
        pending_ = 0;
        return request_anchor(out);
    }
    pending_ = 0;
    again_ = false;
    ++late_;
    place(height_, 1);
    return {};
}

bool Viewport::anchor(std::uint16_t row, std::uint16_t column) {
    answers_ = true;
    // A frame's question comes before any request sent after the frame.
    if (probe_) return probed(row, column);
    // Answers come in the order of the requests: a late one first.
    if (late_ > 0) {
        --late_;
        if (drawn_ || pending_ != 0) return false;
        place(row, column);
        return true;
    }
    if (pending_ == 0) return false;
    pending_ = 0;
    if (std::exchange(again_, false)) {
        ask_ = true;
        return false;
    }
    place(row, column);
    return true;
}

core::Result<void> Viewport::restart(const Output& out) {
    drawn_ = false;
    placed_ = false;
    anchored_ = false;
    settling_ = false;
    settled_.clear();
    if (probe_) probe_->superseded = true;
    widths_.clear();
    last_column_ = 0;
    return request_anchor(out);
}

void Viewport::place(std::uint16_t row, std::uint16_t column) {
    // Told by a narrowing alone: the cursor then moves only with what the terminal did to the rows.
    if (drawn_ && !read_late_ && height_ == drawn_height_ && width_ < drawn_width_) {
        if (auto rewrapped = rewrap_check::rewrapped(cursor_, width_, height_, row))
            rewraps_ = *rewrapped;
    }
    read_late_ = false;
    if (drawn_ && settling_) {
        // A taller or shorter window may bring rows of the scroll-back back onto the screen,
        // where a frame drawn whole would erase them.
        if (height_ != drawn_height_) {
            settling_ = false;
            settled_.clear();
        }
    }
    if (drawn_) {
        std::size_t w = std::max<std::size_t>(width_, 1);
        std::size_t rows = 0;
        for (std::size_t i = 0; i + 1 < widths_.size(); ++i)
            rows += rewraps_ ? clip::rows_taken(widths_[i], w) : 1;
        if (rewraps_) rows += last_column_ / w;
        auto at = static_cast<long long>(row) - static_cast<long long>(rows);
        anchor_ = static_cast<std::uint16_t>(
            std::clamp<long long>(at, 1, std::max<long long>(height_, 1)));
    } else {
        anchor_ = column > 1 ? clamp16(std::size_t{row} + 1) : row;
    }
    anchored_ = true;
    placed_ = true;
    last_row_ = row;
}

// The committed rows as the screen holds them now, from those drawn last. A terminal that
// rewraps has rewrapped each row at the new width and kept its last rows on the screen: what no
// longer fits went into the scroll-back, the blank rows first. One that cuts them keeps them all,
// and the next frame draws them whole.
std::vector<clip::Clipped> Viewport::settled_now() const {
    if (width_ == drawn_width_) return settled_;
    std::size_t w = std::max<std::size_t>(width_, 1);
    std::vector<clip::Clipped> rows;
    for (const auto& row : settled_)
        for (auto& part : clip::wrap(row.text, w))
            rows.push_back(std::move(part));
    if (!rewraps_) return rows;
    std::size_t lines = blank_ + rows.size();
    for (auto width : below_)
        lines += clip::rows_taken(width, w);
    std::size_t pushed = lines > height_ ? lines - height_ : 0;
    std::size_t gone = std::min(pushed > blank_ ? pushed - blank_ : 0, rows.size());
    rows.erase(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(gone));
    return rows;
}

// Read at a narrower width than it was drawn for, the frame left rows of the one before above its
// own, and cut its rows at the screen's edge: the next frame begins at the first row left over, and
// writes the frame's committed rows again if they are below it.
bool Viewport::probed(std::uint16_t row, std::uint16_t column) {
    auto probe = std::move(*probe_);
    probe_.reset();
    if (probe.superseded || column >= probe.frame.width) return false;
    read_late_ = true;
    // Only rows the terminal rewrapped can have been left over: a terminal that cuts them left the
    // cursor where it was, and the frame drew where it meant to.
    auto rewrapped = rewrap_check::rewrapped(probe.cursor, column, probe.frame.height, row);
    if (!rewrapped.value_or(rewraps_)) probe.frame.before.clear();
    auto left = late_frame::rows_left(probe.frame, row, column, height_);
    widths_ = std::move(left.rows);
    last_column_ = clamp16(std::min<std::size_t>(probe.column, column - 1));
    if (left.rewrite)
        backlog_.insert(backlog_.begin() + static_cast<std::ptrdiff_t>(sent_),
                        probe.committed.begin(), probe.committed.end());
    // The answer may come before the console's new size: nothing is drawn until the cursor's
    // place is asked again.
    if (pending_ == 0) {
        placed_ = false;
        ask_ = true;
    }
    return true;
}

std::uint16_t Viewport::commit(std::string& buffer, std::uint16_t current, std::uint16_t anchor,
                               std::span<const std::string> rows) const {
    if (current < anchor) {
        for (auto i = current; i < anchor; ++i)
            buffer += "\r\n";
    } else {
        buffer += ansi::up(static_cast<std::uint16_t>(current - anchor));
        buffer += '\r';
    }
    auto r = std::min(height_, anchor);
    // Every row down to the bottom, as many as from the first row: a terminal that read this after
    // a resize rewrapped its screen is on another row than the one moved to.
    if (height_ > 1) buffer += "\0337";
    buffer += "\033[2K";
    for (int row = 1; row < height_; ++row) {
        buffer += ansi::down(1);
        buffer += "\033[2K";
    }
    if (height_ > 1) buffer += "\0338";
    for (const auto& row : rows) {
        for (const auto& part : clip::wrap(row, width_)) {
            buffer += part.text;
            buffer += end_row;
            r = std::min<std::uint16_t>(height_, r + 1);
        }
    }
    return r;
}

core::Result<bool> Viewport::draw(const Output& out, const std::vector<std::string>& committed,
                                  const std::vector<std::string>& tail,
                                  const ui::frame::Frame& frame) {
    backlog_.insert(backlog_.end(), committed.begin(), committed.end());
    if (!anchored_ || !placed_ || pending() != 0) return false;
    // The next piece of the rows to commit: at least one row, at most `piece_bytes` else.
    auto waiting = std::span<const std::string>(backlog_).subspan(sent_);
    std::size_t rows = 0;
    for (std::size_t bytes = 0; rows < waiting.size(); ++rows) {
        bytes += waiting[rows].size();
        if (rows > 0 && bytes > piece_bytes) break;
    }
    auto piece = waiting.first(rows);
    auto skipped = frame.rows.size() > height_ ? frame.rows.size() - height_ : 0;
    std::vector<clip::Clipped> live;
    for (auto i = skipped; i < frame.rows.size(); ++i)
        live.push_back(clip::clip(frame.rows[i], width_));
    std::size_t room = height_ - std::max<std::size_t>(live.size(), 1);
    // The tail shows its last rows within half the screen, with the live frame: a window narrowed
    // to half its width rewraps them into rows that still fit on the screen, where the next frame
    // draws over them. Taller, the terminal would push their top into the scroll-back, where they
    // would stay beside the rows committed later.
    auto preview = std::min(room, std::max<std::size_t>(height_ / 2, live.size()) - live.size());
    std::vector<clip::Clipped> shown;
    for (auto i = tail.size() > preview ? tail.size() - preview : 0; i < tail.size(); ++i)
        shown.push_back(clip::clip(tail[i], width_));

    std::string buffer = "\033[?2026h\033[?25l";
    auto current = last_row_;
    auto anchor = anchor_;
    if (probe_) probe_->superseded = true;
    bool probing = !fresh_ && !settling_ && answers_ && late_ == 0 && !probe_ && !live.empty();
    std::optional<Probe> probe;
    if (probing) {
        buffer += "\033[999G\033[6n";
        probe.emplace();
        probe->frame.width = width_;
        probe->frame.height = height_;
        probe->cursor = cursor_;
        probe->frame.before = widths_;
        probe->frame.before_column = last_column_;
        probe->frame.up = current > anchor ? current - anchor : 0;
        probe->committed.assign(piece.begin(), piece.end());
        probe->column = frame.cursor_column;
    }
    if (fresh_) {
        fresh_ = false;
        settling_ = true;
        buffer += ansi::down(height_);
        for (int i = 1; i < anchor_; ++i)
            buffer += "\r\n";
        buffer += ansi::up(height_);
        current = 1;
        anchor = 1;
    }
    std::vector<clip::Clipped> settled;
    std::size_t blank = 0;
    std::size_t r1 = 0;
    if (settling_) {
        // From the first row, wherever a rewrap left the cursor: the blank top, the committed rows,
        // and those that no longer fit scroll into the scroll-back as they are written.
        settled = settled_now();
        for (const auto& row : piece)
            for (auto& part : clip::wrap(row, width_))
                settled.push_back(std::move(part));
        std::size_t above = room - shown.size();
        blank = above > settled.size() ? above - settled.size() : 0;
        buffer += "\033[H";
        commit(buffer, 1, 1, {});
        for (std::size_t i = 0; i < blank; ++i)
            buffer += "\r\n";
        for (const auto& row : settled) {
            buffer += row.text;
            buffer += end_row;
        }
        r1 = std::min<std::size_t>(height_, 1 + blank + settled.size());
    } else {
        r1 = commit(buffer, current, anchor, piece);
        if (probe) {
            for (const auto& row : piece)
                for (const auto& part : clip::wrap(row, width_))
                    probe->frame.committed.push_back(part.width);
            buffer += "\033[?7l";  // the other rows are cut at the edge of a narrower window
        }
    }
    std::size_t r = r1;
    for (const auto& row : shown) {
        buffer += row.text;
        buffer += end_row;
        r = std::min<std::size_t>(height_, r + 1);
    }
    std::size_t gap = 0;
    while (r < room + 1) {
        buffer += "\r\n";
        ++r;
        ++gap;
    }
    auto top = std::min<std::size_t>(room + 1 - shown.size(), r1);
    for (std::size_t i = 0; i < live.size(); ++i) {
        if (i > 0) buffer += "\r\n";
        buffer += live[i].text;
        buffer += "\033[0m";
    }
    std::size_t cursor = frame.cursor_row > skipped ? frame.cursor_row - skipped : 0;
    std::size_t t = std::min<std::size_t>(height_, room + 1 + cursor);
    if (t < height_) buffer += ansi::up(clamp16(height_ - t));
    buffer += ansi::column(clamp16(std::size_t{frame.cursor_column} + 1));
    if (!frame.hide_cursor) buffer += "\033[?25h";
    if (probe) buffer += "\033[?7h";
    buffer += "\033[?2026l";
    anchored_ = true;
    anchor_ = clamp16(top);
    TRY_VOID(out(buffer));

    sent_ += piece.size();
    if (sent_ == backlog_.size()) {
        backlog_.clear();
        sent_ = 0;
    }
    placed_ = true;
    last_row_ = clamp16(t);
    drawn_ = true;
    last_column_ = frame.cursor_column;
    widths_.assign(gap, 0);
    for (const auto& row : shown)
        widths_.push_back(row.width);
    for (std::size_t i = 0; i < live.size() && i <= cursor; ++i)
        widths_.push_back(live[i].width);
    drawn_width_ = width_;
    drawn_height_ = height_;
    read_late_ = false;
    cursor_ = {t, widths_.empty() ? 0 : widths_.back(), frame.cursor_column, {}};
    for (auto i = cursor + 1; i < live.size(); ++i)
        cursor_.below.push_back(live[i].width);
    if (probe) {
        for (const auto& row : shown)
            probe->frame.area.push_back(row.width);
        probe->frame.area.insert(probe->frame.area.end(), gap, 0);
        for (const auto& row : live)
            probe->frame.area.push_back(row.width);
        probe->frame.cursor = shown.size() + gap + std::min(cursor, live.size() - 1);
        probe_ = std::move(probe);
    }
    if (settling_) {
        if (settled.size() > room - shown.size()) {
            // The screen filled: from now on committed rows are written once and left there.
            settling_ = false;
            settled_.clear();
        } else {
            settled_ = std::move(settled);
            blank_ = blank;
            below_.clear();
            for (const auto& row : shown)
                below_.push_back(row.width);
            for (const auto& row : live)
                below_.push_back(row.width);
        }
    }
    return true;
}

core::Result<void> Viewport::finish(const Output& out, const std::vector<std::string>& rows) {
    std::string buffer = "\033[0m";
    backlog_.erase(backlog_.begin(), backlog_.begin() + static_cast<std::ptrdiff_t>(sent_));
    backlog_.insert(backlog_.end(), rows.begin(), rows.end());
    if (anchored_ && placed_) commit(buffer, last_row_, anchor_, backlog_);
    backlog_.clear();
    sent_ = 0;
    buffer += "\033[?25h";
    return out(buffer);
}

}  // namespace tui::terminal::viewport
