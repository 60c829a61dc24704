/*
 * Builds, measures, cuts, restyles, encodes and wraps styled text held as spans. push() is the
 * common way to add text, and joins neighbours of equal style. The Wrapper takes text in pieces:
 * characters gather in a pending word, finished words move to the open row, and full rows move to
 * lines_, from where take() collects them. A word is placed only when white space, a break or
 * finish() ends it, so finish() must come before the last take().
 */
#include "tui/src/markdown/layout.hpp"

#include <algorithm>
#include <utility>

#include "core/text.hpp"
#include "tui/src/text.hpp"

namespace tui::markdown::layout {

namespace {

bool is_space(char32_t c) {
    return c < 0x80 ? (c == ' ' || (c >= 0x09 && c <= 0x0D)) : core::text::is_white_space(c);
}

// ASCII without a call; the rest decoded.
text::Char next(std::string_view text, std::size_t i) {
    auto byte = static_cast<unsigned char>(text[i]);
    return byte < 0x80 ? text::Char{byte, 1} : text::decode(text, i);
}

}  // namespace

// Empty text is dropped, so spans built only through here hold no empty entries and no two
// neighbours of the same style.
void push(Spans& spans, std::string_view text, const Style& style) {
    if (text.empty()) return;
    if (!spans.empty() && spans.back().style == style)
        spans.back().text += text;
    else
        spans.push_back(Span{std::string(text), style});
}

std::size_t width(const Spans& spans) {
    std::size_t total = 0;
    for (const auto& span : spans)
        total += text::width(span.text);
    return total;
}

// Keeps what fits in `max_width` and drops the rest. With spans 4 and 5 wide and a limit of 6, the
// second is cut to the 2 columns left. `used` never exceeds the limit, so the subtraction cannot
// wrap round.
Spans cut(Spans spans, std::size_t max_width) {
    std::size_t used = 0;
    for (std::size_t i = 0; i < spans.size(); ++i) {
        auto w = tui::text::width(spans[i].text);
        if (used + w > max_width) {
            spans[i].text = std::string(tui::text::truncate(spans[i].text, max_width - used));
            spans.resize(spans[i].text.empty() ? i : i + 1);
            return spans;
        }
        used += w;
    }
    return spans;
}

// Flags add up, but a colour in `base` wins over the span's own.
Style merged(const Style& style, const Style& base) {
    Style out = style;
    out.bold |= base.bold;
    out.dim |= base.dim;
    out.italic |= base.italic;
    out.underline |= base.underline;
    out.strikethrough |= base.strikethrough;
    if (base.colour) out.colour = base.colour;
    return out;
}

Spans styled(Spans spans, const Style& base) {
    if (base.plain()) return spans;
    Spans out;
    out.reserve(spans.size());
    // Rebuilt through push(), because spans that differed before may have equal styles after
    // merging.
    for (auto& span : spans)
        push(out, span.text, merged(span.style, base));
    return out;
}

// Writes a style sequence only where the style changes. Nothing is reset between spans, so
// append_sgr has to express the whole new style, a return to plain included. The output is taken
// to start in plain style and is left in it.
void encode_into(std::string& out, const Spans& spans) {
    Style current;
    for (const auto& span : spans) {
        if (span.text.empty()) continue;
        if (span.style != current) {
            span.style.append_sgr(out);
            current = span.style;
        }
        out += span.text;
    }
    if (!current.plain()) out += "\033[0m";
}

std::string encode(const Spans& spans) {
    std::string out;
    encode_into(out, spans);
    return out;
}

Wrapper::Wrapper(std::size_t width) : width_(std::max<std::size_t>(width, 1)) {}

// Only the open row is wrapped again; rows already in lines_ keep their old width. "aaa bbb cc"
// going from 10 to 7 finishes "aaa bbb" and leaves "cc" open.
void Wrapper::set_width(std::size_t width) {
    width_ = std::max<std::size_t>(width, 1);
    if (line_width_ <= width_) return;
    auto row = std::exchange(line_, {});
    // The pending word and space are set aside because push() uses the same members to replay the
    // row; they follow it in the text and are put back afterwards.
    auto word = std::exchange(word_, {});
    auto word_width = std::exchange(word_width_, 0);
    auto space = std::exchange(space_, std::nullopt);
    line_width_ = 0;
    push(row);
    end_word();
    word_ = std::move(word);
    word_width_ = word_width;
    space_ = space;
}

void Wrapper::push(const Spans& spans) {
    for (const auto& span : spans) {
        std::string_view rest = span.text;
        std::size_t i = 0;
        while (i < rest.size()) {
            auto c = next(rest, i);
            if (is_space(c.code)) {
                end_word();
                // Only the style of the latest white space is remembered, so a series of spaces
                // becomes one.
                space_ = span.style;
                i += c.length;
                continue;
            }
            // A run of word characters goes into the word at once.
            std::size_t start = i;
            std::size_t run_width = 0;
            while (i < rest.size()) {
                auto d = next(rest, i);
                if (is_space(d.code)) break;
                run_width += d.code < 0x80 ? (d.code >= 0x20 && d.code != 0x7F)
                                           : static_cast<std::size_t>(text::char_width(d.code));
                i += d.length;
            }
            // The word may run across spans and across calls, so a change of style inside a word
            // is no place to break.
            layout::push(word_, rest.substr(start, i - start), span.style);
            word_width_ += run_width;
        }
    }
}

void Wrapper::end_row() {
    lines_.push_back(std::move(line_));
    line_.clear();
    line_width_ = 0;
}

void Wrapper::end_word() {
    if (word_.empty()) return;
    auto space = space_;
    // Used up whether or not it is drawn: a space at the start of a row or at a row break
    // disappears.
    space_.reset();
    if (line_width_ > 0) {
        // At width 5, "ab" and "cd" share a row (2 + 2 + 1), while "ab" and "cde" need 6 and are
        // split.
        if (line_width_ + word_width_ + (space ? 1 : 0) > width_) {
            end_row();
        } else if (space) {
            layout::push(line_, " ", *space);
            ++line_width_;
        }
    }
    append_word();
    word_.clear();
    word_width_ = 0;
}

void Wrapper::append_word() {
    if (line_width_ + word_width_ <= width_) {
        for (const auto& span : word_)
            layout::push(line_, span.text, span.style);
        line_width_ += word_width_;
        return;
    }
    // Too wide for what is left of the row: cut between characters.
    for (const auto& span : word_) {
        std::string_view rest = span.text;
        std::size_t start = 0;
        std::size_t i = 0;
        while (i < rest.size()) {
            auto c = text::decode(rest, i);
            auto w = static_cast<std::size_t>(text::char_width(c.code));
            // An empty row accepts a character of any width, so one wider than the row is placed
            // rather than leaving empty rows behind. Ten letters at width 4 give rows of 4 and 4,
            // and the last 2 stay open for the next word.
            if (line_width_ > 0 && line_width_ + w > width_) {
                layout::push(line_, rest.substr(start, i - start), span.style);
                start = i;
                end_row();
            }
            line_width_ += w;
            i += c.length;
        }
        layout::push(line_, rest.substr(start), span.style);
    }
}

// A line end in the source acts as one unstyled space, replacing any white space pending before
// it.
void Wrapper::soft_break() {
    end_word();
    space_ = Style{};
}

void Wrapper::hard_break() {
    end_word();
    space_.reset();
    // Unconditional, so a break on an empty row produces a blank one.
    end_row();
}

void Wrapper::finish() {
    end_word();
    space_.reset();
    if (!line_.empty()) end_row();
}

// Leaves the open row and pending word alone, so finished rows can be collected while text is
// still arriving.
std::vector<Spans> Wrapper::take() {
    std::vector<Spans> out;
    out.swap(lines_);
    return out;
}

std::vector<Spans> wrap(const Spans& spans, std::size_t width) {
    Wrapper wrapper(width);
    wrapper.push(spans);
    wrapper.finish();
    auto rows = wrapper.take();
    // Callers can count on at least one row, even for empty or blank input.
    if (rows.empty()) rows.emplace_back();
    return rows;
}

}  // namespace tui::markdown::layout
