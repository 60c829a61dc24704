#include "bin/interactive/commands/mode.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "bin/interactive/choices.hpp"
#include "bin/interactive/mode.hpp"
#include "bin/interactive/search.hpp"
#include "bin/modes/resolve.hpp"
#include "core/text.hpp"

namespace korvel::interactive::commands::mode {

namespace {

bool ascii_equal(std::string_view a, std::string_view b) {
    auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [&](char x, char y) { return fold(x) == fold(y); });
}

}  // namespace

void Modes::run(const std::string& argument, tui::command::Context& context) {
    run_with(modes::config::shared(), argument, context);
}

void Modes::run_with(const modes::config::Modes& configuration, const std::string& argument,
                     tui::command::Context& context) const {
    auto [label, applied] = worker_.mode();
    if (!argument.empty()) {
        auto wanted = core::text::trim(argument);
        auto found =
            std::find_if(configuration.modes.begin(), configuration.modes.end(),
                         [&](const auto& mode) { return ascii_equal(mode.first, wanted); });
        if (found == configuration.modes.end())
            return refuse(
                context,
                fmt::format("There is no mode `{}`. Type `/mode` to list the modes.", argument));
        if (found->first != label)
            interactive::mode::select(context.state, worker_, found->first, configuration);
        return;
    }
    if (configuration.modes.empty()) return context.show(choices::hint("The config has no modes."));
    std::vector<choices::Choice> listed;
    for (const auto& [name, mode] : configuration.modes)
        listed.push_back({name, mode.description.value_or(""), name == label});
    if (label == "Custom")
        listed.push_back({"Custom",
                          applied ? fmt::format("The settings of {} with your changes", *applied)
                                  : std::string("Your settings"),
                          true});
    context.show(choices::view("Modes", listed));
}

std::vector<core::extension::command::Completion> Modes::complete(const std::string& argument) {
    auto q = search::lower(argument);
    std::vector<core::extension::command::Completion> offered;
    for (const auto& [name, mode] : modes::config::shared().modes)
        if (search::lower(name).starts_with(q))
            offered.push_back({name, mode.description.value_or("")});
    return offered;
}

}  // namespace korvel::interactive::commands::mode
