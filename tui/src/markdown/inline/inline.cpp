/*
 * Turns one line of inline Markdown into styled spans. Scanner::parse() walks a range of the line
 * from left to right and cuts it into tokens: plain text, delimiter runs, and finished spans for
 * code, links and autolinks. emphasis::resolve() then pairs the delimiter runs and styles the
 * tokens between them, after which the tokens are flattened into spans. A link label is parsed by
 * a recursive call on its sub-range, so all offsets refer to the whole line and the cached lookups
 * are shared between the levels. Syntax that does not complete falls back to literal text.
 */
#include "tui/src/markdown/inline/inline.hpp"

#include <unicode/uchar.h>

#include <cctype>
#include <optional>

#include "core/text.hpp"
#include "tui/src/markdown/inline/emphasis.hpp"
#include "tui/src/text.hpp"

namespace tui::markdown::inlines {

namespace {

using layout::Spans;
using style::Style;

constexpr std::uint8_t link_colour = 75;
constexpr std::uint8_t code_colour = 180;
// Links nested deeper than this inside link texts are shown as written, so that a hostile line
// cannot exhaust the stack.
constexpr int max_depth = 32;

const Style link_style{.underline = true, .colour = link_colour};

// Shared by the backslash case of parse() and by escape(), which must agree on what can be
// escaped.
bool is_ascii_punctuation(char c) {
    return (c >= 0x21 && c <= 0x2F) || (c >= 0x3A && c <= 0x40) || (c >= 0x5B && c <= 0x60) ||
           (c >= 0x7B && c <= 0x7E);
}

bool is_space(char32_t c) {
    return core::text::is_white_space(c);
}

bool is_special(char c) {
    switch (c) {
        case '!':
        case '[':
        case '<':
        case '\\':
        case '`':
        case '*':
        case '_':
        case '~':
            return true;
        default:
            return false;
    }
}

// The character that ends just before `offset`, or a space at the start.
char32_t before(std::string_view text, std::size_t offset) {
    if (offset == 0) return ' ';
    // Steps back over UTF-8 continuation bytes, at most four bytes in all. When the character
    // decoded there does not end exactly at the offset, the bytes are malformed and U+FFFD stands
    // in for it.
    std::size_t start = offset - 1;
    while (start > 0 && offset - start < 4 &&
           (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80)
        --start;
    auto c = text::decode(text, start);
    return start + c.length == offset ? c.code : 0xFFFD;
}

// Past the end counts as a space, just as before() treats the start, so a run at the edge of the
// line is flanked by white space.
char32_t at(std::string_view text, std::size_t offset) {
    return offset < text.size() ? text::decode(text, offset).code : U' ';
}

// One line's scan. Matching brackets and parentheses are found once for the whole line, so that
// a line full of unclosed '[' stays linear; nested link texts are scanned as sub-ranges.
class Scanner {
  public:
    explicit Scanner(std::string_view line) : line_(line) {}

    Spans parse(std::size_t begin, std::size_t end, int depth);

  private:
    struct Link {
        Spans spans;
        std::size_t end;
    };

    std::optional<Link> link(std::size_t open, std::size_t end, int depth);
    std::optional<std::size_t> autolink_end(std::size_t open, std::size_t end);
    void match_pairs();

    // Only a view: the text must outlive the scanner.
    std::string_view line_;
    // For every '[' and '(' (outside backslash pairs), the offset of its balancing partner, or
    // npos; empty until a link is first tried.
    std::vector<std::size_t> partner_;
    // Offset of the next '>', or npos when none is left; meaningful only once the flag below is
    // set.
    std::size_t next_close_angle_ = 0;
    bool close_angle_known_ = false;
    // Offset of the next white space, or the line's length when there is none; meaningful only
    // once the flag below is set.
    std::size_t next_space_ = 0;
    bool space_known_ = false;
};

// Brackets and parentheses use separate stacks, so an unclosed one of either kind does not disturb
// the other. In "[a(b](c)" the '[' pairs with the ']' and the second '(' with the ')', while the
// first '(' stays at npos.
void Scanner::match_pairs() {
    partner_.assign(line_.size(), std::string_view::npos);
    std::vector<std::size_t> brackets;
    std::vector<std::size_t> parens;
    for (std::size_t i = 0; i < line_.size(); ++i) {
        switch (line_[i]) {
            case '\\':
                // Skips the escaped byte, so an escaped bracket neither opens nor closes a pair.
                ++i;
                break;
            case '[':
                brackets.push_back(i);
                break;
            case ']':
                if (!brackets.empty()) {
                    partner_[brackets.back()] = i;
                    brackets.pop_back();
                }
                break;
            case '(':
                parens.push_back(i);
                break;
            case ')':
                if (!parens.empty()) {
                    partner_[parens.back()] = i;
                    parens.pop_back();
                }
                break;
            default:
                break;
        }
    }
}

// Tries to read "[label](destination)" with its '[' at `open`. The label is parsed only once the
// brackets and parentheses are known to fit, so no recursive scan is thrown away.
std::optional<Scanner::Link> Scanner::link(std::size_t open, std::size_t end, int depth) {
    if (depth >= max_depth) return std::nullopt;
    if (partner_.empty()) match_pairs();
    std::size_t close = partner_[open];
    // npos is the largest value, so the first test also catches an unmatched '[' before close + 1
    // could overflow. A partner beyond `end` belongs to an enclosing range and does not count.
    if (close >= end || close + 1 >= end || line_[close + 1] != '(') return std::nullopt;
    std::size_t paren = partner_[close + 1];
    if (paren >= end) return std::nullopt;

    auto label = line_.substr(open + 1, close - open - 1);
    auto inside = core::text::trim_start(line_.substr(close + 2, paren - close - 2));
    // The destination ends at the first white space; what follows, such as a title, is not shown.
    // From (u "t") only u is kept.
    std::size_t word = 0;
    while (word < inside.size()) {
        auto c = text::decode(inside, word);
        if (is_space(c.code)) break;
        word += c.length;
    }
    auto destination = inside.substr(0, word);
    if (destination.size() > 1 && destination.front() == '<' && destination.back() == '>')
        destination = destination.substr(1, destination.size() - 2);

    // The link colour replaces colours set inside the label, for example that of a code span,
    // while bold or italic from the label is kept.
    auto spans = layout::styled(parse(open + 1, close, depth + 1), link_style);
    // A link without visible label shows its destination instead. Otherwise the destination
    // follows in dim parentheses, unless it equals the label as written, which would print the
    // same text twice.
    if (spans.empty()) {
        layout::push(spans, destination, link_style);
    } else if (!destination.empty() && destination != label) {
        Style dim{.dim = true};
        layout::push(spans, " (", dim);
        layout::push(spans, destination, dim);
        layout::push(spans, ")", dim);
    }
    return Link{std::move(spans), paren + 1};
}

// Returns the offset of the closing '>' if the text from `open` is an autolink: a scheme of at
// least two characters, a colon, at least one more character, and no white space. "<ab:c>" passes;
// "<a:b>" and "<ab:>" do not.
std::optional<std::size_t> Scanner::autolink_end(std::size_t open, std::size_t end) {
    // The next '>' and the next white space are remembered, so a line of many '<' stays linear.
    if (!close_angle_known_ || next_close_angle_ <= open) {
        next_close_angle_ = line_.find('>', open + 1);
        close_angle_known_ = true;
    }
    std::size_t close = next_close_angle_;
    if (close == std::string_view::npos || close >= end) return std::nullopt;

    std::size_t i = open + 1;
    while (i < close && (std::isalnum(static_cast<unsigned char>(line_[i])) || line_[i] == '+' ||
                         line_[i] == '-' || line_[i] == '.'))
        ++i;
    if (i >= close || line_[i] != ':' || i - (open + 1) < 2 || i + 1 >= close) return std::nullopt;

    if (!space_known_ || next_space_ <= open) {
        next_space_ = open + 1;
        while (next_space_ < line_.size()) {
            auto c = text::decode(line_, next_space_);
            if (is_space(c.code)) break;
            next_space_ += c.length;
        }
        space_known_ = true;
    }
    if (next_space_ < close) return std::nullopt;
    return close;
}

Spans Scanner::parse(std::size_t begin, std::size_t end, int depth) {
    std::vector<Token> tokens;
    std::string buffer;
    // Literal text gathers in the buffer and must be flushed before another token is added, or it
    // would end up behind it and under the wrong emphasis.
    auto flush = [&] {
        if (buffer.empty()) return;
        tokens.push_back(Token{Kind{Kind::Text{std::move(buffer)}}, {}});
        // A moved-from string has an unspecified value, so it is emptied explicitly.
        buffer.clear();
    };
    auto spans_token = [&](Spans spans) {
        flush();
        tokens.push_back(Token{Kind{Kind::Spans{std::move(spans)}}, {}});
    };

    std::size_t i = begin;
    while (i < end) {
        char c = line_[i];
        if (!is_special(c)) {
            // Special characters are ASCII, so this byte-wise scan cannot stop inside a multi-byte
            // character.
            std::size_t j = i + 1;
            while (j < end && !is_special(line_[j]))
                ++j;
            buffer.append(line_.substr(i, j - i));
            i = j;
            continue;
        }
        switch (c) {
            case '!':
            case '[': {
                // An image is handled as a link and shows its alternative text. If no link
                // follows, only the '!' is taken as text and the '[' is looked at again on the
                // next turn.
                std::size_t open = c == '!' ? i + 1 : i;
                if (open < end && line_[open] == '[') {
                    if (auto found = link(open, end, depth)) {
                        spans_token(std::move(found->spans));
                        i = found->end;
                        continue;
                    }
                }
                buffer += c;
                ++i;
                continue;
            }
            case '<': {
                if (auto close = autolink_end(i, end)) {
                    Spans spans;
                    layout::push(spans, line_.substr(i + 1, *close - i - 1), link_style);
                    spans_token(std::move(spans));
                    i = *close + 1;
                    continue;
                }
                buffer += c;
                ++i;
                continue;
            }
            case '\\':
                if (i + 1 < end && is_ascii_punctuation(line_[i + 1])) {
                    // The character goes straight to the text buffer, so it can no longer open or
                    // close anything.
                    buffer += line_[i + 1];
                    i += 2;
                } else {
                    buffer += c;
                    ++i;
                }
                continue;
            // A code span closes at the next run of exactly as many backticks. In "``a`b``" the
            // single backtick is stepped over and the content is "a`b".
            case '`': {
                std::size_t n = 0;
                while (i + n < end && line_[i + n] == '`')
                    ++n;
                std::size_t search = i + n;
                std::optional<std::size_t> closing;
                while (search < end) {
                    std::size_t run = line_.find('`', search);
                    if (run == std::string_view::npos || run >= end) break;
                    std::size_t length = 0;
                    while (run + length < end && line_[run + length] == '`')
                        ++length;
                    if (length == n) {
                        closing = run;
                        break;
                    }
                    search = run + length;
                }
                // The whole run becomes text at once; retrying from its second backtick could
                // match a shorter run.
                if (!closing) {
                    buffer.append(n, '`');
                    i += n;
                    continue;
                }
                auto code = line_.substr(i + n, *closing - i - n);
                // One space is removed from each side, which lets code begin or end with a
                // backtick. Code made only of white space is kept.
                if (code.size() > 1 && code.front() == ' ' && code.back() == ' ' &&
                    !core::text::is_blank(code))
                    code = code.substr(1, code.size() - 2);
                Spans spans;
                layout::push(spans, code, Style::coloured(code_colour));
                spans_token(std::move(spans));
                i = *closing + n;
                continue;
            }
            default: {  // '*', '_' or '~'
                std::size_t n = 0;
                while (i + n < end && line_[i + n] == c)
                    ++n;
                // The edges of the range count as spaces, so a run at the start of a link label
                // does not see the '['.
                char32_t previous = i == begin ? U' ' : before(line_, i);
                char32_t next = i + n >= end ? U' ' : at(line_, i + n);
                bool previous_space = is_space(previous), next_space = is_space(next);
                bool previous_punct = is_punctuation(previous), next_punct = is_punctuation(next);
                // A left-flanking run leans on the text after it and may open; a right-flanking
                // one leans on the text before it and may close. A run inside a word is both.
                bool left = !next_space && (!next_punct || previous_space || previous_punct);
                bool right = !previous_space && (!previous_punct || next_space || next_punct);
                Kind::Delimiter run{.marker = c, .length = n, .remaining = n};
                if (c == '*') {
                    run.open = left;
                    run.close = right;
                } else if (c == '_') {
                    // Underscores inside a word do nothing: in "a_b" the run is both left and
                    // right with no punctuation beside it, so neither flag is set.
                    run.open = left && (!right || previous_punct);
                    run.close = right && (!left || next_punct);
                } else if (n == 2) {
                    run.open = left;
                    run.close = right;
                }
                flush();
                tokens.push_back(Token{Kind{run}, {}});
                i += n;
                continue;
            }
        }
    }
    flush();

    // Must come after the last flush, since matches are recorded by token index.
    emphasis::resolve(tokens);

    Spans out;
    for (auto& token : tokens) {
        if (auto* text = std::get_if<Kind::Text>(&token.kind.value)) {
            layout::push(out, text->text, token.style);
        } else if (auto* run = std::get_if<Kind::Delimiter>(&token.kind.value)) {
            // Characters no match has used are printed. "**a*" gives a plain "*" and then an
            // italic "a".
            layout::push(out, std::string(run->remaining, run->marker), token.style);
        } else {
            // Emphasis around a link or code span is added to its spans; the token style has no
            // colour, so theirs survive.
            for (auto& span : std::get<Kind::Spans>(token.kind.value).spans)
                layout::push(out, span.text, layout::merged(span.style, token.style));
        }
    }
    return out;
}

}  // namespace

// Symbols count as well as punctuation proper, and in ASCII so do control characters that are not
// white space.
bool is_punctuation(char32_t c) {
    if (c < 0x80) return !std::isalnum(static_cast<int>(c)) && !is_space(c);
    if (is_space(c)) return false;
    auto u = static_cast<UChar32>(c);
    if (u_hasBinaryProperty(u, UCHAR_ALPHABETIC)) return false;
    auto type = u_charType(u);
    return type != U_DECIMAL_DIGIT_NUMBER && type != U_LETTER_NUMBER && type != U_OTHER_NUMBER;
}

layout::Spans parse(std::string_view text) {
    return Scanner(text).parse(0, text.size(), 0);
}

}  // namespace tui::markdown::inlines

namespace tui::markdown {

// parse() gives the original text back as plain text: "a*b" becomes "a\*b", whose '*' can no
// longer start emphasis.
std::string escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (inlines::is_ascii_punctuation(c)) out += '\\';
        out += c;
    }
    return out;
}

}  // namespace tui::markdown
