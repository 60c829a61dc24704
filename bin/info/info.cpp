#include "bin/info/info.hpp"

#include <algorithm>
#include <filesystem>

#include <fmt/format.h>

#include "bin/console/console.hpp"
#include "bin/console/output.hpp"
#include "bin/console/style.hpp"
#include "bin/store/folders.hpp"
#include "bin/update/checksum.hpp"
#include "bin/update/platform.hpp"
#include "bin/update/version.hpp"
#include "core/text.hpp"
#include "net/url.hpp"
#include "platform/env.hpp"

namespace korvel::info {

namespace fs = std::filesystem;
using console::style::Style;

namespace {

// Characters, not bytes or columns: labels are padded by their count.
std::size_t characters(std::string_view text) {
    return static_cast<std::size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

Style style_of(Kind kind) {
    switch (kind) {
        case Kind::Value:
            return console::style::plain;
        case Kind::Name:
            return console::style::colored_bold(console::style::accent);
        case Kind::Note:
            return console::style::dim;
        case Kind::Terminal:
            return console::style::colored(console::style::success);
        case Kind::Other:
            return console::style::colored(console::style::failure);
    }
    return console::style::plain;
}

// Values come from the environment, the file system and the executable: their control characters
// are shown escaped.
std::string joined(const std::vector<Part>& parts, bool paint) {
    std::string text;
    for (const auto& part : parts) {
        auto shown = core::text::escape_controls(part.text);
        text += paint ? style_of(part.kind).paint(shown) : shown;
    }
    return text;
}

// A located file or folder: plain when it exists, else dim with what that means.
Row located(std::string label, const store::Found& found, bool exists, std::string_view absent) {
    if (!found) return Row::missing(std::move(label), found.error());
    auto from = fmt::format("from {}", found->variable);
    if (exists) return std::move(Row::value(std::move(label), found->path.string()).note(from));
    return std::move(Row::missing(std::move(label), found->path.string()).note(from).note(absent));
}

Row variable(std::string_view name) {
    auto value = platform::env::get(name);
    if (!value) return Row::missing(std::string(name), "not set");
    return Row::value(std::string(name), *value);
}

}  // namespace

Row Row::value(std::string label, std::string text) {
    return {std::move(label), {{std::move(text), Kind::Value}}};
}

Row Row::missing(std::string label, std::string text) {
    return {std::move(label), {{std::move(text), Kind::Note}}};
}

Row& Row::note(std::string_view text) {
    parts.push_back({fmt::format(" \u00b7 {}", text), Kind::Note});
    return *this;
}

std::string secret_url(std::string_view text) {
    return net::url::hide_password(text);
}

std::vector<Part> heading() {
    return {{"korvel", Kind::Name},
            {fmt::format(" {}", update::installed_version()), Kind::Value},
            {fmt::format("  {} {} \u00b7 {}", update::platform::system_name,
                         update::platform::architecture, update::platform::asset()),
             Kind::Note}};
}

Section binary_section() {
    Section section{"Binary", {}};
    if (auto exe = update::platform::executable()) {
        section.rows.push_back(Row::value("Executable", exe->string()));
        auto sum = update::checksum::file(*exe);
        section.rows.push_back(Row::missing("SHA-256", sum ? *sum : sum.error().render()));
    } else {
        section.rows.push_back(Row::missing("Executable", exe.error().render()));
    }
    if (auto base = platform::env::get("KORVEL_DOWNLOAD_URL"); base && !base->empty())
        section.rows.push_back(
            std::move(Row::value("Downloads", secret_url(*base)).note("KORVEL_DOWNLOAD_URL")));
    return section;
}

Section store_section() {
    Section section{"Store", {}};
    std::error_code error;
    auto database = store::location();
    section.rows.push_back(located(
        "Database", database, database && fs::exists(database->path, error), "not created yet"));
    auto config = store::config_location();
    section.rows.push_back(located("Config", config, config && fs::exists(config->path, error),
                                   "built-in config used"));
    auto agents = store::agents_location();
    section.rows.push_back(
        located("Agents", agents, agents && fs::is_directory(agents->path, error), "none"));
    return section;
}

Section network_section() {
    Section section{"Network", {}};
    for (std::string_view name : {"HTTPS_PROXY", "HTTP_PROXY", "ALL_PROXY", "NO_PROXY"}) {
        std::string lower(name);
        for (char& c : lower)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        for (const auto& label : {std::string(name), lower}) {
            if (auto value = platform::env::get(label)) {
                section.rows.push_back(Row::value(label, secret_url(*value)));
                break;
            }
        }
    }
    if (section.rows.empty()) section.rows.push_back(Row::missing("Proxy", "not set"));
    return section;
}

Row streams() {
    auto found = console::streams();
    Row row{"Streams", {}};
    const std::pair<const char*, bool> names[] = {
        {"stdin", found.input}, {"stdout", found.output}, {"stderr", found.error}};
    for (std::size_t i = 0; i < 3; ++i) {
        row.parts.push_back(
            {fmt::format("{}{} ", i == 0 ? "" : "  ", names[i].first), Kind::Value});
        row.parts.push_back(names[i].second ? Part{"\u2714", Kind::Terminal}
                                            : Part{"\u2716", Kind::Other});
    }
    return row;
}

Section terminal_section() {
    Section section{"Terminal", {streams()}};
    for (std::string_view name : {"TERM", "COLORTERM", "NO_COLOR"})
        section.rows.push_back(variable(name));
    section.rows.push_back(Row::value("tmux", console::in_tmux() ? "yes" : "no"));
    if (auto size = console::size())
        section.rows.push_back(
            Row::value("Size", fmt::format("{}\u00d7{}", size->columns, size->rows)));
    else
        section.rows.push_back(Row::missing("Size", "unknown"));
    return section;
}

std::string render(const std::vector<Part>& heading, const std::vector<Section>& sections,
                   bool paint) {
    std::size_t width = 0;
    for (const auto& section : sections)
        for (const auto& row : section.rows)
            width = std::max(width, characters(row.label));
    std::string text = joined(heading, paint) + "\n";
    for (const auto& section : sections) {
        text += "\n";
        text += paint ? console::style::bold.paint(section.title) : section.title;
        text += "\n";
        for (const auto& row : section.rows)
            text += fmt::format("  {}{}  {}\n", row.label,
                                std::string(width - characters(row.label), ' '),
                                joined(row.parts, paint));
    }
    return text;
}

core::Result<void> run() {
    bool paint = console::streams().output;
    auto text =
        render(heading(),
               {binary_section(), store_section(), network_section(), terminal_section()}, paint);
    console::print(text);
    return {};
}

}  // namespace korvel::info
