#include "bin/interactive/worker/models.hpp"

#include <mutex>

#include <fmt/format.h>

#include "bin/interactive/choices.hpp"
#include "bin/modes/resolve.hpp"
#include "bin/provider/choice.hpp"
#include "bin/provider/model.hpp"
#include "bin/provider/registry.hpp"
#include "core/text.hpp"
#include "tui/src/app/window.hpp"

namespace korvel::interactive::worker::models {

namespace {

void failure(const tui::reply::Reply& reply, std::string text) {
    reply.show(tui::app::window::failure(std::move(text)));
}

void list_models(Conversation& conversation, const tui::reply::Reply& reply) {
    auto accounts = provider::configured();
    if (!accounts) return failure(reply, accounts.error().render());
    std::vector<choices::Choice> listed;
    for (const auto& account : *accounts) {
        auto models = account.list_models();
        if (!models) {
            listed.push_back({account.identifier(), models.error().render(), false});
            continue;
        }
        for (const auto& model : *models)
            listed.push_back({core::text::escape_line(fmt::format("{}/{}:{}", account.identifier(),
                                                                  model.name, model.variant)),
                              "",
                              account == conversation.account &&
                                  model.name == conversation.model.name &&
                                  model.variant == conversation.model.variant});
    }
    reply.show(choices::view("Available models", listed));
}

void list_accounts(Conversation& conversation, const tui::reply::Reply& reply) {
    const auto& provider = conversation.account.provider();
    auto accounts = provider.accounts();
    if (!accounts) return failure(reply, accounts.error().render());
    std::vector<choices::Choice> listed;
    for (const auto& account : *accounts)
        listed.push_back({account.identifier(), "", account == conversation.account});
    auto view = choices::view(fmt::format("Accounts of {}", provider.id), listed);
    core::Style dim;
    dim.dim = true;
    view.push_back(core::Span::text("\n"));
    view.push_back(core::Span::text(
        fmt::format("Log in to another account with korvel auth login --provider {}", provider.id),
        dim));
    reply.show(std::move(view));
}

}  // namespace

Done model(Conversation& conversation, Job::Model job) {
    if (job.text.empty()) {
        list_models(conversation, job.reply);
        return std::move(job.done);
    }
    auto resolved = provider::relative_model(job.text, conversation.account);
    if (!resolved) {
        failure(job.reply, resolved.error().render());
    } else if (auto changed = conversation.change_model(std::move(resolved->account),
                                                        std::move(resolved->model));
               !changed) {
        failure(job.reply, changed.error().render());
    }
    return std::move(job.done);
}

Done account(Conversation& conversation, Job::Account job) {
    if (job.text.empty()) {
        list_accounts(conversation, job.reply);
        return std::move(job.done);
    }
    auto wanted = provider::account_of(job.text, conversation.account);
    if (!wanted) {
        failure(job.reply, wanted.error().render());
    } else if (!(*wanted == conversation.account)) {
        if (auto changed = conversation.change_model(std::move(*wanted), conversation.model);
            !changed)
            failure(job.reply, changed.error().render());
    }
    return std::move(job.done);
}

void variant(Conversation& conversation, Job::Variant job) {
    if (!(job.account == conversation.account) || job.model.name != conversation.model.name ||
        job.model.variant == conversation.model.variant)
        return;
    job.model.fast = conversation.model.fast && job.model.fast_mode;
    (void)provider::remember(job.account, job.model);
    conversation.account = std::move(job.account);
    conversation.model = std::move(job.model);
    conversation.described = true;
}

void fast(Conversation& conversation, Job::Fast job) {
    if (job.on == conversation.model.fast) return;
    conversation.model.fast = job.on;
    (void)provider::remember(conversation.account, conversation.model);
}

void select_mode(Conversation& conversation, Job::SelectMode job) {
    conversation.settings.apply(modes::config::shared(), job.name,
                                tools::names(conversation.tools.tools));
    if (job.selection) {
        auto& [account, model] = *job.selection;
        if (auto known = conversation.catalog.describe(account.identifier(), model)) {
            known->fast = model.fast && known->fast_mode;
            model = std::move(*known);
        }
        conversation.account = std::move(account);
        conversation.model = std::move(model);
        conversation.described = true;
    }
    std::lock_guard lock(conversation.links.snapshot->mutex);
    auto& pending = conversation.links.snapshot->shared.pending;
    if (pending > 0) --pending;
}

}  // namespace korvel::interactive::worker::models
