/*
 * Turns texts into accounts and model records, and these back into identifiers. A full identifier
 * is cut at its first slash: the left part goes to parse_account and the right part to
 * split_model, so a model name may itself hold slashes and colons. relative_model and account_of
 * build on these and let the current account supply what the text leaves out.
 */
#include "bin/provider/model.hpp"

#include <fmt/format.h>

namespace korvel::provider {

namespace {

core::Error invalid(std::string_view text) {
    return core::Error(fmt::format(
        "invalid model `{}` (expected `[<account>@]<provider>/<model-name>:<variant>`)", text));
}

core::Error invalid_relative(std::string_view text) {
    return core::Error(
        fmt::format("invalid model `{}` (expected `[<account>@]<provider>/<model-name>:<variant>` "
                    "or `<model-name>:<variant>`)",
                    text));
}

}  // namespace

core::Result<account::Account> parse_account(std::string_view text) {
    // Cut at the first `@`, so `a@b@openai` looks for a provider `b@openai` and fails.
    auto at = text.find('@');
    if (at == std::string_view::npos) {
        const auto* provider = TRY(find(text));
        return account::Account(*provider, std::nullopt);
    }
    // The provider is looked up before the name is checked, so an unknown provider is what gets
    // reported when both are wrong.
    const auto* provider = TRY(find(text.substr(at + 1)));
    return provider->account(std::string(text.substr(0, at)));
}

std::optional<core::provider::ModelInfo> split_model(std::string_view text) {
    // The last colon separates the variant: `llama:8b:high` gives the name `llama:8b` and the
    // variant `high`.
    auto colon = text.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    auto name = text.substr(0, colon);
    auto variant = text.substr(colon + 1);
    if (name.empty() || variant.empty()) return std::nullopt;
    return core::provider::ModelInfo{.name = std::string(name), .variant = std::string(variant)};
}

core::Result<ModelChoice> model(std::string_view identifier) {
    // For `work@openrouter/meta/llama:high` the account is `work@openrouter` and the name
    // `meta/llama`. A slash in front leaves no provider and is refused.
    auto slash = identifier.find('/');
    if (slash == std::string_view::npos || slash == 0) return std::unexpected(invalid(identifier));
    auto record = split_model(identifier.substr(slash + 1));
    // `openai/gpt` has no colon after the slash and gets the longer message; `openai/gpt:` has one
    // with nothing behind it and gets the plain error below.
    if (!record && identifier.find(':', slash) == std::string_view::npos)
        // A model named without its variant: say where the variants are listed.
        return std::unexpected(
            core::Error(fmt::format("{}; `korvel models {}` lists the models with their variants",
                                    invalid(identifier).message(), identifier.substr(0, slash))));
    if (!record) return std::unexpected(invalid(identifier));
    auto account = TRY(parse_account(identifier.substr(0, slash)));
    return ModelChoice{std::move(account), std::move(*record)};
}

core::Result<ModelChoice> relative_model(std::string_view text,
                                         const std::optional<account::Account>& current) {
    if (auto slash = text.find('/'); slash != std::string_view::npos) {
        auto head = text.substr(0, slash);
        // A slash alone does not make a full identifier, since model names may contain one. With
        // `meta/llama:high` the head `meta` is no provider, so the whole text is tried as a model
        // of the current account. `openai/gpt:high` names a provider and wins over the current
        // account.
        if (auto at = head.rfind('@'); at != std::string_view::npos) head = head.substr(at + 1);
        if (find(head)) return model(text);
    }
    if (current)
        if (auto record = split_model(text)) return ModelChoice{*current, std::move(*record)};
    return std::unexpected(invalid_relative(text));
}

core::Result<account::Account> account_of(std::string_view text, const account::Account& current) {
    const auto& provider = current.provider();
    // Text without `@` that is not the current id is taken as an account name, even if it is
    // another provider's id: `xai` under openai means `xai@openai`.
    if (text != provider.id && text.find('@') == std::string_view::npos)
        return provider.account(std::string(text));
    auto account = TRY(parse_account(text));
    // `work@xai` parses well but is refused under openai, because this command changes the account
    // and not the provider.
    if (account.provider().id != provider.id)
        return core::fail(fmt::format(
            "`{}` is not an account of `{}`; switch to a model of another provider with `/model`",
            text, provider.id));
    return account;
}

std::string identifier(std::string_view provider, const core::provider::ModelInfo& model) {
    return fmt::format("{}/{}:{}", provider, model.name, model.variant);
}

std::string identifier(const account::Account& account, const core::provider::ModelInfo& model) {
    // With the account's name in front, as in `work@openai/gpt:high`, the text can be read back by
    // model().
    return identifier(account.identifier(), model);
}

std::string error_message(const core::provider::ModelProviderError& error) {
    return error.message();
}

}  // namespace korvel::provider
