#include "bin/interactive/commands/effort.hpp"

#include <fmt/format.h>

#include "bin/interactive/choices.hpp"
#include "bin/interactive/search.hpp"

namespace korvel::interactive::commands::effort {

namespace {

bool ascii_equal(std::string_view a, std::string_view b) {
    auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [&](char x, char y) { return fold(x) == fold(y); });
}

}  // namespace

void Effort::run(const std::string& argument, tui::command::Context& context) {
    auto selected = worker_.selected();
    if (!selected) return refuse(context, "The session has no model");
    auto& [account, model] = *selected;
    auto key = account.identifier();
    auto variants = catalog_.variants(key, model.name);
    if (!variants) return refuse(context, "The models are still being listed");
    auto current = context.state.variant.value_or(model.variant);
    if (argument.empty()) {
        std::vector<choices::Choice> listed;
        for (const auto& variant : *variants)
            listed.push_back({variant.variant, "", variant.variant == current});
        context.show(
            choices::view(fmt::format("Thinking levels of {}/{}", key, model.name), listed));
        return;
    }
    auto found = std::find_if(variants->begin(), variants->end(), [&](const auto& variant) {
        return ascii_equal(variant.variant, argument);
    });
    if (found == variants->end())
        return refuse(context,
                      fmt::format("`{}/{}` has no thinking level `{}`", key, model.name, argument));
    if (found->variant == current) return;
    context.state.variant = found->variant;
    worker_.variant(std::move(account), *found);
}

std::vector<core::extension::command::Completion> Effort::complete(const std::string& argument) {
    auto selected = worker_.selected();
    if (!selected) return {};
    const auto& [account, model] = *selected;
    auto variants = catalog_.variants(account.identifier(), model.name);
    if (!variants) return {};
    auto q = search::lower(argument);
    std::vector<core::extension::command::Completion> offered;
    for (const auto& variant : *variants)
        if (search::lower(variant.variant).starts_with(q))
            offered.push_back({variant.variant, variant.variant == model.variant ? "Current" : ""});
    return offered;
}

}  // namespace korvel::interactive::commands::effort
