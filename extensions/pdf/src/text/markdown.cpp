#include <algorithm>
#include <array>
#include <charconv>
#include <string_view>

#include <fmt/format.h>

#include "extensions/common/src/chars.hpp"
#include "extensions/pdf/src/text/page_text.hpp"
#include "extensions/pdf/src/text/unicode.hpp"

namespace pdf::text {

namespace {

namespace chars = extension_common::chars;

// The shortest fixed form that reads back as the same number: 0, 1, 0.25.
std::string number(double v) {
    std::array<char, 400> buffer{};
    auto [end, error] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), v + 0.0,
                                      std::chars_format::fixed);
    return std::string(buffer.data(), end);
}

constexpr std::array<char32_t, 16> bullets = {0x2022, 0x2023, 0x2043, 0x2219, 0x25A0, 0x25A1,
                                              0x25AA, 0x25AB, 0x25B6, 0x25BA, 0x25C6, 0x25CB,
                                              0x25CF, 0x25E6, 0x2756, 0x27A2};

std::string_view trim_start(std::string_view text) {
    while (!text.empty()) {
        auto [c, length] = chars::decode(text);
        if (!unicode::is_white_space(c)) break;
        text.remove_prefix(length);
    }
    return text;
}

bool has_letter(std::string_view text) {
    bool found = false;
    chars::each(text, [&](char32_t c) { found = found || unicode::is_letter(c); });
    return found;
}

// The words of the texts joined by single spaces.
std::string joined_words(const std::vector<std::string>& texts) {
    std::string out;
    bool pending = false;
    for (const std::string& text : texts) {
        pending = pending || !out.empty();
        chars::each(text, [&](char32_t c) {
            if (unicode::is_white_space(c)) {
                pending = !out.empty();
            } else {
                if (pending) out += ' ';
                pending = false;
                chars::append(out, c);
            }
        });
    }
    return out;
}

// "12. " or "3) ": the digits of a numbered item, when some text follows.
std::optional<std::size_t> numbered(std::string_view line) {
    std::size_t digits = 0;
    while (digits < line.size() && digits < 4 && line[digits] >= '0' && line[digits] <= '9')
        ++digits;
    if (digits == 0 || digits > 3 || line.size() < digits + 2) return std::nullopt;
    if (line[digits] != '.' && line[digits] != ')') return std::nullopt;
    if (line[digits + 1] != ' ' && line[digits + 1] != '\t') return std::nullopt;
    if (unicode::is_blank(line.substr(digits + 2))) return std::nullopt;
    return digits;
}

}  // namespace

std::string PageText::marker(std::string_view name, const PageRect& rect) const {
    Region region = fractions(rect);
    return fmt::format("[{} x={} y={} width={} height={}]", name, number(region.x),
                       number(region.y), number(std::max(region.width, 0.001)),
                       number(std::max(region.height, 0.001)));
}

std::string PageText::markers() const {
    std::string out;
    for (const PageRect& picture : pictures) {
        if (!out.empty()) out += '\n';
        out += marker("Picture", picture);
    }
    return out;
}

std::string PageText::markdown(const Block& block, double body) const {
    std::vector<std::string> texts;
    double size = 0;
    std::size_t characters = 0;
    for (std::size_t index : block.lines) {
        texts.push_back(lines[index].text());
        size = std::max(size, lines[index].size);
        characters += unicode::count(texts.back());
    }

    bool letters = std::any_of(texts.begin(), texts.end(), has_letter);
    if (size >= 1.2 * body && texts.size() <= 3 && characters <= 200 && letters) {
        std::string_view level = size < 1.4 * body ? "###" : size < 1.8 * body ? "##" : "#";
        return fmt::format("{} {}", level, joined_words(texts));
    }

    std::string out;
    bool in_item = false;
    std::size_t indent = 0;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        const std::string& text = texts[i];
        if (i > 0) out += '\n';
        std::optional<std::string_view> rest;
        bool bullet_alone = false;
        if (!text.empty()) {
            auto [c, length] = chars::decode(text);
            if (std::find(bullets.begin(), bullets.end(), c) != bullets.end()) {
                rest = trim_start(std::string_view(text).substr(length));
                if (rest->empty()) {
                    rest.reset();
                    bullet_alone = true;
                }
            }
        }
        if (!rest && !bullet_alone) {
            std::size_t space = text.find_first_of(" \t");
            if (space != std::string::npos) {
                std::string_view head = std::string_view(text).substr(0, space);
                if (head == "-" || head == "*" || head == "\u00B7" || head == "\u2013" ||
                    head == "\u2014") {
                    rest = trim_start(std::string_view(text).substr(space + 1));
                    if (rest->empty()) rest.reset();
                }
            }
        }
        if (rest) {
            out += fmt::format("- {}", *rest);
            in_item = true;
            indent = 2;
        } else if (auto digits = numbered(text)) {
            out += text;
            in_item = true;
            indent = *digits + 2;
        } else if (in_item) {
            out += std::string(indent, ' ');
            out += text;
        } else if (text.starts_with('#') || text.starts_with('+') || text.starts_with('>')) {
            out += fmt::format("\\{}", text);
        } else {
            out += text;
        }
    }
    return out;
}

std::string PageText::read(bool markdown, bool regions) const {
    double body = body_em(lines);
    std::string out;
    bool first = true;
    for (const Item& item : items()) {
        if (!first) out += "\n\n";
        first = false;
        if (const auto* picture = std::get_if<PageRect>(&item)) {
            out += marker("Picture", *picture);
            continue;
        }
        const Block& block = std::get<Block>(item);
        std::string text;
        if (markdown) {
            text = this->markdown(block, body);
        } else {
            for (std::size_t i = 0; i < block.lines.size(); ++i) {
                if (i > 0) text += '\n';
                text += lines[block.lines[i]].text();
            }
        }
        out += regions ? fmt::format("{}\n{}", marker("Text", block.bounds), text) : text;
    }
    return out;
}

}  // namespace pdf::text
