#include "bin/run/rows.hpp"

#include <utf8proc.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <variant>

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace korvel::run::rows {

namespace {

// One styled run of text inside a row.
struct Piece {
    std::string text;
    std::string sgr;
    std::optional<std::string> link;
    bool background = false;
};

using Row = std::vector<Piece>;

constexpr std::string_view reset_background = "\x1b[49m";
constexpr std::string_view end_style = "\x1b[22;23;24;27;29;39m";

int palette(core::Color color, bool background) {
    struct Numbers {
        int foreground, background;
    };
    static constexpr Numbers numbers[] = {{203, 52}, {114, 22}, {179, 58},  {75, 24},
                                          {176, 53}, {80, 23},  {255, 240}, {242, 237}};
    auto entry = numbers[static_cast<int>(color)];
    return background ? entry.background : entry.foreground;
}

// Calls `visit(code point, bytes)` for each character; an ill-formed byte counts as U+FFFD.
template <class Visit>
void each(std::string_view text, Visit&& visit) {
    const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
    utf8proc_ssize_t left = static_cast<utf8proc_ssize_t>(text.size());
    while (left > 0) {
        utf8proc_int32_t c = 0;
        utf8proc_ssize_t n = utf8proc_iterate(bytes, left, &c);
        if (n <= 0) {
            visit(char32_t{0xFFFD}, std::string_view("\xEF\xBF\xBD"));
            n = 1;
        } else {
            visit(static_cast<char32_t>(c), std::string_view(reinterpret_cast<const char*>(bytes),
                                                             static_cast<std::size_t>(n)));
        }
        bytes += n;
        left -= n;
    }
}

bool is_control(char32_t c) {
    return c < 32 || (c >= 127 && c < 160);
}

std::size_t char_width(char32_t c) {
    return static_cast<std::size_t>(
        std::max(0, utf8proc_charwidth(static_cast<utf8proc_int32_t>(c))));
}

std::string spaced_controls(std::string_view text) {
    std::string out;
    each(text, [&](char32_t c, std::string_view bytes) {
        out += is_control(c) ? std::string_view(" ") : bytes;
    });
    return out;
}

std::string without_controls(std::string_view text) {
    std::string out;
    each(text, [&](char32_t c, std::string_view bytes) {
        if (!is_control(c)) out += bytes;
    });
    return out;
}

// The longest start of the text that fits in `columns`; whether it was cut.
std::pair<std::string, bool> truncate(std::string_view text, std::size_t columns) {
    std::string out;
    std::size_t used = 0;
    bool cut = false;
    each(text, [&](char32_t c, std::string_view bytes) {
        if (cut) return;
        std::size_t w = char_width(c);
        if (used + w > columns) {
            cut = true;
            return;
        }
        used += w;
        out += bytes;
    });
    return {std::move(out), cut};
}

struct Context {
    std::string_view spinner;
    bool styled = false;
    core::Time now;
};

void push(std::vector<Row>& rows, std::string_view text, const core::Style& style,
          const Context& context, const std::optional<std::string>& link = std::nullopt) {
    if (text.empty()) return;
    rows.back().push_back({spaced_controls(text), context.styled ? sgr(style) : std::string(), link,
                           style.background.has_value()});
}

// Each line of the text continues the last row or starts the next one.
void push_lines(std::vector<Row>& rows, std::string_view text, const core::Style& style,
                const Context& context, const std::optional<std::string>& link = std::nullopt) {
    bool first = true;
    while (true) {
        auto end = text.find('\n');
        if (!first) rows.emplace_back();
        first = false;
        push(rows, text.substr(0, end), style, context, link);
        if (end == std::string_view::npos) return;
        text.remove_prefix(end + 1);
    }
}

std::vector<Row> render(const core::Spans& view, const Context& context) {
    std::vector<Row> rows(1);
    for (const auto& span : view) {
        std::visit(
            [&](const auto& kind) {
                using K = std::decay_t<decltype(kind)>;
                if constexpr (std::is_same_v<K, core::Span::Text>) {
                    push_lines(rows, kind.text, kind.style, context);
                } else if constexpr (std::is_same_v<K, core::Span::Link>) {
                    push_lines(rows, kind.text, kind.style, context, without_controls(kind.url));
                } else if constexpr (std::is_same_v<K, core::Span::Spinner>) {
                    push(rows, context.spinner, kind.style, context);
                } else if constexpr (std::is_same_v<K, core::Span::Elapsed>) {
                    auto until = kind.until.value_or(context.now);
                    auto duration = std::max(until - kind.since, core::Time::duration::zero());
                    push(rows, elapsed(duration), kind.style, context);
                } else {
                    push_lines(rows, kind.text, kind.style, context);
                }
            },
            span.kind);
    }
    return rows;
}

void write_styled(std::string& out, std::size_t& used, std::string_view text,
                  const std::string& style) {
    if (text.empty()) return;
    if (style.empty()) {
        out += text;
    } else {
        out += style;
        out += text;
        out += end_style;
    }
    used += width(text);
}

void write(std::string& out, std::size_t& used, const Piece& piece, std::string_view text) {
    if (text.empty()) return;
    if (piece.link) out += fmt::format("\x1b]8;;{}\x1b\\", *piece.link);
    write_styled(out, used, text, piece.sgr);
    if (piece.background) out += reset_background;
    if (piece.link) out += "\x1b]8;;\x1b\\";
}

std::string fit(const Row& row, std::size_t columns) {
    std::size_t total = 0;
    for (const auto& piece : row)
        total += width(piece.text);
    std::string out;
    std::size_t used = 0;
    if (total <= columns) {
        for (const auto& piece : row)
            write(out, used, piece, piece.text);
        if (!row.empty() && row.back().background && total < columns)
            out += fmt::format("{}\x1b[{}X{}", row.back().sgr, columns - total, reset_background);
        return out;
    }
    if (columns == 0) return out;
    std::size_t budget = columns - 1;  // one column for the ellipsis
    for (const auto& piece : row) {
        auto [text, cut] = truncate(piece.text, budget);
        if (cut) {
            write(out, used, piece, text + "…");
            break;
        }
        write(out, used, piece, text);
        budget -= width(text);
    }
    return out;
}

}  // namespace

std::size_t width(std::string_view text) {
    std::size_t total = 0;
    each(text, [&](char32_t c, std::string_view) { total += char_width(c); });
    return total;
}

std::string sgr(const core::Style& style) {
    std::vector<std::string> parameters;
    if (style.bold) parameters.emplace_back("1");
    if (style.dim) parameters.emplace_back("2");
    if (style.italic) parameters.emplace_back("3");
    if (style.underline) parameters.emplace_back("4");
    if (style.reverse) parameters.emplace_back("7");
    if (style.strikethrough) parameters.emplace_back("9");
    if (style.color) parameters.push_back(fmt::format("38;5;{}", palette(*style.color, false)));
    if (style.background)
        parameters.push_back(fmt::format("48;5;{}", palette(*style.background, true)));
    if (parameters.empty()) return {};
    return fmt::format("\x1b[{}m", fmt::join(parameters, ";"));
}

std::string elapsed(std::chrono::nanoseconds duration) {
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(duration).count();
    if (seconds < 60) {
        auto tenths = (duration.count() % 1'000'000'000) / 100'000'000;
        return fmt::format("{}.{}s", seconds, tenths);
    }
    if (seconds < 3600) return fmt::format("{}m {:02}s", seconds / 60, seconds % 60);
    return fmt::format("{}h {:02}m", seconds / 3600, seconds % 3600 / 60);
}

std::vector<std::string> plain(const core::Spans& view, std::string_view spinner) {
    std::vector<std::string> lines;
    for (const auto& row : render(view, {spinner, false, std::chrono::system_clock::now()})) {
        std::string line;
        for (const auto& piece : row)
            line += piece.text;
        lines.push_back(std::move(line));
    }
    return lines;
}

std::vector<std::string> styled(const core::Spans& view, std::size_t columns,
                                std::string_view spinner) {
    std::vector<std::string> lines;
    for (const auto& row : render(view, {spinner, true, std::chrono::system_clock::now()}))
        lines.push_back(fit(row, columns));
    return lines;
}

}  // namespace korvel::run::rows
