#include "bin/interactive/commands/help.hpp"

#include <algorithm>
#include <utility>

#include "extensions/common/view.hpp"

namespace korvel::interactive::commands::help {

namespace {

using Rows = std::vector<std::pair<std::string, std::string>>;

constexpr std::pair<std::string_view, std::string_view> keys[] = {
    {"Enter", "Send the message, or run the command"},
    {"Shift+Enter", "Add a line"},
    {"Ctrl+J", "Add a line, also where the terminal sends Shift+Enter as Enter"},
    {"Tab", "Complete the command, or switch the mode"},
    {"Ctrl+T", "Switch the thinking level"},
    {"Ctrl+V", "Paste an image"},
    {"Ctrl+Z", "Undo a prompt edit (also Cmd+Z or Ctrl+_)"},
    {"Alt+_", "Redo a prompt edit (also Cmd+Shift+Z or Ctrl+Shift+Z with terminal support)"},
    {"Esc", "Close the output of a command, or interrupt the reply"},
    {"↑ ↓", "Browse the messages sent before, or scroll the output of a command"},
    {"PgUp PgDn", "Scroll the output of a command by a page"},
    {"Ctrl+C", "Interrupt the reply, clear the input, or exit when pressed twice"},
    {"Ctrl+D", "Interrupt the reply, or exit when pressed twice on an empty input"},
};

std::size_t characters(std::string_view text) {
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

}  // namespace

core::Spans row(std::string_view first, std::string_view description, std::size_t width,
                bool command) {
    core::Style name;
    name.bold = true;
    if (command) name.color = core::Color::Blue;
    core::Style dim;
    dim.dim = true;
    std::string padded(first);
    padded.append(width - std::min(width, characters(first)), ' ');
    return {core::Span::text("  "), core::Span::text(std::move(padded), name),
            core::Span::text("  "),
            core::Span::text(extension_common::view::single_line(description), dim)};
}

void Help::run(const std::string&, tui::command::Context& context) {
    Rows commands;
    Rows extensions;
    for (const auto& info : context.commands) {
        bool extension =
            std::find(extensions_.begin(), extensions_.end(), info.name) != extensions_.end();
        (extension ? extensions : commands).emplace_back("/" + info.name, info.description);
    }
    Rows shortcuts;
    for (const auto& [key, description] : keys)
        shortcuts.emplace_back(std::string(key), std::string(description));
    std::size_t width = 0;
    for (const auto* group : {&commands, &extensions, &shortcuts})
        for (const auto& entry : *group)
            width = std::max(width, characters(entry.first));

    core::Style bold;
    bold.bold = true;
    std::vector<core::Spans> rows;
    const std::tuple<const char*, const Rows*, bool> groups[] = {
        {"Commands", &commands, true},
        {"Extension commands", &extensions, true},
        {"Keys", &shortcuts, false},
    };
    for (const auto& [title, entries, command] : groups) {
        if (entries->empty()) continue;
        if (!rows.empty()) rows.emplace_back();
        rows.push_back({core::Span::text(title, bold)});
        for (const auto& [first, description] : *entries)
            rows.push_back(row(first, description, width, command));
    }
    auto view = extension_common::view::rows(rows);
    if (!view.empty()) view.erase(view.begin());
    context.show(std::move(view));
}

}  // namespace korvel::interactive::commands::help
