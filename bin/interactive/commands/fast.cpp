#include "bin/interactive/commands/fast.hpp"

#include <fmt/format.h>

#include "bin/interactive/search.hpp"
#include "bin/provider/choice.hpp"

namespace korvel::interactive::commands::fast {

void Fast::run(const std::string& argument, tui::command::Context& context) {
    auto selected = worker_.selected();
    if (!selected) return refuse(context, "The session has no model");
    const auto& [account, model] = *selected;
    bool current = context.state.model ? context.state.model->fast : model.fast;
    auto word = search::lower(argument);
    bool wanted = !current;
    if (word == "on")
        wanted = true;
    else if (word == "off")
        wanted = false;
    else if (!word.empty())
        return refuse(context, fmt::format("Unknown argument `{}` (expected `{}` or `{}`)",
                                           argument, "on", "off"));
    auto key = account.identifier();
    auto offered = catalog_.fast_mode(key, model.name);
    if (!offered) return refuse(context, "The models are still being listed");
    if (wanted && !*offered)
        return refuse(context, fmt::format("`{}/{}` has no fast mode", key, model.name));
    if (wanted == current) return;
    if (!context.state.model) context.state.model = provider::selected(account, model);
    context.state.model->fast = wanted;
    worker_.fast(wanted);
}

std::vector<core::extension::command::Completion> Fast::complete(const std::string& argument) {
    auto q = search::lower(argument);
    std::vector<core::extension::command::Completion> offered;
    for (const char* word : {"on", "off"})
        if (std::string_view(word).starts_with(q)) offered.push_back({word, ""});
    return offered;
}

}  // namespace korvel::interactive::commands::fast
