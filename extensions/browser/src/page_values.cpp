/*
 * Converts between loose JSON or text and the plain values the page handle works with, without
 * calling the browser or reading shared state. Target::parse() reads a tool argument as an element
 * text or a viewport fraction and answers anything else with a message. exception() and the dialog
 * helpers shape DevTools data for messages and reports, while shorten() and debug_string() prepare
 * arbitrary text for display.
 */
#include <charconv>

#include <fmt/format.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "core/text.hpp"
#include "extensions/browser/src/page.hpp"
#include "extensions/common/view.hpp"

// The page handle's plain values: targets, exception texts and dialogs.
namespace browser::page {

namespace {

using nlohmann::json;

// A fraction of the viewport: a number, or a text that reads as one, from 0 to 1.
std::optional<double> fraction(const json& value) {
    double number = 0;
    if (value.is_number()) {
        number = value.get<double>();
    } else if (value.is_string()) {
        auto text = core::text::trim(value.get_ref<const std::string&>());
        // from_chars accepts no leading plus, so one is dropped first: "+0.5" reads as 0.5.
        if (text.starts_with('+')) text.remove_prefix(1);
        auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
        // The whole text has to be consumed, which refuses "0.5px" or "50%".
        if (text.empty() || error != std::errc() || end != text.data() + text.size())
            return std::nullopt;
    } else {
        return std::nullopt;
    }
    // Negating the range also refuses NaN, for which both comparisons are false; from_chars does
    // read "nan" as a number.
    if (!(number >= 0 && number <= 1)) return std::nullopt;
    return number;
}

// The pointer leads into `object` and lasts only while that JSON lives unchanged. Null stands for
// a missing key, a value that is not a string, or JSON that is not an object.
const std::string* text_at(const json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    auto found = object.find(key);
    return found != object.end() && found->is_string() ? &found->get_ref<const std::string&>()
                                                       : nullptr;
}

// Goes by Unicode general category. Space separators such as U+00A0 count as printing.
bool prints(UChar32 c) {
    switch (u_charType(c)) {
        case U_CONTROL_CHAR:
        case U_FORMAT_CHAR:
        case U_LINE_SEPARATOR:
        case U_PARAGRAPH_SEPARATOR:
        case U_PRIVATE_USE_CHAR:
        case U_UNASSIGNED:
            return false;
        default:
            return true;
    }
}

}  // namespace

std::expected<Target, std::string> Target::parse(const json& value) {
    if (value.is_string()) {
        auto text = core::text::trim(value.get_ref<const std::string&>());
        // Refs, selectors and `text=` are not told apart here. A blank text falls through to the
        // general message at the end.
        if (!text.empty()) return Target(Element{std::string(text)});
    } else if (value.is_object()) {
        auto x = value.find("x");
        auto y = value.find("y");
        // Exactly two members: an object with a third key is refused rather than having that key
        // silently dropped.
        if (value.size() == 2 && x != value.end() && y != value.end()) {
            auto fx = fraction(*x);
            auto fy = fraction(*y);
            if (fx && fy) return Target(Point{*fx, *fy});
        }
        return std::unexpected(std::string(
            "a point target needs only `x` and `y`, both fractions of the viewport between 0 and "
            "1"));
    }
    return std::unexpected(std::string(
        "a target is a ref such as `e12`, a CSS selector, `text=…`, or a point such as {\"x\": "
        "0.5, \"y\": 0.5}"));
}

std::string exception(const json& details) {
    std::string text;
    const json empty;
    // Both arms are const lvalues, so this refers to existing JSON without a copy. `empty` is
    // null, for which text_at() gives nullptr.
    const json& thrown =
        details.is_object() && details.contains("exception") ? details["exception"] : empty;
    const std::string* described = text_at(thrown, "description");
    // Error objects carry a description; a thrown string has its text in the value.
    if (!described) described = text_at(thrown, "value");
    if (described) {
        // The stack trace follows the first line, so "Error: boom\n at f" ends up as "boom" once
        // the prefix is removed below.
        text = described->substr(0, described->find('\n'));
        if (text.ends_with('\r')) text.pop_back();
    }
    if (text.empty()) {
        const std::string* summary = text_at(details, "text");
        text = summary ? *summary : "the script threw an error";
    }
    // Only the generic prefix goes; "TypeError: x" does not start with it and keeps its kind.
    if (text.starts_with("Error: ")) text.erase(0, 7);
    return text;
}

json dialog_json(const state::Dialog& dialog) {
    json out = {{"type", dialog.type}, {"message", dialog.message}};
    if (dialog.type == "prompt") out["defaultPrompt"] = dialog.default_prompt;
    return out;
}

std::string a_dialog(std::string_view type) {
    // front() needs at least one character, hence the emptiness test before it.
    bool vowel = !type.empty() &&
                 std::string_view("aeiouAEIOU").find(type.front()) != std::string_view::npos;
    return fmt::format("{} {}", vowel ? "an" : "a", type);
}

std::string shorten(std::string_view text) {
    return extension_common::view::shorten(text, 200);
}

std::string debug_string(std::string_view text) {
    std::string out = "\"";
    std::int32_t offset = 0;
    auto length = static_cast<std::int32_t>(text.size());
    while (offset < length) {
        auto start = offset;
        UChar32 c = 0;
        U8_NEXT(text.data(), offset, length, c);
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '"':
                out += "\\\"";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\n':
                out += "\\n";
                break;
            default:
                if (c < 0)
                    out += "\uFFFD";
                else if (!prints(c))
                    out += fmt::format("\\u{{{:x}}}", c);
                else
                    out.append(text.substr(start, offset - start));
        }
    }
    return out + "\"";
}

}  // namespace browser::page
