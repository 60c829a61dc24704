/*
 * Turns input requests into DevTools input events. point() resolves a target to the viewport
 * pixels that mouse() and wheel() take, while press() and type_text() break combos and texts into
 * key() and insert() calls. The events all pass through send(), which counts a late
 * acknowledgement in unacknowledged_ instead of failing. Each event waits for its reply or the
 * deadline before the next goes out, which keeps them in order, and the events of one press or
 * text share a single deadline.
 */
#include <unicode/utf8.h>

#include "extensions/browser/src/page.hpp"

// Mouse and key input as DevTools input events on the tab's session.
namespace browser::page {

namespace {

using nlohmann::json;

// Accepts null or any other JSON, so the answer of a failed script can be passed straight in.
double number_or(const json& object, std::string_view key, double otherwise) {
    if (!object.is_object()) return otherwise;
    auto found = object.find(key);
    return found != object.end() && found->is_number() ? found->get<double>() : otherwise;
}

// The DevTools bit mask of buttons held down, sent next to the button's name: left 1, right 2,
// middle 4.
std::uint32_t buttons(std::string_view type, std::string_view button) {
    if (type != "mousePressed") return 0;
    if (button == "left") return 1;
    if (button == "right") return 2;
    if (button == "middle") return 4;
    return 0;
}

}  // namespace

// An empty optional means that the deadline passed. An opened dialog arrives as a value and so
// counts as sent, while an error of the command itself still returns through TRY.
std::expected<void, std::string> Page::send(std::string_view method, const json& params,
                                            Clock::time_point deadline) {
    // A busy page acknowledges late, but the event went out and will take effect: reporting it
    // as failed would have the caller send it again.
    if (!TRY(reply_unblocked(method, params, deadline))) ++unacknowledged_;
    return {};
}

Viewport Page::viewport() {
    // A failed script becomes null, which gives 1280 by 800; a single missing side falls back on
    // its own. Point targets thus resolve even when the page does not answer.
    auto value = script("viewport", json::array()).value_or(json());
    return {number_or(value, "width", 1280), number_or(value, "height", 800)};
}

std::expected<Point, std::string> Page::point(const Target& target, bool check,
                                              Clock::time_point deadline) {
    // Needs only the viewport's size, so `check` and the deadline play no part: {0.5, 0.5} in 1280
    // by 800 gives (640, 400).
    if (const auto* fraction = std::get_if<Target::Point>(&target)) {
        auto size = viewport();
        return Point{fraction->x * size.width, fraction->y * size.height};
    }
    const auto& element = std::get<Target::Element>(target);
    // `check` switches both tests together. script_until() repeats while the script asks for a
    // retry, so an element that is not ready at first can still give a point.
    auto value = TRY(script_until(
        "point", json::array({element.text, {{"hitTest", check}, {"enabled", check}}}), deadline));
    return Point{number_or(value, "x", 0), number_or(value, "y", 0)};
}

std::expected<void, std::string> Page::mouse(std::string_view type, double x, double y,
                                             std::string_view button, std::uint32_t clicks,
                                             std::uint32_t modifiers, Clock::time_point deadline) {
    return send("Input.dispatchMouseEvent",
                {{"type", type},
                 {"x", x},
                 {"y", y},
                 {"button", button},
                 {"buttons", buttons(type, button)},
                 {"clickCount", clicks},
                 {"modifiers", modifiers}},
                deadline);
}

std::expected<void, std::string> Page::wheel(double x, double y, double delta_x, double delta_y,
                                             Clock::time_point deadline) {
    return send(
        "Input.dispatchMouseEvent",
        {{"type", "mouseWheel"}, {"x", x}, {"y", y}, {"deltaX", delta_x}, {"deltaY", delta_y}},
        deadline);
}

std::expected<void, std::string> Page::key(std::string_view type, std::uint32_t modifiers,
                                           const keys::Key& key,
                                           std::optional<std::string_view> text,
                                           std::span<const std::string_view> commands,
                                           Clock::time_point deadline) {
    json params = {{"type", type},
                   {"modifiers", modifiers},
                   {"key", key.key},
                   {"code", key.code},
                   {"windowsVirtualKeyCode", key.key_code},
                   {"nativeVirtualKeyCode", key.key_code},
                   {"location", key.location}};
    // Text is what lets a key down enter a character. Modifiers, shortcuts and releases pass none,
    // so they type nothing.
    if (text) {
        params["text"] = *text;
        params["unmodifiedText"] = *text;
    }
    if (!commands.empty()) {
        auto& names = params["commands"] = json::array();
        for (auto command : commands)
            names.push_back(std::string(command));
    }
    return send("Input.dispatchKeyEvent", params, deadline);
}

std::expected<void, std::string> Page::press(const keys::Combo& combo, Clock::time_point deadline) {
    std::uint32_t mask = 0;
    for (const auto& [modifier, bit] : combo.modifiers) {
        // The bit is set before the event, so a modifier's own key down already carries it. For
        // Control then Shift the masks are CONTROL, then CONTROL | SHIFT.
        mask |= bit;
        TRY(key("rawKeyDown", mask, modifier, std::nullopt, {}, deadline));
    }
    // Shift alone still types; Alt, Control and Meta make the key a shortcut.
    bool types = !(mask & (keys::ALT | keys::CONTROL | keys::META)) && combo.key.text;
    // keyDown with text also enters the character; rawKeyDown reports only the key, so Control+A
    // does not type an "a".
    if (types)
        TRY(key("keyDown", mask, combo.key, *combo.key.text, combo.commands, deadline));
    else
        TRY(key("rawKeyDown", mask, combo.key, std::nullopt, combo.commands, deadline));
    TRY(key("keyUp", mask, combo.key, std::nullopt, {}, deadline));
    for (auto it = combo.modifiers.rbegin(); it != combo.modifiers.rend(); ++it) {
        // Cleared before the release goes out, mirroring the way down: after Control then Shift,
        // Shift's key up carries CONTROL and Control's carries 0.
        mask &= ~it->second;
        TRY(key("keyUp", mask, it->first, std::nullopt, {}, deadline));
    }
    return {};
}

// Enters text without key events, which suits characters that have no key.
std::expected<void, std::string> Page::insert(std::string_view text, Clock::time_point deadline) {
    return send("Input.insertText", {{"text", text}}, deadline);
}

std::expected<void, std::string> Page::type_text(std::string_view text,
                                                 Clock::time_point deadline) {
    std::int32_t offset = 0;
    auto length = static_cast<std::int32_t>(text.size());
    while (offset < length) {
        // U8_NEXT moves offset past the whole character, so its start is kept to cut the bytes
        // out: a two-byte character at 4 leaves start 4 and offset 6.
        auto start = offset;
        UChar32 c = 0;
        U8_NEXT(text.data(), offset, length, c);
        // Line feeds alone stand for Enter, so "a\r\nb" presses it once and not twice.
        if (c == '\r') continue;
        if (c == '\n') {
            auto enter = keys::parse("Enter");
            TRY(press(*enter, deadline));
            continue;
        }
        // U8_NEXT gives a negative value for ill-formed UTF-8, which must not reach the cast and
        // the key lookup.
        auto typed = c < 0 ? std::nullopt : keys::character(static_cast<char32_t>(c));
        if (!typed) {
            TRY(insert(text.substr(start, offset - start), deadline));
            continue;
        }
        // Shift is only a bit on the character's own events here; unlike press(), no key events
        // for Shift itself are sent.
        std::uint32_t modifiers = typed->needs_shift ? keys::SHIFT : 0;
        TRY(key("keyDown", modifiers, typed->key, typed->key.text, {}, deadline));
        TRY(key("keyUp", modifiers, typed->key, std::nullopt, {}, deadline));
    }
    return {};
}

}  // namespace browser::page
