#pragma once

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

namespace tui {

// A terminal of one-column characters that reads the sequences the interface writes. As tmux, it
// rewraps its rows when its width changes: its screen is the last `height` lines, and what no
// longer fits there goes into its scroll-back, whence a wider or taller window brings it back. As
// xterm, it cuts them at the new edge instead and keeps each on its row.
class TerminalModel {
  public:
    enum class Resizing { Rewraps, Cuts };

    TerminalModel(std::size_t width, std::size_t height, Resizing resizing = Resizing::Rewraps)
        : width_(width), height_(height), lines_(height), resizing_(resizing) {}

    void write(std::string_view bytes) {
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            char c = bytes[i];
            if (c == '\033') {
                i = escape(bytes, i);
            } else if (c == '\r') {
                x_ = 0;
                pending_ = false;
            } else if (c == '\n') {
                current().wrapped = false;  // a line ended by a line feed goes on no further
                line_feed();
            } else if (static_cast<unsigned char>(c) >= ' ') {
                put(c);
            }
        }
    }

    void resize(std::size_t width, std::size_t height) {
        resize_height(height);
        if (resizing_ == Resizing::Rewraps)
            reflow(width);
        else
            cut(width);
    }

    // The cursor's 1-based row and column, as its report gives them.
    std::pair<std::size_t, std::size_t> cursor() const { return {y_ + 1, x_ + 1}; }
    // The reports asked for since the last call, in order.
    std::vector<std::pair<std::size_t, std::size_t>> answers() {
        return std::exchange(answers_, {});
    }
    bool wraps() const { return wraps_; }

    // The scroll-back and the screen, each row rewrapped by the terminal joined again.
    std::vector<std::string> logical() const {
        std::vector<std::string> out;
        std::string joined;
        for (const auto& line : lines_) {
            joined += line.text;
            if (line.wrapped) continue;
            out.push_back(trimmed(std::exchange(joined, {})));
        }
        if (!joined.empty()) out.push_back(trimmed(joined));
        return out;
    }

    std::vector<std::string> screen() const {
        std::vector<std::string> out;
        for (auto i = top(); i < lines_.size(); ++i)
            out.push_back(trimmed(lines_[i].text));
        return out;
    }

  private:
    struct Line {
        std::string text;
        bool wrapped = false;  // goes on in the next line
    };

    std::size_t top() const { return lines_.size() - height_; }
    Line& current() { return lines_[top() + y_]; }

    static std::string trimmed(std::string text) {
        text.erase(text.find_last_not_of(' ') + 1);
        return text;
    }

    void line_feed() {
        pending_ = false;
        if (y_ + 1 < height_)
            ++y_;
        else
            lines_.emplace_back();
    }

    void put(char c) {
        if (pending_ && !wraps_) pending_ = false;
        if (pending_) {
            current().wrapped = true;
            line_feed();
            x_ = 0;
        }
        auto& text = current().text;
        if (text.size() <= x_) text.resize(x_ + 1, ' ');
        text[x_] = c;
        if (x_ + 1 < width_)
            ++x_;
        else
            pending_ = true;
    }

    // Reads the sequence at `at`; returns the index of its last byte.
    std::size_t escape(std::string_view bytes, std::size_t at) {
        if (at + 1 >= bytes.size()) return at;
        char kind = bytes[at + 1];
        if (kind == '7') {
            saved_ = {x_, y_};
            return at + 1;
        }
        if (kind == '8') {
            std::tie(x_, y_) = saved_;
            pending_ = false;
            return at + 1;
        }
        if (kind == ']') {  // up to BEL or ESC backslash
            auto end = bytes.find_first_of("\a\033", at + 2);
            if (end == std::string_view::npos) return bytes.size() - 1;
            return bytes[end] == '\a' ? end : end + 1;
        }
        if (kind != '[') return at + 1;
        std::size_t i = at + 2;
        bool private_mode = i < bytes.size() && (bytes[i] == '?' || bytes[i] == '>');
        if (private_mode) ++i;
        std::vector<std::size_t> numbers{0};
        bool given = false;
        for (; i < bytes.size() &&
               (std::isdigit(static_cast<unsigned char>(bytes[i])) || bytes[i] == ';');
             ++i) {
            if (bytes[i] == ';') {
                numbers.push_back(0);
            } else {
                numbers.back() = numbers.back() * 10 + static_cast<std::size_t>(bytes[i] - '0');
                given = true;
            }
        }
        if (i < bytes.size() && private_mode && numbers[0] == 7 && bytes[i] != 'm')
            wraps_ = bytes[i] == 'h';
        if (i >= bytes.size() || private_mode) return i;
        std::size_t n = given && numbers[0] > 0 ? numbers[0] : 1;
        switch (bytes[i]) {
            case 'A':
                y_ -= std::min(n, y_);
                break;
            case 'B':
                y_ = std::min(height_ - 1, y_ + n);
                break;
            case 'G':
                x_ = std::min(width_, n) - 1;
                break;
            case 'H':
                y_ = std::min(height_, n) - 1;
                x_ = numbers.size() > 1 && numbers[1] > 0 ? std::min(width_, numbers[1]) - 1 : 0;
                break;
            case 'K':
                if (numbers[0] == 2) current() = Line{};
                break;
            case 'n':
                if (numbers[0] == 6) answers_.emplace_back(y_ + 1, x_ + 1);
                break;
            default:
                break;
        }
        if (bytes[i] != 'm') pending_ = false;
        return i;
    }

    // Shorter: rows below the cursor go first (blank ones only, rewrapping), then rows at the top
    // into the scroll-back. Taller: rewrapping, rows come back from the scroll-back; then blank
    // ones are added at the bottom.
    void resize_height(std::size_t height) {
        bool rewraps = resizing_ == Resizing::Rewraps;
        if (height < height_) {
            auto drop = height_ - height;
            while (drop > 0 && y_ + 1 < height_ &&
                   (!rewraps || (lines_.back().text.empty() && !lines_.back().wrapped))) {
                lines_.pop_back();
                --height_;
                --drop;
            }
            y_ -= std::min(drop, y_);
            height_ -= drop;
        } else if (height > height_) {
            auto grow = height - height_;
            auto back = rewraps ? std::min(grow, top()) : 0;
            y_ += back;
            height_ += back;
            for (; height_ < height; ++height_)
                lines_.emplace_back();
        }
    }

    void cut(std::size_t width) {
        for (auto& line : lines_)
            if (line.text.size() > width) line.text.resize(width);
        width_ = width;
        x_ = std::min(x_, width - 1);
        pending_ = false;
    }

    void reflow(std::size_t width) {
        if (width == width_) return;
        std::size_t at = top() + y_;
        std::vector<Line> lines;
        std::size_t cursor_line = 0;
        std::size_t cursor_x = 0;
        std::string joined;
        std::size_t offset = std::string::npos;  // the cursor's within the joined line
        for (std::size_t i = 0; i < lines_.size(); ++i) {
            if (i == at) offset = joined.size() + x_;
            joined += lines_[i].text;
            if (lines_[i].wrapped)
                joined.resize(joined.size() + width_ - lines_[i].text.size(), ' ');
            if (lines_[i].wrapped && i + 1 < lines_.size()) continue;
            auto first = lines.size();
            for (std::size_t from = 0; from == 0 || from < joined.size(); from += width) {
                lines.push_back(Line{joined.substr(from, width), true});
            }
            lines.back().wrapped = false;
            if (offset != std::string::npos) {
                cursor_line = std::min(first + offset / width, lines.size() - 1);
                cursor_x = std::min(offset - (cursor_line - first) * width, width - 1);
                offset = std::string::npos;
            }
            joined.clear();
        }
        while (lines.size() < height_)
            lines.emplace_back();
        lines_ = std::move(lines);
        width_ = width;
        pending_ = false;
        if (cursor_line < top()) {
            y_ = 0;
            x_ = 0;
        } else {
            y_ = cursor_line - top();
            x_ = cursor_x;
        }
    }

    std::size_t width_;
    std::size_t height_;
    std::vector<Line> lines_;  // the scroll-back, then the screen
    std::size_t x_ = 0;
    std::size_t y_ = 0;
    Resizing resizing_;
    bool pending_ = false;
    std::pair<std::size_t, std::size_t> saved_{0, 0};
    std::vector<std::pair<std::size_t, std::size_t>> answers_;
    bool wraps_ = true;
};

}  // namespace tui
