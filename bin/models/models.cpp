#include "bin/models/models.hpp"

#include <fmt/format.h>

#include <cstdio>

#include "bin/console/output.hpp"
#include "bin/provider/choice.hpp"
#include "bin/provider/model.hpp"
#include "core/text.hpp"

namespace korvel::models {

namespace {

void write_out(std::string_view text) {
    console::print(text);
}

}  // namespace

void providers() {
    std::string text;
    for (const auto& entry : provider::providers())
        text += fmt::format("{}\n", entry.id);
    write_out(text);
}

core::Result<void> print_models(const provider::account::Account& account) {
    auto listed = TRY(account.list_models());
    std::string text;
    for (const auto& model : listed)
        // The names come from the server: nothing in them may act on the terminal or break
        // the one line per model.
        text += core::text::escape_line(provider::identifier(account, model)) + "\n";
    write_out(text);
    return {};
}

core::Result<void> models(const std::optional<std::string>& text) {
    if (text) return print_models(TRY(provider::parse_account(*text)));
    for (const auto& account : TRY(provider::configured()))
        TRY_VOID(print_models(account));
    return {};
}

}  // namespace korvel::models
