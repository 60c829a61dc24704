#include "bin/auth/logout.hpp"

#include <fmt/format.h>

#include "bin/auth/external.hpp"
#include "bin/auth/success.hpp"
#include "bin/console/prompt/prompt.hpp"
#include "bin/console/prompt/select.hpp"
#include "bin/provider/model.hpp"
#include "bin/store/shared.hpp"

namespace korvel::auth::logout {

namespace {

namespace prompt = console::prompt;
using provider::account::Account;

struct Candidate {
    Account account;
    std::string detail;
};

core::Result<std::vector<Candidate>> candidates() {
    auto saved = store::credentials();
    if (!saved) return core::fail(saved.error());
    std::vector<Candidate> out;
    for (const auto& credential : *saved) {
        auto entry = provider::find(credential.provider);
        if (!entry || !(*entry)->is_stored()) continue;
        if (credential.account && !provider::account::validate(*credential.account)) continue;
        out.push_back({Account(**entry, credential.account), credential.method.value_or("")});
    }
    // A damaged one can be logged out of as well, which is the way to get rid of it.
    auto unreadable = store::unreadable_credentials();
    if (!unreadable) return core::fail(unreadable.error());
    for (const auto& credential : *unreadable) {
        auto entry = provider::find(credential.provider);
        if (!entry || !(*entry)->is_stored()) continue;
        if (credential.account && !provider::account::validate(*credential.account)) continue;
        out.push_back({Account(**entry, credential.account), "unreadable"});
    }
    for (const auto& entry : provider::providers()) {
        if (!entry.is_external()) continue;
        for (auto& account : TRY(entry.accounts()))
            out.push_back({std::move(account), "external"});
    }
    return out;
}

}  // namespace

core::Result<Account> choose_account(const provider::Provider* only) {
    bool interactive = prompt::is_interactive();
    if (only) {
        bool several = false;
        if (!only->is_local() && interactive)
            for (const auto& account : TRY(only->accounts()))
                if (account.name()) several = true;
        if (!several) return Account(*only, std::nullopt);
    }
    auto all = TRY(candidates());
    std::vector<Candidate> kept;
    for (auto& candidate : all)
        if (!only || candidate.account.provider().id == only->id)
            kept.push_back(std::move(candidate));
    if (kept.empty()) return core::fail("no provider is logged in");
    if (interactive) {
        std::vector<prompt::select::Item> items;
        for (const auto& candidate : kept)
            items.push_back({candidate.account.identifier(), candidate.detail});
        auto chosen = prompt::select::Select{"Account", items, 0}.run();
        if (!chosen) return core::fail(prompt::error(chosen.error()));
        if (!*chosen) return core::fail("logout was cancelled");
        return kept[**chosen].account;
    }
    std::string ids;
    for (const auto& candidate : kept) {
        if (!ids.empty()) ids += ", ";
        ids += candidate.account.identifier();
    }
    return core::fail(fmt::format("choose an account with --provider (logged in: {})", ids));
}

core::Result<void> logout(const std::optional<std::string>& text) {
    std::optional<Account> chosen;
    if (!text)
        chosen = TRY(choose_account(nullptr));
    else if (text->find('@') != std::string::npos)
        chosen = TRY(provider::parse_account(*text));
    else
        chosen = TRY(choose_account(TRY(provider::find(*text))));
    const Account& account = *chosen;
    const auto& entry = account.provider();
    if (entry.is_external()) return external::run(account, true);
    if (entry.is_local())
        return core::fail(fmt::format("{}: needs no login, so there is nothing to log out of",
                                      account.identifier()));
    auto store = store::shared();
    if (!store) return core::fail(store.error());
    auto removed = (*store)->remove_credential(std::string(entry.id), account.name());
    if (!removed) return core::fail(removed.error().message);
    if (!*removed) return core::fail(fmt::format("{}: not logged in", account.identifier()));
    success({{"Logged out of ", console::style::plain}, account_piece(account.identifier())});
    return {};
}

}  // namespace korvel::auth::logout
