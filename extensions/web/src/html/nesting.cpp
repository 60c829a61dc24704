#include "extensions/web/src/html/nesting.hpp"

#include <cstdint>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace web::html {

namespace {

bool letter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool space(char c) {
    return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}
char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool one_of(std::string_view name, std::initializer_list<std::string_view> names) {
    for (auto n : names)
        if (n == name) return true;
    return false;
}

// Elements that never hold others.
bool is_void(std::string_view name) {
    return one_of(
        name, {"area", "base", "basefont", "bgsound", "br", "col", "embed", "frame", "hr", "image",
               "img", "input", "keygen", "link", "meta", "param", "source", "track", "wbr"});
}

// Elements whose end tag may be left out: the parser closes them itself, so they do not pile up.
// (rb, rt, rp and rtc close one another only inside ruby, so they count.)
bool optional_end(std::string_view name) {
    return one_of(name, {"html", "head", "body", "p", "li", "dt", "dd", "optgroup", "option",
                         "colgroup", "caption", "thead", "tbody", "tfoot", "tr", "td", "th"});
}

// Elements whose content is text up to their own end tag.
bool raw_text(std::string_view name) {
    return one_of(name, {"script", "style", "textarea", "title", "xmp", "iframe", "noembed",
                         "noframes", "noscript", "plaintext"});
}

// The end of a tag that starts at `at` ("<" or "</" already passed up to `from`): just after its
// ">", with quoted attribute values skipped; the end of the text when it has none.
std::size_t tag_end(std::string_view text, std::size_t from) {
    std::size_t i = from;
    while (i < text.size()) {
        char c = text[i];
        if (c == '>') return i + 1;
        if (c == '=') {
            ++i;
            while (i < text.size() && space(text[i]))
                ++i;
            if (i < text.size() && (text[i] == '"' || text[i] == '\'')) {
                auto close = text.find(text[i], i + 1);
                if (close == std::string_view::npos) return text.size();
                i = close + 1;
            }
            continue;
        }
        ++i;
    }
    return text.size();
}

// Just after the end tag of a raw-text element, or the end of the text.
std::size_t raw_end(std::string_view text, std::size_t from, std::string_view name) {
    std::size_t i = from;
    while ((i = text.find("</", i)) != std::string_view::npos) {
        std::size_t j = i + 2;
        std::size_t k = 0;
        while (k < name.size() && j + k < text.size() && lower(text[j + k]) == name[k])
            ++k;
        if (k == name.size() && (j + k == text.size() || space(text[j + k]) || text[j + k] == '/' ||
                                 text[j + k] == '>'))
            return tag_end(text, j + k);
        i = j;
    }
    return text.size();
}

// The formatting elements that the parser keeps in its list and re-opens in each later block
// until their own end tag.
bool formatting(std::string_view name) {
    return one_of(name, {"a", "b", "big", "code", "em", "font", "i", "nobr", "s", "small", "strike",
                         "strong", "tt", "u"});
}

// Elements whose start or end tag ends the blocks that formatting elements are re-opened in.
bool block(std::string_view name) {
    return one_of(
        name,
        {"address", "article", "aside",  "blockquote", "body",  "caption", "center",   "dd",
         "details", "dialog",  "dir",    "div",        "dl",    "dt",      "fieldset", "figcaption",
         "figure",  "footer",  "form",   "h1",         "h2",    "h3",      "h4",       "h5",
         "h6",      "header",  "hgroup", "hr",         "html",  "li",      "listing",  "main",
         "menu",    "nav",     "ol",     "p",          "pre",   "section", "summary",  "table",
         "tbody",   "td",      "tfoot",  "th",         "thead", "tr",      "ul"});
}

// A formatting element left open: its name and its tag's attributes, as the parser compares them.
struct Listed {
    std::string name;
    std::string_view attributes;
};

// Elements opened one inside the other with the same name and fate are one run: a page of a
// million nested divisions keeps a short stack.
struct Run {
    std::uint32_t name;
    bool dropped;
    bool foreign;  // svg or math
    std::uint32_t count;
};

class Capper {
  public:
    Capper(std::string_view text, std::size_t limit) : text_(text), limit_(limit) {}

    // Whether anything was dropped; then `out` holds the result.
    bool run() {
        std::size_t i = 0;
        while ((i = text_.find('<', i)) != std::string_view::npos)
            i = markup(i);
        if (!changed_) return false;
        out_.append(text_.substr(copied_));
        return true;
    }
    std::string out_;

  private:
    std::size_t markup(std::size_t at) {
        std::string_view rest = text_.substr(at);
        if (rest.starts_with("<!--")) {
            if (rest.starts_with("<!-->")) return at + 5;
            if (rest.starts_with("<!--->")) return at + 6;
            auto close = text_.find("-->", at + 4);
            return close == std::string_view::npos ? text_.size() : close + 3;
        }
        if (rest.starts_with("<!") || rest.starts_with("<?")) {
            auto close = text_.find('>', at + 2);
            return close == std::string_view::npos ? text_.size() : close + 1;
        }
        bool end = rest.starts_with("</");
        std::size_t name_at = at + (end ? 2 : 1);
        if (name_at >= text_.size() || !letter(text_[name_at])) return at + 1;
        std::size_t name_end = name_at;
        while (name_end < text_.size() && !space(text_[name_end]) && text_[name_end] != '/' &&
               text_[name_end] != '>')
            ++name_end;
        std::string name(text_.substr(name_at, name_end - name_at));
        for (char& c : name)
            c = lower(c);
        std::size_t after = tag_end(text_, name_end);
        if (block(name)) close_formatting(at);
        if (end && formatting(name)) unlist(name);
        if (!end && formatting(name) && depth_ < limit_)
            list(name, text_.substr(name_end, after - name_end));
        return end ? end_tag(at, after, name) : start_tag(at, after, name);
    }

    std::uint32_t id(const std::string& name) {
        auto [found, added] = ids_.try_emplace(name, static_cast<std::uint32_t>(counts_.size()));
        if (added) counts_.push_back(0);
        return found->second;
    }

    bool heading(std::uint32_t name) const {
        for (std::string_view h : {"h1", "h2", "h3", "h4", "h5", "h6"}) {
            auto found = ids_.find(std::string(h));
            if (found != ids_.end() && found->second == name) return true;
        }
        return false;
    }

    // What the parser closes or ignores by itself at this start tag, so that sloppy pages do
    // not pile up elements that a browser would not nest.
    bool implied(const std::string& name) {
        auto found = ids_.find(name);
        bool open = found != ids_.end() && counts_[found->second] > 0;
        if (name == "form") return open;  // a form inside a form is ignored
        if (open && (name == "a" || name == "nobr" || name == "button" || name == "select")) {
            while (stack_.back().name != found->second)
                pop(stack_.back().count);
            pop(1);
        } else if (name.size() == 2 && name[0] == 'h' && name[1] >= '1' && name[1] <= '6' &&
                   !stack_.empty() && !stack_.back().dropped && heading(stack_.back().name)) {
            pop(1);
        }
        return false;
    }

    std::size_t start_tag(std::size_t at, std::size_t after, const std::string& name) {
        if (raw_text(name)) return name == "plaintext" ? text_.size() : raw_end(text_, after, name);
        bool self_closing = after >= 2 && text_[after - 1] == '>' && text_[after - 2] == '/';
        if (is_void(name) || optional_end(name) || (self_closing && foreign_ > 0)) return after;
        if (implied(name)) return after;
        bool drop = depth_ >= limit_;
        bool foreign = name == "svg" || name == "math";
        if (drop) {
            cut(at, after);
        } else {
            ++depth_;
            if (foreign) ++foreign_;
        }
        std::uint32_t name_id = id(name);
        ++counts_[name_id];
        if (!stack_.empty() && stack_.back().name == name_id && stack_.back().dropped == drop)
            ++stack_.back().count;
        else
            stack_.push_back({name_id, drop, foreign, 1});
        return after;
    }

    // Takes `n` elements off the top run.
    void pop(std::uint32_t n) {
        Run& top = stack_.back();
        counts_[top.name] -= n;
        if (!top.dropped) {
            depth_ -= n;
            if (top.foreign) foreign_ -= n;
        }
        top.count -= n;
        if (top.count == 0) stack_.pop_back();
    }

    std::size_t end_tag(std::size_t at, std::size_t after, const std::string& name) {
        auto found = ids_.find(name);
        if (found == ids_.end() || counts_[found->second] == 0) return after;
        // The end tag closes its nearest element and every one opened inside it; each is on
        // the stack once, so this work is bounded by the tags.
        while (stack_.back().name != found->second)
            pop(stack_.back().count);
        bool dropped = stack_.back().dropped;
        pop(1);
        if (dropped) cut(at, after);
        return after;
    }

    // The parser keeps three equal formatting elements at most; a new link or nobr closes the
    // former one.
    void list(const std::string& name, std::string_view attributes) {
        if (name == "a" || name == "nobr") unlist(name);
        std::size_t equal = 0;
        std::size_t first = listed_.size();
        for (std::size_t i = listed_.size(); i-- > 0;) {
            if (listed_[i].name != name || listed_[i].attributes != attributes) continue;
            ++equal;
            first = i;
        }
        if (equal >= 3) remove(first);
        listed_.push_back({name, attributes});
        tag_bytes_ += attributes.size();
    }

    void unlist(const std::string& name) {
        for (std::size_t i = listed_.size(); i-- > 0;) {
            if (listed_[i].name != name) continue;
            remove(i);
            return;
        }
    }

    void remove(std::size_t i) {
        tag_bytes_ -= listed_[i].attributes.size();
        listed_.erase(listed_.begin() + static_cast<std::ptrdiff_t>(i));
    }

    // Formatting elements left open are re-created, with their attributes, in every block that
    // follows: a page of short blocks after many of them would make a tree far larger than
    // itself. As a block starts or ends, all but the few oldest are closed by end tags put in
    // before it, so each block re-opens a few small elements at most.
    void close_formatting(std::size_t at) {
        if (listed_.size() <= max_reopened && tag_bytes_ <= max_reopened_bytes) return;
        std::string ends;
        while (!listed_.empty() &&
               (listed_.size() > max_reopened || tag_bytes_ > max_reopened_bytes)) {
            ends += "</" + listed_.back().name + ">";
            tag_bytes_ -= listed_.back().attributes.size();
            listed_.pop_back();
        }
        insert(at, ends);
    }

    void insert(std::size_t at, std::string_view added) {
        if (!changed_) out_.reserve(text_.size());
        changed_ = true;
        out_.append(text_.substr(copied_, at - copied_));
        out_.append(added);
        copied_ = at;
    }

    void cut(std::size_t from, std::size_t to) {
        if (!changed_) out_.reserve(text_.size());
        changed_ = true;
        out_.append(text_.substr(copied_, from - copied_));
        copied_ = to;
    }

    std::string_view text_;
    std::size_t limit_;
    std::vector<Run> stack_;
    std::unordered_map<std::string, std::uint32_t> ids_;
    std::vector<std::size_t> counts_;  // of each name on the stack
    std::vector<Listed> listed_;
    std::size_t tag_bytes_ = 0;  // of the attributes of `listed_`
    std::size_t depth_ = 0;
    std::size_t foreign_ = 0;
    std::size_t copied_ = 0;
    bool changed_ = false;
};

}  // namespace

std::string cap_nesting(std::string text, std::size_t limit) {
    Capper capper(text, limit);
    if (!capper.run()) return text;
    return std::move(capper.out_);
}

}  // namespace web::html
