#include <array>
#include <chrono>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "bin/console/console.hpp"
#include "bin/doctor/groups.hpp"
#include "core/json/utf8.hpp"
#include "core/text.hpp"
#include "platform/process.hpp"

namespace korvel::doctor::terminal {

namespace process = ::platform::process;

namespace {

// How long tmux may take to answer; a hung server costs the report no more.
constexpr auto tmux_time_limit = std::chrono::seconds(5);

struct Option {
    std::string_view name;
    std::string_view needed_by;
};
constexpr Option options[] = {{"extended-keys", "Shift+Enter"},
                              {"set-clipboard", "copying to the clipboard"}};

// The option's value as the tmux server of this session gives it; none when tmux cannot say.
std::optional<std::string> tmux_option(std::string_view name) {
    process::Command command{"tmux", {"show-options", "-sv", std::string(name)}};
    command.input = process::Stdio::Null;
    command.output = process::Stdio::Pipe;
    command.error = process::Stdio::Null;
    auto child = process::Child::spawn(command);
    if (!child) return std::nullopt;
    auto deadline = process::Clock::now() + tmux_time_limit;
    std::string output;
    std::array<char, 1024> buffer{};
    for (;;) {
        auto got = child->output->read(buffer, deadline);
        if (!got) return std::nullopt;  // the child is killed as it goes
        if (*got == 0) break;
        if (output.size() < 64 * 1024) output.append(buffer.data(), *got);
    }
    auto status = child->wait(deadline);
    if (!status || !status->success() || output.empty() || !core::json::utf8::valid(output))
        return std::nullopt;
    return std::string(core::text::trim(output));
}

}  // namespace

Findings findings() {
    Findings found;
    auto streams = console::streams();
    std::vector<std::string> others;
    if (!streams.input) others.push_back("standard input");
    if (!streams.output) others.push_back("standard output");
    if (!streams.error) others.push_back("standard error");
    if (others.empty()) {
        found.push_back(Finding::ok("Standard input, output, and error are terminals"));
    } else {
        std::string names = others.back();
        if (others.size() > 1) {
            std::string first = others[0];
            for (std::size_t i = 1; i + 1 < others.size(); ++i)
                first += ", " + others[i];
            names = fmt::format("{} and {}", first, others.back());
        }
        found.push_back(Finding::warning(
            fmt::format("{} {} not a terminal", sentence(names), others.size() == 1 ? "is" : "are"),
            "The interactive session and logins need a terminal"));
    }
    if (!console::in_tmux()) return found;
    for (const auto& option : options) {
        auto value = tmux_option(option.name);
        if (!value) continue;
        if (*value == "off")
            found.push_back(Finding::warning(
                fmt::format("tmux has {} off, which {} needs", option.name, option.needed_by),
                fmt::format("Add `set -s {} on` to ~/.tmux.conf", option.name)));
        else
            found.push_back(Finding::ok(fmt::format("tmux has {} {}", option.name, *value)));
    }
    return found;
}

}  // namespace korvel::doctor::terminal
