#include "extensions/web/src/html/convert.hpp"

#include <algorithm>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "extensions/web/src/html/blocks.hpp"

namespace web::html {

namespace {

enum class Mode { Markdown, Text };

bool block(GumboTag tag) {
    switch (tag) {
        case GUMBO_TAG_ADDRESS:
        case GUMBO_TAG_ARTICLE:
        case GUMBO_TAG_ASIDE:
        case GUMBO_TAG_BODY:
        case GUMBO_TAG_CAPTION:
        case GUMBO_TAG_CENTER:
        case GUMBO_TAG_DD:
        case GUMBO_TAG_DETAILS:
        case GUMBO_TAG_DIR:
        case GUMBO_TAG_DIV:
        case GUMBO_TAG_DL:
        case GUMBO_TAG_DT:
        case GUMBO_TAG_FIELDSET:
        case GUMBO_TAG_FIGCAPTION:
        case GUMBO_TAG_FIGURE:
        case GUMBO_TAG_FOOTER:
        case GUMBO_TAG_FORM:
        case GUMBO_TAG_HEADER:
        case GUMBO_TAG_HGROUP:
        case GUMBO_TAG_HTML:
        case GUMBO_TAG_LEGEND:
        case GUMBO_TAG_MAIN:
        case GUMBO_TAG_MENU:
        case GUMBO_TAG_NAV:
        case GUMBO_TAG_P:
        case GUMBO_TAG_SECTION:
        case GUMBO_TAG_SUMMARY:
        case GUMBO_TAG_TR:
        case GUMBO_TAG_TBODY:
        case GUMBO_TAG_THEAD:
        case GUMBO_TAG_TFOOT:
        case GUMBO_TAG_TD:
        case GUMBO_TAG_TH:
        case GUMBO_TAG_LI:
            return true;
        default:
            return false;
    }
}

bool is_text(const GumboNode& node) {
    return node.type == GUMBO_NODE_TEXT || node.type == GUMBO_NODE_WHITESPACE ||
           node.type == GUMBO_NODE_CDATA;
}

// All text below the node, as it stands, without that of dropped elements.
void raw_text(const GumboNode& node, std::string& out) {
    if (is_text(node)) {
        out += node.v.text.text;
        return;
    }
    if (!is_element(node) || hidden(node.v.element.tag)) return;
    if (node.v.element.tag == GUMBO_TAG_BR) {
        out += '\n';
        return;
    }
    const GumboVector& all = node.v.element.children;
    for (unsigned i = 0; i < all.length; ++i)
        raw_text(child(all, i), out);
}

// Markdown's characters that would open syntax anywhere in a line.
void escape_inline(std::string_view text, std::string& out) {
    for (char c : text) {
        switch (c) {
            case '\\':
            case '`':
            case '*':
            case '_':
            case '[':
            case ']':
            case '<':
                out += '\\';
                [[fallthrough]];
            default:
                out += c;
        }
    }
}

std::size_t longest_run(std::string_view text, char mark) {
    std::size_t longest = 0, run = 0;
    for (char c : text) {
        run = c == mark ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    return longest;
}

// A code span whose fence is longer than any run of backticks inside.
std::string code_span(std::string_view code) {
    std::string fence(longest_run(code, '`') + 1, '`');
    bool pad = code.front() == '`' || code.back() == '`';
    return fmt::format("{}{}{}{}{}", fence, pad ? " " : "", code, pad ? " " : "", fence);
}

// A link target, in angle brackets when it holds what would end it.
std::string destination(std::string_view url) {
    bool plain = std::none_of(url.begin(), url.end(), [](char c) {
        return c == ' ' || c == '(' || c == ')' || c == '<' || c == '>' || c == '\n';
    });
    if (plain) return std::string(url);
    std::string out = "<";
    for (char c : url) {
        if (c == '<' || c == '>' || c == '\n') continue;
        out += c;
    }
    out += '>';
    return out;
}

std::string collapsed(std::string_view text) {
    std::string out;
    bool gap = false;
    for (char c : text) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f') {
            gap = !out.empty();
            continue;
        }
        if (gap) out += ' ';
        gap = false;
        out += c;
    }
    return out;
}

class Converter {
  public:
    Converter(Mode mode, std::optional<std::size_t> width, Output& output, const Stop& stop)
        : mode_(mode), blocks_(width, output), output_(output), stop_(stop) {
        blocks_.escape_line_starts = mode == Mode::Markdown;
    }

    void node(const GumboNode& node) {
        if (stopped_ || output_.cut) return;
        if (stop_.every(asked_)) {
            stopped_ = true;
            return;
        }
        if (is_text(node)) {
            text(node.v.text.text);
        } else if (node.type == GUMBO_NODE_DOCUMENT) {
            children(node);
        } else if (node.type == GUMBO_NODE_ELEMENT) {
            element(node);
        }
    }

    std::string finish() { return blocks_.finish(); }
    bool stopped() const { return stopped_; }

  private:
    bool markdown() const { return mode_ == Mode::Markdown; }

    void text(std::string_view text) {
        if (!markdown()) {
            blocks_.text(text);
            return;
        }
        std::string escaped;
        escape_inline(text, escaped);
        if (in_cell_) {
            std::string piped;
            for (char c : escaped) {
                if (c == '|') piped += '\\';
                piped += c;
            }
            escaped = std::move(piped);
        }
        blocks_.text(escaped);
    }

    void children(const GumboNode& node) {
        const GumboVector& all = html::children(node);
        for (unsigned i = 0; i < all.length; ++i)
            this->node(child(all, i));
    }

    void wrapped(const GumboNode& node, std::string_view mark) {
        if (!markdown()) return children(node);
        blocks_.open(std::string(mark), std::string(mark));
        children(node);
        blocks_.close();
    }

    void element(const GumboNode& node) {
        GumboTag tag = node.v.element.tag;
        if (hidden(tag)) return;
        if (int level = heading_level(tag)) return heading(node, level);
        switch (tag) {
            case GUMBO_TAG_BR:
                if (in_heading_ || in_cell_)
                    blocks_.text(" ");
                else
                    blocks_.line_break(markdown() ? "\\" : "");
                return;
            case GUMBO_TAG_HR:
                blocks_.paragraph();
                blocks_.literal({markdown() ? "---" : "----------"});
                return;
            case GUMBO_TAG_PRE:
                return pre(node);
            case GUMBO_TAG_CODE:
            case GUMBO_TAG_KBD:
            case GUMBO_TAG_SAMP:
            case GUMBO_TAG_TT:
                return code(node);
            case GUMBO_TAG_EM:
            case GUMBO_TAG_I:
                return wrapped(node, "*");
            case GUMBO_TAG_STRONG:
            case GUMBO_TAG_B:
                return wrapped(node, "**");
            case GUMBO_TAG_A:
                return link(node);
            case GUMBO_TAG_IMG:
                return image(node);
            case GUMBO_TAG_UL:
            case GUMBO_TAG_OL:
            case GUMBO_TAG_MENU:
                return list(node);
            case GUMBO_TAG_LI:
                return item(node, "- ");
            case GUMBO_TAG_BLOCKQUOTE:
                blocks_.paragraph();
                blocks_.push(markdown() ? "> " : "  ", markdown() ? "> " : "  ");
                children(node);
                blocks_.pop();
                blocks_.paragraph();
                return;
            case GUMBO_TAG_TABLE:
                if (!in_cell_) return table(node);
                break;
            default:
                break;
        }
        if (block(tag) && !in_cell_) {
            blocks_.paragraph();
            children(node);
            blocks_.paragraph();
        } else if (block(tag)) {
            blocks_.text(" ");
            children(node);
            blocks_.text(" ");
        } else {
            children(node);
        }
    }

    void heading(const GumboNode& node, int level) {
        if (in_cell_ || in_heading_) return children(node);
        blocks_.paragraph();
        blocks_.heading(markdown() ? std::string(level, '#') + " " : std::string());
        in_heading_ = true;
        children(node);
        in_heading_ = false;
        blocks_.paragraph();
    }

    void pre(const GumboNode& node) {
        std::string text;
        raw_text(node, text);
        if (in_cell_ || in_heading_) {
            this->text(text);
            return;
        }
        if (text.starts_with('\n')) text.erase(0, 1);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
            text.pop_back();
        std::vector<std::string> lines;
        std::string language;
        if (markdown()) {
            language = code_language(node);
            std::size_t ticks = std::max<std::size_t>(3, longest_run(text, '`') + 1);
            lines.push_back(std::string(ticks, '`') + language);
        }
        std::size_t start = 0;
        while (start <= text.size() && !text.empty()) {
            auto end = text.find('\n', start);
            std::string line = text.substr(start, end == std::string::npos ? end : end - start);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            lines.push_back(std::move(line));
            if (end == std::string::npos) break;
            start = end + 1;
        }
        if (markdown())
            lines.push_back(lines.front().substr(0, lines.front().size() - language.size()));
        blocks_.paragraph();
        if (lines.size() > (markdown() ? 2u : 0u)) blocks_.literal(lines);
        blocks_.paragraph();
    }

    // The language of a code block from a "language-…" (or "lang-…") class of the block or of
    // its one code element.
    static std::string code_language(const GumboNode& pre) {
        auto from = [](const GumboNode& element) -> std::string {
            const char* classes = attribute(element, "class");
            if (!classes) return {};
            std::string_view all = classes;
            std::size_t i = 0;
            while (i < all.size()) {
                while (i < all.size() && all[i] == ' ')
                    ++i;
                std::size_t end = all.find(' ', i);
                std::string_view one = all.substr(i, end == all.npos ? all.npos : end - i);
                for (std::string_view prefix : {"language-", "lang-"})
                    if (one.starts_with(prefix) && one.size() > prefix.size())
                        return std::string(one.substr(prefix.size()));
                if (end == all.npos) break;
                i = end + 1;
            }
            return {};
        };
        if (auto language = from(pre); !language.empty()) return language;
        const GumboVector& all = pre.v.element.children;
        for (unsigned i = 0; i < all.length; ++i) {
            const GumboNode& one = child(all, i);
            if (one.type == GUMBO_NODE_ELEMENT && one.v.element.tag == GUMBO_TAG_CODE)
                return from(one);
        }
        return {};
    }

    void code(const GumboNode& node) {
        std::string text;
        raw_text(node, text);
        std::string code = collapsed(text);
        if (code.empty()) return;
        if (!markdown()) {
            blocks_.text(code);
            return;
        }
        if (in_cell_) {
            std::string piped;
            for (char c : code) {
                if (c == '|') piped += '\\';
                piped += c;
            }
            code = std::move(piped);
        }
        blocks_.atom(code_span(code));
    }

    void link(const GumboNode& node) {
        const char* href = attribute(node, "href");
        std::string_view target = href ? href : "";
        if (!markdown() || target.empty() || target.starts_with("javascript:"))
            return children(node);
        blocks_.open("[", "](" + destination(target) + ")");
        children(node);
        blocks_.close();
    }

    void image(const GumboNode& node) {
        const char* alt = attribute(node, "alt");
        const char* src = attribute(node, "src");
        std::string_view source = src ? src : "";
        // Inline data would flood the text with Base64.
        if (!markdown() || source.empty() || source.starts_with("data:")) {
            if (alt) text(alt);
            return;
        }
        std::string label;
        if (alt) escape_inline(collapsed(alt), label);
        blocks_.atom(fmt::format("![{}]({})", label, destination(source)));
    }

    void list(const GumboNode& node) {
        if (in_cell_ || in_heading_) return children(node);
        bool ordered = node.v.element.tag == GUMBO_TAG_OL;
        long number = 1;
        if (const char* start = attribute(node, "start")) {
            char* end = nullptr;
            long value = std::strtol(start, &end, 10);
            if (end != start) number = value;
        }
        // A list inside an item follows the item's text on the next line.
        if (lists_ > 0)
            blocks_.next_line();
        else
            blocks_.paragraph();
        ++lists_;
        const GumboVector& all = node.v.element.children;
        bool first = true;
        for (unsigned i = 0; i < all.length; ++i) {
            const GumboNode& one = child(all, i);
            if (one.type == GUMBO_NODE_ELEMENT && one.v.element.tag == GUMBO_TAG_LI) {
                if (!first) blocks_.next_line();
                first = false;
                item(one, ordered ? fmt::format("{}. ", number++) : std::string("- "));
            } else {
                this->node(one);
            }
        }
        --lists_;
        blocks_.paragraph();
    }

    void item(const GumboNode& node, std::string marker) {
        if (in_cell_ || in_heading_) return children(node);
        blocks_.push(std::move(marker), "  ");
        children(node);
        blocks_.pop();
    }

    // The rows of a table, not those of tables inside it.
    static void rows(const GumboNode& node, std::vector<const GumboNode*>& out) {
        const GumboVector& all = node.v.element.children;
        for (unsigned i = 0; i < all.length; ++i) {
            const GumboNode& one = child(all, i);
            if (one.type != GUMBO_NODE_ELEMENT) continue;
            GumboTag tag = one.v.element.tag;
            if (tag == GUMBO_TAG_TR)
                out.push_back(&one);
            else if (tag == GUMBO_TAG_THEAD || tag == GUMBO_TAG_TBODY || tag == GUMBO_TAG_TFOOT)
                rows(one, out);
        }
    }

    std::string cell(const GumboNode& node) {
        Converter inner(mode_, std::nullopt, output_, stop_);
        inner.in_cell_ = true;
        inner.children(node);
        std::string text = inner.finish();
        stopped_ = stopped_ || inner.stopped();
        std::replace(text.begin(), text.end(), '\n', ' ');
        return collapsed(text);
    }

    // Whether a cell holds what only a page's layout puts in a table: headings, code blocks,
    // lists, paragraphs, quotes or tables.
    static bool holds_blocks(const GumboNode& node) {
        const GumboVector& all = node.v.element.children;
        for (unsigned i = 0; i < all.length; ++i) {
            const GumboNode& one = child(all, i);
            if (one.type != GUMBO_NODE_ELEMENT) continue;
            switch (one.v.element.tag) {
                case GUMBO_TAG_PRE:
                case GUMBO_TAG_UL:
                case GUMBO_TAG_OL:
                case GUMBO_TAG_DL:
                case GUMBO_TAG_P:
                case GUMBO_TAG_BLOCKQUOTE:
                case GUMBO_TAG_TABLE:
                    return true;
                default:
                    if (heading_level(one.v.element.tag) || holds_blocks(one)) return true;
            }
        }
        return false;
    }

    static bool is_cell(const GumboNode& node) {
        return node.type == GUMBO_NODE_ELEMENT &&
               (node.v.element.tag == GUMBO_TAG_TD || node.v.element.tag == GUMBO_TAG_TH);
    }

    // A layout table: its caption, then each cell's blocks in reading order.
    void layout(const GumboNode& node, const std::vector<const GumboNode*>& found) {
        const GumboVector& all = node.v.element.children;
        for (unsigned i = 0; i < all.length; ++i) {
            const GumboNode& one = child(all, i);
            if (one.type == GUMBO_NODE_ELEMENT && one.v.element.tag == GUMBO_TAG_CAPTION) {
                blocks_.paragraph();
                this->node(one);
                blocks_.paragraph();
            }
        }
        for (const GumboNode* row : found) {
            const GumboVector& cells = row->v.element.children;
            for (unsigned i = 0; i < cells.length; ++i) {
                if (!is_cell(child(cells, i))) continue;
                blocks_.paragraph();
                children(child(cells, i));
                blocks_.paragraph();
            }
        }
    }

    void table(const GumboNode& node) {
        std::vector<const GumboNode*> found;
        rows(node, found);
        for (const GumboNode* row : found) {
            const GumboVector& all = row->v.element.children;
            for (unsigned i = 0; i < all.length; ++i)
                if (is_cell(child(all, i)) && holds_blocks(child(all, i)))
                    return layout(node, found);
        }
        std::vector<std::vector<std::string>> cells;
        std::size_t columns = 0;
        for (const GumboNode* row : found) {
            std::vector<std::string> line;
            const GumboVector& all = row->v.element.children;
            for (unsigned i = 0; i < all.length; ++i)
                if (is_cell(child(all, i))) line.push_back(cell(child(all, i)));
            columns = std::max(columns, line.size());
            cells.push_back(std::move(line));
        }
        blocks_.paragraph();
        const GumboVector& all = node.v.element.children;
        for (unsigned i = 0; i < all.length; ++i) {
            const GumboNode& one = child(all, i);
            if (one.type == GUMBO_NODE_ELEMENT && one.v.element.tag == GUMBO_TAG_CAPTION) {
                this->node(one);
                blocks_.paragraph();
            }
        }
        if (columns == 0) return;
        std::vector<std::string> lines;
        for (std::size_t r = 0; r < cells.size(); ++r) {
            auto& line = cells[r];
            line.resize(columns);
            if (markdown()) {
                std::string out = "|";
                for (const auto& c : line)
                    out += " " + c + " |";
                lines.push_back(std::move(out));
                if (r == 0) {
                    std::string rule = "|";
                    for (std::size_t c = 0; c < columns; ++c)
                        rule += " --- |";
                    lines.push_back(std::move(rule));
                }
            } else {
                std::string out;
                for (std::size_t c = 0; c < columns; ++c) {
                    if (c > 0) out += " | ";
                    out += line[c];
                }
                while (!out.empty() && out.back() == ' ')
                    out.pop_back();
                lines.push_back(std::move(out));
            }
        }
        blocks_.literal(lines);
        blocks_.paragraph();
    }

    Mode mode_;
    Blocks blocks_;
    Output& output_;
    const Stop& stop_;
    std::size_t asked_ = 0;
    bool stopped_ = false;
    bool in_heading_ = false;
    bool in_cell_ = false;
    int lists_ = 0;
};

core::Result<std::string> convert(const Tree& tree, Mode mode, std::optional<std::size_t> width,
                                  const Stop& stop) {
    Output output{output_limit};
    Converter converter(mode, width, output, stop);
    converter.node(tree.document());
    if (converter.stopped()) return core::fail(stop.reason());
    std::string out = converter.finish();
    if (output.cut)
        out += fmt::format(
            "\n\n(The page is cut here: its converted text is longer than {} MiB; pass a "
            "`selector` to read a part of it.)",
            output_limit >> 20);
    if (tree.flattened())
        out += fmt::format(
            "\n\n(Parts of the page nested deeper than {} elements are given as plain text.)",
            max_tree_depth);
    return out;
}

}  // namespace

core::Result<std::string> markdown(const Tree& tree, const Stop& stop) {
    return convert(tree, Mode::Markdown, std::nullopt, stop);
}

core::Result<std::string> text(const Tree& tree, std::size_t width, const Stop& stop) {
    return convert(tree, Mode::Text, width, stop);
}

}  // namespace web::html
