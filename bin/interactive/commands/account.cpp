#include "bin/interactive/commands/account.hpp"

#include "bin/interactive/search.hpp"
#include "bin/provider/choice.hpp"
#include "bin/provider/model.hpp"

namespace korvel::interactive::commands::account {

void Account::run(const std::string& argument, tui::command::Context& context) {
    auto selected = worker_.selected();
    if (!argument.empty() && selected) {
        const auto& [current, model] = *selected;
        auto wanted = provider::account_of(argument, current);
        if (wanted) {
            auto key = wanted->identifier();
            if (catalog_.lists(key, model)) {
                bool on = context.state.model ? context.state.model->fast : model.fast;
                auto chosen = provider::selected(*wanted, model);
                chosen.fast = on && catalog_.fast_mode(key, model.name).value_or(false);
                context.state.model = std::move(chosen);
            }
        }
    }
    context.reply([worker = worker_, text = argument](tui::reply::Reply reply) {
        worker.account(text, std::move(reply));
    });
}

std::vector<core::extension::command::Completion> Account::complete(const std::string& argument) {
    auto selected = worker_.selected();
    if (!selected) return {};
    auto q = search::lower(argument);
    auto current = selected->first.identifier();
    auto at = current.rfind('@');
    auto provider = at == std::string::npos ? current : current.substr(at + 1);
    std::vector<std::string> keys;
    {
        auto listing = catalog_.lock();
        if (listing->accounts)
            for (const auto& key : *listing->accounts) {
                auto models = listing->models.find(key);
                if (models == listing->models.end() || models->second.empty()) continue;
                auto sign = key.rfind('@');
                if ((sign == std::string::npos ? key : key.substr(sign + 1)) == provider)
                    keys.push_back(key);
            }
    }
    std::vector<core::extension::command::Completion> offered;
    for (auto& key : keys) {
        if (!search::lower(key).starts_with(q)) continue;
        std::string description = key == current ? "Current" : "";
        offered.push_back({std::move(key), std::move(description)});
    }
    return offered;
}

}  // namespace korvel::interactive::commands::account
