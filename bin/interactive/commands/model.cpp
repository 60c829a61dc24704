#include "bin/interactive/commands/model.hpp"

#include "bin/interactive/search.hpp"
#include "bin/provider/choice.hpp"
#include "bin/provider/model.hpp"

namespace korvel::interactive::commands::model {

void Model::run(const std::string& argument, tui::command::Context& context) {
    if (!argument.empty()) {
        context.state.variant.reset();
        auto selected = worker_.selected();
        std::optional<provider::account::Account> current;
        if (selected) current = selected->first;
        auto resolved = provider::relative_model(argument, current);
        if (resolved) {
            auto key = resolved->account.identifier();
            if (catalog_.lists(key, resolved->model)) {
                bool fast = context.state.model && context.state.model->fast &&
                            catalog_.fast_mode(key, resolved->model.name).value_or(false);
                auto chosen = provider::selected(resolved->account, resolved->model);
                chosen.fast = fast;
                context.state.model = std::move(chosen);
            }
        }
    }
    context.reply([worker = worker_, text = argument](tui::reply::Reply reply) {
        worker.model(text, std::move(reply));
    });
}

std::vector<core::extension::command::Completion> Model::complete(const std::string& argument) {
    std::optional<std::string> current;
    if (auto selected = worker_.selected())
        current = provider::identifier(selected->first, selected->second);
    std::vector<core::extension::command::Completion> offered;
    for (auto& identifier : search::ranked(catalog_.identifiers(), argument)) {
        std::string description = identifier == current ? "Current" : "";
        offered.push_back({std::move(identifier), std::move(description)});
    }
    return offered;
}

}  // namespace korvel::interactive::commands::model
