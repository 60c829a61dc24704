/*
 * Turns the data of terminal tools into short styled spans. A command goes through a small scanner
 * that remembers whether the next word stands where a program name would. An output line first
 * loses its escape sequences, then its control characters. Results and jobs are read from JSON
 * objects whose fields may be absent or of another type, and `job` falls back on `exit` when the
 * status has no mark of its own. No state passes between calls except the compiled escape regex,
 * which is used under its mutex.
 */
#include "extensions/terminal/display.hpp"

#include <chrono>
#include <cstdlib>
#include <mutex>

#include <fmt/format.h>

#include "core/text.hpp"
#include "extensions/common/view.hpp"
#include "extensions/fs/src/regex.hpp"

namespace terminal::display {

namespace {

using core::Color;
using core::Span;
using core::Style;

// After ESC come three choices: a `[` sequence up to its final byte, a `]` string up to BEL, `ESC
// \` or the end of the text, or a single byte. So `ESC [31m` goes as a whole, and a `]` string cut
// off by the end goes up to that end.
constexpr std::string_view escape_pattern =
    "\\x1b(?:\\[[0-?]*[ -/]*[@-~]|\\][^\\x07\\x1b]*(?:\\x07|\\x1b\\\\|$)|[@-Z\\\\-_])";

Style colored(Color color) {
    Style style;
    style.color = color;
    return style;
}
Style dim() {
    Style style;
    style.dim = true;
    return style;
}
Style bold() {
    Style style;
    style.bold = true;
    return style;
}

// Compiled once for the program; its one match state is shared under the lock.
struct Escapes {
    std::mutex mutex;
    fs::regex::Regex regex;
};
Escapes& escapes() {
    // Never freed, so a thread that still cleans text while the program ends finds the mutex and
    // the regex intact.
    static auto* escapes = [] {
        auto compiled = fs::regex::Regex::compile(escape_pattern, {});
        if (!compiled) std::abort();  // the escape pattern is valid
        return new Escapes{{}, std::move(*compiled)};
    }();
    return *escapes;
}

std::string without_escapes(std::string_view text) {
    auto& patterns = escapes();
    std::lock_guard lock(patterns.mutex);
    std::string result;
    std::size_t from = 0;
    while (from < text.size()) {
        auto found = patterns.regex.find(text, from);
        // A failed search ends the loop just as a missing match does; the rest of the text is then
        // copied unchanged below.
        if (!found || !found->has_value()) break;
        result.append(text.substr(from, (*found)->start - from));
        // Steps at least one byte past the start of the match, so the loop moves on even if a
        // match were empty.
        from = std::max((*found)->end, (*found)->start + 1);
    }
    if (from < text.size()) result.append(text.substr(from));
    return result;
}

// Tells the `&` of `2>&1` or `&>log`, which belongs to a redirection, from one that ends a
// command.
bool redirecting(std::string_view text, std::size_t at) {
    return (at > 0 && (text[at - 1] == '<' || text[at - 1] == '>')) ||
           (at + 1 < text.size() && text[at + 1] == '>');
}

bool operator_at(std::string_view text, std::size_t at) {
    char c = text[at];
    return c == ';' || c == '|' || (c == '&' && !redirecting(text, at));
}

bool assignment(std::string_view word) {
    auto equals = word.find('=');
    if (equals == std::string_view::npos || equals == 0) return false;
    // The cast matters: `isalnum` is undefined for the negative values that bytes from 0x80 up
    // have where `char` is signed.
    for (char c : word.substr(0, equals))
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_')) return false;
    return true;
}

}  // namespace

namespace command {

// Each round takes one run of blanks, one quoted part, one run of operators or one word, and the
// spans joined give back the whole line. In `A=1 make -j4 2>&1 | tee log`, `make` and `tee` are
// bold, `-j4` is dim and the rest is plain.
core::Spans command(std::string_view command) {
    auto line = extension_common::view::single_line(command);
    std::string_view text = line;
    core::Spans spans;
    // True until a program name has been seen since the start or the last operator.
    bool command_position = true;
    // False right behind a word or a quoted part, where more text continues the same shell word.
    bool after_separator = true;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t start = at;
        char c = text[at];
        if (c == ' ') {
            while (at < text.size() && text[at] == ' ')
                ++at;
            spans.push_back(Span::text(std::string(text.substr(start, at - start))));
            after_separator = true;
        } else if (c == '"' || c == '\'') {
            ++at;
            while (at < text.size() && text[at] != c) {
                // Only in double quotes does a backslash take the next character with it, so
                // `"a\"b"` is one part while `'a\'` ends at its second quote.
                if (c == '"' && text[at] == '\\' && at + 1 < text.size()) ++at;
                ++at;
            }
            // Takes the closing quote; a part that is never closed runs to the end of the line.
            if (at < text.size()) ++at;
            spans.push_back(
                Span::text(std::string(text.substr(start, at - start)), colored(Color::Green)));
            command_position = false;
            // Text glued to the quote, like the `b` of `"a"b`, then stays unstyled even if it
            // looks like an option.
            after_separator = false;
        } else if (operator_at(text, at)) {
            while (at < text.size() && operator_at(text, at))
                ++at;
            spans.push_back(Span::text(std::string(text.substr(start, at - start))));
            command_position = true;
            after_separator = true;
        } else {
            // The first character has already failed the tests above, so a word takes at least one
            // and the outer loop moves on.
            while (at < text.size()) {
                char d = text[at];
                if (d == ' ' || d == '"' || d == '\'' || operator_at(text, at)) break;
                if (d == '\\' && at + 1 < text.size()) ++at;
                ++at;
            }
            auto word = text.substr(start, at - start);
            Style style;
            if (!after_separator) {
            } else if (command_position) {
                // An assignment leaves the command position open, so the word after `A=1` can
                // still be the bold one.
                if (!assignment(word)) {
                    style = bold();
                    command_position = false;
                }
            } else if (word.size() > 1 && word.front() == '-') {
                style = dim();
            }
            spans.push_back(Span::text(std::string(word), style));
            after_separator = false;
        }
    }
    return spans;
}

}  // namespace command

std::string clean(std::string_view text) {
    // Must come first: the loop below drops a bare ESC, which would leave the `[31m` behind it as
    // visible text.
    auto stripped = without_escapes(text);
    std::string result;
    result.reserve(stripped.size());
    for (std::size_t i = 0; i < stripped.size(); ++i) {
        // Compared as unsigned, or UTF-8 bytes would be negative where `char` is signed and fall
        // under the control range.
        auto byte = static_cast<unsigned char>(stripped[i]);
        if (byte == '\t') {
            result += "    ";
        } else if (byte < 32 || byte == 127) {
        } else if (byte == 0xC2 && i + 1 < stripped.size() &&
                   static_cast<unsigned char>(stripped[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(stripped[i + 1]) <= 0x9F) {
            ++i;  // a C1 control character
        } else if (byte == 0xE2 && i + 2 < stripped.size() && stripped[i + 1] == '\x80' &&
                   (stripped[i + 2] == '\xA8' || stripped[i + 2] == '\xA9')) {
            // A line or paragraph separator would break the one line some terminals show.
            result += stripped[i + 2] == '\xA8' ? "\\u{2028}" : "\\u{2029}";
            // Skips two of the three bytes; the loop's own step skips the third.
            i += 2;
        } else {
            result.push_back(stripped[i]);
        }
    }
    // The bidirectional controls, which would reorder what is shown, become the escapes that
    // answer text shows, and bytes that are not UTF-8 become U+FFFD.
    return core::text::escape_controls(result);
}

core::Spans line(const output::Line& line) {
    return {Span::text(clean(line.text), line.from_stderr ? colored(Color::Red) : dim())};
}

// The first fact that holds wins: success, timeout, interruption, then the status number. An
// object with only `"exitStatus": 2` gives "exit 2", and one with nothing usable gives "failed".
core::Span exit(const nlohmann::json& object) {
    auto flag = [&](const char* key) {
        auto it = object.find(key);
        return it != object.end() && it->is_boolean() && it->get<bool>();
    };
    if (flag("success")) return Span::text("\u2713", colored(Color::Green));
    std::string reason = "failed";
    auto status = object.find("exitStatus");
    if (flag("timedOut")) {
        reason = "timed out";
    } else if (flag("interrupted")) {
        reason = "interrupted";
    } else if (status != object.end() && status->is_number_integer()) {
        // A count above the signed range cannot be printed through `int64_t`, so the reason stays
        // "failed".
        if (status->is_number_unsigned() &&
            status->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) {
        } else {
            reason = fmt::format("exit {}", status->get<std::int64_t>());
        }
    }
    return Span::text(fmt::format("\u2717 {}", reason), colored(Color::Red));
}

core::Spans job(const nlohmann::json& object) {
    // An absent status yields null here and ends as an empty string, so the const `[]` is only
    // reached for a key that exists.
    auto status = object.value("status", nlohmann::json()).is_string()
                      ? object["status"].get<std::string>()
                      : std::string();
    core::Spans mark;
    if (status == "running") {
        mark.push_back(Span::text("\u25cf", colored(Color::Blue)));
    } else if (status == "stopping") {
        mark.push_back(Span::text("\u25cf", colored(Color::Yellow)));
    } else if (status == "completed") {
        mark.push_back(Span::text("\u2713", colored(Color::Green)));
    } else if (status == "stopped") {
        mark.push_back(Span::text("\u25a0", colored(Color::Gray)));
    } else {
        mark.push_back(exit(object));
    }
    std::uint64_t elapsed = 0;
    // A parsed object holds small counts as signed integers; any count that is not negative.
    if (auto it = object.find("elapsedMs");
        it != object.end() && it->is_number_integer() &&
        (it->is_number_unsigned() || it->get<std::int64_t>() >= 0))
        elapsed = it->get<std::uint64_t>();
    core::Time epoch{};
    // The cap keeps the conversion from overflowing even for a clock that ticks in nanoseconds.
    // For 1500 ms, `until` lies 1.5 s after `epoch`.
    auto until = epoch + std::chrono::duration_cast<core::Time::duration>(
                             std::chrono::milliseconds(std::min<std::uint64_t>(
                                 elapsed, static_cast<std::uint64_t>(INT64_MAX / 1'000'000))));
    core::Spans duration{Span(Span::Elapsed{dim(), epoch, until})};
    return extension_common::view::joined({std::move(mark), std::move(duration)});
}

}  // namespace terminal::display
