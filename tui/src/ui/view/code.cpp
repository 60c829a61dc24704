#include "tui/src/ui/view/code.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <optional>

#include "tui/src/text.hpp"

namespace tui::ui::view::code {

namespace {

struct Language {
    std::vector<std::string_view> names;
    std::vector<std::string_view> keywords;
    std::optional<std::string_view> comment;
};

const std::array<Language, 5>& languages() {
    static const std::array<Language, 5> table = {
        Language{{"javascript", "js", "typescript", "ts", "jsx", "tsx"},
                 {"async",      "await",   "break",  "case",     "catch",  "class",     "const",
                  "continue",   "default", "delete", "do",       "else",   "export",    "extends",
                  "false",      "finally", "for",    "function", "if",     "import",    "in",
                  "instanceof", "let",     "new",    "null",     "of",     "return",    "switch",
                  "this",       "throw",   "true",   "try",      "typeof", "undefined", "var",
                  "while",      "yield"},
                 "//"},
        Language{
            {"rust", "rs"},
            {"as",     "async", "await", "break", "const", "continue", "crate", "else",  "enum",
             "false",  "fn",    "for",   "if",    "impl",  "in",       "let",   "loop",  "match",
             "mod",    "move",  "mut",   "pub",   "ref",   "return",   "self",  "Self",  "static",
             "struct", "super", "trait", "true",  "type",  "unsafe",   "use",   "where", "while"},
            "//"},
        Language{{"python", "py"},
                 {"and",  "as",     "async",  "await",  "break",  "class",   "continue", "def",
                  "del",  "elif",   "else",   "except", "False",  "finally", "for",      "from",
                  "if",   "import", "in",     "is",     "lambda", "None",    "not",      "or",
                  "pass", "raise",  "return", "True",   "try",    "while",   "with",     "yield"},
                 "#"},
        Language{{"bash", "sh", "shell", "zsh"},
                 {"case", "do", "done", "elif", "else", "esac", "export", "fi", "for", "function",
                  "if", "in", "local", "return", "then", "while"},
                 "#"},
        Language{{"json"}, {"false", "null", "true"}, std::nullopt},
    };
    return table;
}

const Language* find(std::string_view name) {
    std::string lower(name);
    for (auto& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    for (const auto& language : languages())
        if (std::find(language.names.begin(), language.names.end(), lower) != language.names.end())
            return &language;
    return nullptr;
}

bool is_alphabetic(char32_t c) {
    if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC);
}

bool is_alphanumeric(char32_t c) {
    if (c < 0x80) return is_alphabetic(c) || (c >= '0' && c <= '9');
    if (is_alphabetic(c)) return true;
    auto type = u_charType(static_cast<UChar32>(c));
    return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

bool is_ascii_alphanumeric(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

core::Style coloured(core::Style style, core::Color colour) {
    style.color = colour;
    return style;
}

}  // namespace

std::vector<std::pair<std::string, core::Style>> highlight(std::string_view language_name,
                                                           std::string_view line,
                                                           const core::Style& base) {
    const Language* language = find(language_name);
    if (!language) return {{std::string(line), base}};

    std::vector<std::pair<std::string, core::Style>> out;
    auto add = [&](std::string_view text, const core::Style& style) {
        if (text.empty()) return;
        if (!out.empty() && out.back().second == style)
            out.back().first += text;
        else
            out.emplace_back(std::string(text), style);
    };

    std::size_t i = 0;
    while (i < line.size()) {
        auto rest = line.substr(i);
        if (language->comment && rest.starts_with(*language->comment)) {
            auto style = coloured(base, core::Color::Gray);
            style.dim = true;
            add(rest, style);
            break;
        }
        char c = line[i];
        if (c == '"' || c == '\'' || c == '`') {
            std::size_t j = i + 1;
            while (j < line.size() && line[j] != c)
                j += line[j] == '\\' ? 2 : 1;
            std::size_t end = std::min(j + 1, line.size());
            add(line.substr(i, end - i), coloured(base, core::Color::Green));
            i = end;
            continue;
        }
        if (c >= '0' && c <= '9') {
            std::size_t j = i + 1;
            while (j < line.size() &&
                   (is_ascii_alphanumeric(line[j]) || line[j] == '.' || line[j] == '_'))
                ++j;
            add(line.substr(i, j - i), coloured(base, core::Color::Yellow));
            i = j;
            continue;
        }
        auto first = text::decode(line, i);
        if (first.code == '_' || is_alphabetic(first.code)) {
            std::size_t j = i + first.length;
            while (j < line.size()) {
                auto next = text::decode(line, j);
                if (next.code != '_' && !is_alphanumeric(next.code)) break;
                j += next.length;
            }
            auto word = line.substr(i, j - i);
            bool keyword = std::find(language->keywords.begin(), language->keywords.end(), word) !=
                           language->keywords.end();
            add(word, keyword ? coloured(base, core::Color::Magenta) : base);
            i = j;
            continue;
        }
        add(line.substr(i, first.length), base);
        i += first.length;
    }
    return out;
}

}  // namespace tui::ui::view::code
