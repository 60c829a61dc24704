/*
 * Runs a one-line text prompt from the first draw to the row that stays behind. The run method
 * switches the terminal on, then reads batches of events, applies them to the text and redraws
 * through render once per batch. Submitting a text that is not blank, or cancelling, goes through
 * one closing step that replaces the input row with the summary and hands back the result.
 * Terminal failures come back as error codes, while a cancellation is an empty optional.
 */
#include "bin/console/prompt/input.hpp"

#include <fmt/format.h>

#include <variant>

#include "bin/console/prompt/edit.hpp"
#include "bin/console/prompt/inline.hpp"
#include "bin/console/prompt/line.hpp"
#include "bin/console/prompt/secret.hpp"
#include "bin/console/prompt/terminal.hpp"
#include "core/text.hpp"

namespace korvel::console::prompt::input {

namespace {

// Counts code points by skipping UTF-8 continuation bytes.
std::size_t characters(std::string_view text) {
    std::size_t count = 0;
    for (char c : text)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
    return count;
}

std::string repeat(std::string_view piece, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i)
        out += piece;
    return out;
}

}  // namespace

std::string Input::render(const std::string& text, bool empty_refused, std::size_t width) const {
    using namespace style;
    auto row = line::Line::for_width(width);
    row.push("?", colored_bold(accent)).push(" ").push(label, bold).push("  ");
    if (!text.empty()) {
        // One column is held back for the reversed cursor cell after the text.
        std::size_t room = row.room() > 0 ? row.room() - 1 : 0;
        if (secret) {
            std::size_t count = characters(text);
            // One dot stands for one character; with room for 10 and 15 typed, the row shows "…"
            // and 9 dots.
            row.push(count <= room ? repeat("•", count)
                                   : (room > 0 ? "…" + repeat("•", room - 1) : std::string()));
        } else {
            // Keeps the end of the text in view, since that is where typing goes on.
            row.push(line::tail(text, room));
        }
        row.push(" ", style::reverse);
    } else {
        row.push(" ", style::reverse);
        if (empty_refused)
            row.push(" cannot be empty", colored(failure));
        else
            row.push(" ").push(hint, dim);
    }
    return row.text();
}

std::string Input::summary(const std::optional<std::string>& text, std::size_t width) const {
    using namespace style;
    auto row = line::Line::for_width(width);
    if (!text) {
        row.push("✖", colored(failure)).push(fmt::format(" {}", label), dim);
        return row.text();
    }
    row.push("✔", colored(success)).push(fmt::format(" {} ", label), dim);
    std::string shown = *text;
    // A secret too short to be masked in part gets a fixed row of dots, which doesn't give away
    // its length.
    if (secret) shown = secret::mask(*text).value_or("••••••••");
    row.push(shown, colored(accent));
    return row.text();
}

std::expected<std::optional<std::string>, std::error_code> Input::run() const {
    using tui::event::KeyCode;
    auto terminal = terminal::Terminal::enable();
    if (!terminal) return std::unexpected(terminal.error());
    std::size_t width = terminal->size().columns;
    inplace::Inline drawn;
    std::string text;
    bool refused = false;
    auto drawing = drawn.draw({render(text, refused, width)});
    if (!drawing) return std::unexpected(drawing.error());
    auto end = [&](std::optional<std::string> result)
        -> std::expected<std::optional<std::string>, std::error_code> {
        auto done = drawn.finish({summary(result, width)});
        if (!done) return std::unexpected(done.error());
        return result;
    };
    for (;;) {
        auto events = terminal->read();
        if (!events) return std::unexpected(events.error());
        if (events->empty()) continue;
        for (const auto& event : *events) {
            bool submit = false;
            if (const auto* paste = std::get_if<tui::event::Paste>(&event)) {
                // With its line breaks gone, a paste of several lines joins into one and can't
                // submit the prompt.
                text += edit::without_line_breaks(paste->text);
                refused = false;
                continue;
            }
            const auto* key = std::get_if<tui::event::Key>(&event);
            if (!key) continue;
            if (key->code == KeyCode::Char) {
                if (key->ctrl) {
                    if (key->character == U'c') return end(std::nullopt);
                    // Ctrl+D cancels on an empty line and does nothing otherwise.
                    if (key->character == U'd' && text.empty()) return end(std::nullopt);
                    // Ctrl+J is the line feed character, taken as Enter.
                    if (key->character == U'j') submit = true;
                    if (key->character == U'u') text.clear();
                } else if (!key->alt) {
                    text += edit::utf8(key->character);
                    refused = false;
                }
            } else if (key->code == KeyCode::Enter) {
                submit = true;
            } else if (key->code == KeyCode::Backspace) {
                edit::pop_character(text);
            } else if (key->code == KeyCode::Esc) {
                // Esc clears typed text first; a second press then cancels.
                if (text.empty()) return end(std::nullopt);
                text.clear();
            }
            if (submit) {
                // Blanks alone count as empty, and the prompt then stays open.
                auto trimmed = core::text::trim(text);
                if (trimmed.empty())
                    refused = true;
                else
                    return end(std::string(trimmed));
            }
        }
        drawing = drawn.draw({render(text, refused, width)});
        if (!drawing) return std::unexpected(drawing.error());
    }
}

}  // namespace korvel::console::prompt::input
