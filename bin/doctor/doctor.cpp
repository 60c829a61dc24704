#include "bin/doctor/doctor.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "bin/console/console.hpp"
#include "bin/console/output.hpp"
#include "bin/console/style.hpp"
#include "bin/doctor/groups.hpp"
#include "core/text.hpp"

namespace korvel::doctor {

namespace {

namespace style = console::style;

std::string_view symbol(Level level) {
    switch (level) {
        case Level::Ok:
            return "\u2714";
        case Level::Warning:
            return "!";
        case Level::Error:
            return "\u2716";
    }
    return "";
}

std::uint8_t color(Level level) {
    switch (level) {
        case Level::Ok:
            return style::success;
        case Level::Warning:
            return style::warning;
        case Level::Error:
            return style::failure;
    }
    return style::success;
}

std::string count(std::size_t n, std::string_view what) {
    return fmt::format("{} {}{}", n, what, n == 1 ? "" : "s");
}

std::size_t at_level(const Findings& findings, Level level) {
    return static_cast<std::size_t>(std::count_if(
        findings.begin(), findings.end(), [&](const Finding& f) { return f.level == level; }));
}

}  // namespace

std::string render(const Findings& findings, bool paint) {
    auto painted = [&](style::Style with, std::string_view text) {
        return paint ? with.paint(text) : std::string(text);
    };
    // Findings quote file names, mode names and stored values, whose control characters are
    // shown escaped.
    std::string text;
    for (const auto& finding : findings) {
        text += fmt::format("{} {}\n",
                            painted(style::colored(color(finding.level)), symbol(finding.level)),
                            core::text::escape_controls(finding.title));
        if (finding.fix)
            text += fmt::format("  {}\n",
                                painted(style::dim, core::text::escape_controls(*finding.fix)));
    }
    text += "\n";
    auto errors = at_level(findings, Level::Error);
    auto warnings = at_level(findings, Level::Warning);
    if (errors + warnings > 0)
        text += fmt::format("{}, {}\n", count(errors, "error"), count(warnings, "warning"));
    else
        text += painted(style::colored(style::success), "No problems found") + "\n";
    return text;
}

core::Result<void> run() {
    Findings findings;
    for (auto group : {store::findings, config::findings, binary::findings, terminal::findings,
                       browser::findings}) {
        auto more = group();
        findings.insert(findings.end(), more.begin(), more.end());
    }
    console::print(render(findings, console::streams().output));
    auto errors = at_level(findings, Level::Error);
    if (errors == 1) return core::fail("korvel doctor found 1 error");
    if (errors > 1) return core::fail(fmt::format("korvel doctor found {} errors", errors));
    return {};
}

}  // namespace korvel::doctor
