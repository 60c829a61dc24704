#include "bin/auth/login.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "bin/auth/authorize.hpp"
#include "bin/auth/external.hpp"
#include "bin/auth/success.hpp"
#include "bin/auth/write.hpp"
#include "bin/console/console.hpp"
#include "bin/console/prompt/input.hpp"
#include "bin/console/prompt/prompt.hpp"
#include "bin/console/prompt/secret.hpp"
#include "bin/console/prompt/select.hpp"
#include "bin/console/prompt/spinner.hpp"
#include "bin/provider/account.hpp"
#include "bin/provider/model.hpp"
#include "bin/provider/refusal.hpp"
#include "bin/store/shared.hpp"
#include "core/text.hpp"

namespace korvel::auth::login {

namespace {

namespace prompt = console::prompt;
using provider::account::Account;
using Saved = std::vector<core::store::SavedCredential>;

Saved saved_or_none() {
    auto saved = store::credentials();
    return saved ? std::move(*saved) : Saved{};
}

const core::store::SavedCredential* saved_of(const Saved& saved, std::string_view provider,
                                             const std::optional<std::string>& name) {
    for (const auto& credential : saved)
        if (credential.provider == provider && credential.account == name) return &credential;
    return nullptr;
}

std::string provider_detail(const provider::Provider& entry, const Saved& saved) {
    if (entry.is_stored()) {
        const auto* credential = saved_of(saved, entry.id, std::nullopt);
        if (!credential) return "";
        return credential->method ? fmt::format("logged in · {}", *credential->method)
                                  : "logged in";
    }
    auto configured = Account(entry, std::nullopt).is_configured();
    bool yes = configured && *configured;
    if (entry.is_external()) return yes ? "external · logged in" : "external";
    return yes ? "local · running"
               : fmt::format("local · {}", std::get<provider::Local>(entry.kind).start_command);
}

core::Result<Account> choose_account(const std::optional<std::string>& text) {
    if (text) return provider::parse_account(*text);
    if (!prompt::is_interactive())
        return core::fail(
            fmt::format("choose a provider with --provider (available: {})", provider_ids()));
    auto saved = saved_or_none();
    std::vector<prompt::select::Item> items;
    for (const auto& entry : provider::providers())
        items.push_back({std::string(entry.id), provider_detail(entry, saved)});
    auto chosen = prompt::select::Select{"Provider", items, 0}.run();
    if (!chosen) return core::fail(prompt::error(chosen.error()));
    if (!*chosen) return core::fail("login was cancelled");
    return Account(provider::providers()[**chosen], std::nullopt);
}

// Another account when the default one is logged in already.
core::Result<Account> another_account(const Account& account) {
    auto id = std::string(account.provider().id);
    if (!prompt::is_interactive())
        return core::fail(fmt::format(
            "{} is logged in already; log in to another account with `--provider <name>@{}`", id,
            id));
    prompt::input::Input input{
        "Account name",
        fmt::format("{} is logged in already; name another account, such as work", id), false};
    auto name = input.run();
    if (!name) return core::fail(prompt::error(name.error()));
    if (!*name) return core::fail("login was cancelled");
    return account.provider().account(**name);
}

core::Result<void> check_owner(const Account& account) {
    const auto& name = *account.name();
    auto saved = store::credentials();
    if (!saved) return core::fail(saved.error());
    std::optional<std::string> owner;
    for (const auto& credential : *saved)
        if (credential.account == name && provider::find(credential.provider)) {
            owner = credential.provider;
            break;
        }
    if (!owner)
        for (const auto& entry : provider::providers()) {
            if (!entry.is_external()) continue;
            auto names = provider::account::directories(entry.id);
            if (std::find(names.begin(), names.end(), name) != names.end()) {
                owner = std::string(entry.id);
                break;
            }
        }
    if (owner && *owner != account.provider().id)
        return core::fail(fmt::format("the account name `{}` is taken by `{}`; choose another name",
                                      name, provider::account::qualified(*owner, name)));
    return {};
}

struct StepTexts {
    std::string_view running, succeeded, failed;
};

StepTexts texts(core::provider::LoginStep step) {
    if (step == core::provider::LoginStep::VerifyingApiKey)
        return {"Verifying the API key…", "API key verified", "Verifying the API key failed"};
    return {"Exchanging the authorization code…", "Authorization code exchanged",
            "Exchanging the authorization code failed"};
}

// One login with the method: none when it succeeded, the service's refusal of the credential
// when it refused it, or another failure.
core::Result<std::optional<core::provider::ModelProviderError>> attempt(
    const Account& account, const core::provider::LoginMethodInfo& method) {
    using core::provider::LoginMethod;
    bool cancelled = false;
    std::optional<LoginMethod> input;
    if (method.browser) {
        input = LoginMethod(
            LoginMethod::Browser{[&cancelled](const std::string& url) -> core::Result<std::string> {
                return authorize::authorize(url, cancelled);
            }});
    } else {
        auto secret = prompt::secret::read(method.label);
        if (!secret) return std::unexpected(std::move(secret).error());
        input = LoginMethod(LoginMethod::Secret{std::move(*secret)});
    }

    auto created = TRY(account.create());
    auto steps = created->login(method.id, std::move(*input));
    if (!steps) return std::unexpected(account.error(steps.error()));

    std::optional<prompt::spinner::Spinner> spinner;
    std::optional<StepTexts> current;
    bool console_error = console::streams().error;
    while (auto item = (*steps)->next()) {
        if (!*item) {
            if (cancelled) return core::fail("login was cancelled");  // the spinner erases itself
            if (spinner) spinner->fail(current->failed);
            if (provider::refusal::refused(item->error()))
                return std::optional(std::move(item->error()));
            return std::unexpected(account.error(item->error()));
        }
        if (spinner) spinner->succeed(current->succeeded);
        spinner.reset();
        current = texts(**item);
        if (console_error)
            spinner.emplace(prompt::spinner::Spinner::start(std::string(current->running)));
        else
            write_err(fmt::format("{}\n", current->running));
    }
    if (spinner) spinner->succeed(current->succeeded);
    return std::nullopt;
}

core::Result<void> credential_login(const Account& account,
                                    const std::optional<std::string>& method_id) {
    auto saved = saved_or_none();
    std::vector<core::provider::LoginMethodInfo> methods;
    {
        auto created = TRY(account.create());
        methods = created->login_methods();
    }
    std::optional<std::string> last;
    if (const auto* credential = saved_of(saved, account.provider().id, account.name()))
        last = credential->method;

    core::provider::LoginMethodInfo method;
    if (method_id) {
        auto found = std::find_if(methods.begin(), methods.end(),
                                  [&](const auto& m) { return m.id == *method_id; });
        if (found == methods.end())
            return core::fail(fmt::format("{}: unknown login method `{}` (available: {})",
                                          account.provider().id, *method_id, identifiers(methods)));
        method = *found;
    } else {
        method = TRY(choose_method(account.provider(), methods, last));
    }

    // A key typed at a terminal that the service refuses is asked for again; piped input has no
    // second key to give.
    bool again = !method.browser && console::streams().input;
    while (true) {
        auto refused = TRY(attempt(account, method));
        if (!refused) break;
        if (!again) return std::unexpected(account.error(*refused));
        write_err(
            fmt::format("{}\n", core::text::escape_controls(account.error(*refused).render())));
    }
    success({{"Logged in to ", console::style::plain}, account_piece(account.identifier())});
    return {};
}

}  // namespace

std::string provider_ids() {
    std::string ids;
    for (const auto& entry : provider::providers()) {
        if (!ids.empty()) ids += ", ";
        ids += entry.id;
    }
    return ids;
}

std::string identifiers(const std::vector<core::provider::LoginMethodInfo>& methods) {
    std::string ids;
    for (const auto& method : methods) {
        if (!ids.empty()) ids += ", ";
        ids += method.id;
    }
    return ids;
}

core::Result<core::provider::LoginMethodInfo> choose_method(
    const provider::Provider& provider, const std::vector<core::provider::LoginMethodInfo>& methods,
    const std::optional<std::string>& last) {
    if (methods.empty())
        return core::fail(fmt::format("{}: the provider has no login method", provider.id));
    if (!prompt::is_interactive())
        return core::fail(fmt::format("{}: choose a login method with --method (available: {})",
                                      provider.id, identifiers(methods)));
    std::vector<prompt::select::Item> items;
    std::size_t start = 0;
    for (std::size_t i = 0; i < methods.size(); ++i) {
        bool current = last && methods[i].id == *last;
        if (current) start = i;
        items.push_back(
            {methods[i].id, current ? methods[i].label + " · current" : methods[i].label});
    }
    auto chosen = prompt::select::Select{"Login method", items, start}.run();
    if (!chosen) return core::fail(prompt::error(chosen.error()));
    if (!*chosen) return core::fail("login was cancelled");
    return methods[**chosen];
}

core::Result<void> login(const std::optional<std::string>& provider_text,
                         const std::optional<std::string>& method) {
    auto account = TRY(choose_account(provider_text));
    const auto& entry = account.provider();
    // A named account is logged in to again; the default one gets a new account beside it.
    if (!entry.is_local() && !account.name() && TRY(account.is_configured()))
        account = TRY(another_account(account));
    if (account.name()) TRY_VOID(check_owner(account));

    if (entry.is_external()) return external::run(account, false);
    if (entry.is_local()) {
        if (TRY(account.is_configured())) {
            success({account_piece(account.identifier()),
                     {" needs no login and its server is running", console::style::plain}});
            return {};
        }
        return core::fail(
            fmt::format("{}: needs no login, but its server is not running (start it with `{}`)",
                        account.identifier(), std::get<provider::Local>(entry.kind).start_command));
    }
    return credential_login(account, method);
}

}  // namespace korvel::auth::login
