// A test program that shows what the interface makes of the keys typed into its terminal: one
// line per event, until Ctrl+D. Run inside tmux by the input tests.
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>

#include "core/channel.hpp"
#include "platform/terminal.hpp"
#include "tui/src/event/input.hpp"
#include "tui/src/terminal/mode.hpp"
#include "tui/src/text.hpp"

namespace {

using tui::event::KeyCode;

std::string name(KeyCode code) {
    constexpr const char* names[] = {"Char", "Enter", "Tab",    "Backspace", "Delete",
                                     "Esc",  "Up",    "Down",   "Left",      "Right",
                                     "Home", "End",   "PageUp", "PageDown"};
    return names[static_cast<int>(code)];
}

std::string describe(const tui::event::Event& event) {
    if (auto* key = std::get_if<tui::event::Key>(&event)) {
        std::string out;
        if (key->ctrl) out += "ctrl+";
        if (key->alt) out += "alt+";
        if (key->shift) out += "shift+";
        if (key->super) out += "super+";
        if (key->code == KeyCode::Char)
            tui::text::append(out, key->character);
        else
            out += name(key->code);
        return "key " + out;
    }
    if (auto* paste = std::get_if<tui::event::Paste>(&event)) {
        std::string out = "paste ";
        for (char c : paste->text)
            out += c == '\r'   ? std::string("\\r")
                   : c == '\n' ? std::string("\\n")
                               : std::string(1, c);
        return out;
    }
    if (auto* cursor = std::get_if<tui::event::Cursor>(&event))
        return "cursor " + std::to_string(cursor->row) + " " + std::to_string(cursor->column);
    return "other";
}

void show(const std::string& line) {
    std::fputs((line + "\r\n").c_str(), stdout);
    std::fflush(stdout);
}

}  // namespace

int main() {
    auto raw = tui::terminal::mode::RawMode::enable();
    if (!raw) return 1;
    auto hook = tui::terminal::mode::PanicHook::install(*raw);
    auto modes = tui::terminal::mode::InputModes::enable();
    auto reader = platform::terminal::Reader::open();
    if (!modes || !reader) return 1;
    auto [sender, receiver] = core::channel<tui::event::Event>();
    std::optional<core::Receiver<tui::event::Event>> events(std::move(receiver));
    std::thread input(tui::event::input::run, std::move(sender), std::chrono::milliseconds(100),
                      *reader);
    show("ready");
    while (auto event = events->recv()) {
        auto line = describe(*event);
        show(line);
        if (line == "key ctrl+d") break;
    }
    events.reset();
    (*reader)->stop();
    input.join();
    return 0;
}
