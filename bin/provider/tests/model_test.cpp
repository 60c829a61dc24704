/*
 * Pins the text form of model identifiers in both directions: parsing full and relative
 * identifiers, splitting name from variant, formatting them back, and resolving an account name
 * against the current provider. Parse results and errors are both turned into one string, so a
 * table can hold accepted and rejected inputs side by side. Error messages are thus compared word
 * for word. A last test covers the message taken from nested provider errors.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "bin/provider/model.hpp"

namespace {

using namespace korvel::provider;
using core::provider::ModelInfo;

// "account|name|variant" for a parsed identifier, else the error's message.
std::string show(const core::Result<ModelChoice>& parsed) {
    if (!parsed) return parsed.error().message();
    return fmt::format("{}|{}|{}", parsed->account.identifier(), parsed->model.name,
                       parsed->model.variant);
}

// Quotes the rejected input unchanged. Some cases append a further hint to this text.
std::string invalid(std::string_view text) {
    return fmt::format(
        "invalid model `{}` (expected `[<account>@]<provider>/<model-name>:<variant>`)", text);
}

const std::string unknown_tail =
    " (available: anthropic, claude, deepseek, google, kimi, lmstudio, ollama, openai, "
    "openrouter, xai)";

TEST(ModelIdentifier, Parses) {
    struct Case {
        std::string text;
        std::string expected;
    };
    // The first `/` ends the provider and the last `:` after it starts the variant. So
    // `openrouter/a/b:c` has the name `a/b`, `anthropic/x:y:z` has the name `x:y`, and in
    // `anthropic/x:y/z` the later slash stays in the variant `y/z`. The account ends at the first
    // `@`, which makes `b@openai` the provider in `a@b@openai/x:y`.
    const Case cases[] = {
        {"anthropic/claude:high", "anthropic|claude|high"},
        {"openrouter/a/b:c", "openrouter|a/b|c"},
        {"anthropic/x:y:z", "anthropic|x:y|z"},
        {"work@openai/gpt-5:low", "work@openai|gpt-5|low"},
        {"claude/opus:default", "claude|opus|default"},
        {"anthropic/x:y/z", "anthropic|x|y/z"},
        {"anthropic/x:", invalid("anthropic/x:")},
        {"anthropic/:x", invalid("anthropic/:x")},
        {"anthropic/x", invalid("anthropic/x") +
                            "; `korvel models anthropic` lists the models with their "
                            "variants"},
        {"/x:y", invalid("/x:y")},
        {"anthropic", invalid("anthropic")},
        {"", invalid("")},
        {"Anthropic/x:y", "unknown provider `Anthropic`" + unknown_tail},
        {"work@nobody/x:y", "unknown provider `nobody`" + unknown_tail},
        {"a@b@openai/x:y", "unknown provider `b@openai`" + unknown_tail},
        {"@openai/x:y",
         "invalid account name `` (expected at most 64 letters, digits, `.`, `_`, or `-`, "
         "starting with a letter or a digit)"},
        {"work@ollama/llama:q4", "ollama: needs no login, so it has no accounts"},
    };
    // Which message appears depends on what is wrong: a missing `:` adds the hint about listing
    // models, while an empty name or variant gets the plain message. Provider names are
    // case-sensitive, so `Anthropic` is unknown.
    for (const auto& c : cases)
        EXPECT_EQ(show(model(c.text)), c.expected) << c.text;
}

TEST(ModelIdentifier, ARecordFromTextHasNoLimits) {
    auto parsed = model("openai/gpt:high");
    ASSERT_TRUE(parsed);
    // Comparing the whole record shows that parsing sets nothing but name and variant; limits are
    // not made up from the text.
    EXPECT_EQ(parsed->model, (ModelInfo{.name = "gpt", .variant = "high"}));
    EXPECT_EQ(identifier(parsed->account, parsed->model), "openai/gpt:high");
    // The provider's id can be given in place of an account, for callers that have no account at
    // hand.
    EXPECT_EQ(identifier("openrouter", {.name = "a/b", .variant = "c"}), "openrouter/a/b:c");
}

TEST(ModelIdentifier, FormattingReadsBack) {
    // Covers the parts that could be split differently on the way back: a slash in the name, a
    // colon in the name, and a named account.
    for (const char* text : {"openrouter/a/b:c", "anthropic/x:y:z", "work@openai/gpt:low"}) {
        auto parsed = model(text);
        ASSERT_TRUE(parsed) << text;
        EXPECT_EQ(identifier(parsed->account, parsed->model), text);
    }
}

TEST(ModelIdentifier, SplitModel) {
    EXPECT_EQ(split_model("a:b:c"), (ModelInfo{.name = "a:b", .variant = "c"}));
    // Both sides of the colon must be non-empty, and a text without a colon is not taken as a name
    // with a default variant.
    for (const char* text : {"abc", ":b", "a:", ":", ""})
        EXPECT_FALSE(split_model(text)) << text;
}

TEST(ModelIdentifier, Relative) {
    auto openai = *parse_account("openai");
    auto work = *parse_account("work@openrouter");
    // Names both accepted forms, since the short one is allowed here. It is used when the text was
    // not recognised as a full identifier.
    auto relative_invalid = [](std::string_view text) {
        return fmt::format(
            "invalid model `{}` (expected `[<account>@]<provider>/<model-name>:<variant>` or "
            "`<model-name>:<variant>`)",
            text);
    };
    struct Case {
        std::string text;
        std::optional<korvel::provider::account::Account> current;
        std::string expected;
    };
    // Text before the first `/` counts as a provider only if it is known; otherwise the whole text
    // is a model name of the current provider. So `a/b:c` becomes `a/b` on openrouter, and
    // `Anthropic/m:v` is a model name, although `model` rejects it. An `@` before the slash rules
    // out that reading, so an unknown provider is then an error. Without a current account the
    // short form cannot be resolved.
    const Case cases[] = {
        {"x:low", openai, "openai|x|low"},
        {"x:low", std::nullopt, relative_invalid("x:low")},
        {"a/b:c", work, "work@openrouter|a/b|c"},
        {"anthropic/m:v", work, "anthropic|m|v"},
        {"home@anthropic/m:v", openai, "home@anthropic|m|v"},
        // The provider is looked for after the last `@` before the first `/`.
        {"x@y@anthropic/m:v", openai, "unknown provider `y@anthropic`" + unknown_tail},
        // A known provider makes it a full identifier, with that message.
        {"anthropic/m:", openai, invalid("anthropic/m:")},
        {"Anthropic/m:v", openai, "openai|Anthropic/m|v"},
        {"x", openai, relative_invalid("x")},
        {"x:", openai, relative_invalid("x:")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(show(relative_model(c.text, c.current)), c.expected) << c.text;
}

TEST(ModelIdentifier, AccountOfTheCurrentProvider) {
    auto openai = *parse_account("work@openai");
    auto lmstudio = *parse_account("lmstudio");
    struct Case {
        std::string text;
        // Points at the accounts declared above, which must outlive the table.
        const korvel::provider::account::Account* current;
        std::string expected;
    };
    // The current provider's own id selects its unnamed account, which is why `lmstudio` is
    // accepted although the provider takes no named ones. Text with an `@` has to name the current
    // provider, so `work@anthropic` is refused while on openai.
    const Case cases[] = {
        {"openai", &openai, "openai"},
        {"home", &openai, "home@openai"},
        {"home@openai", &openai, "home@openai"},
        {"work@anthropic", &openai,
         "`work@anthropic` is not an account of `openai`; switch to a model of another provider "
         "with `/model`"},
        // Without `@` another provider's id is just an account name.
        {"anthropic", &openai, "anthropic@openai"},
        {"-home", &openai,
         "invalid account name `-home` (expected at most 64 letters, digits, `.`, `_`, or `-`, "
         "starting with a letter or a digit)"},
        {"home", &lmstudio, "lmstudio: needs no login, so it has no accounts"},
        {"lmstudio", &lmstudio, "lmstudio"},
    };
    for (const auto& c : cases) {
        auto account = account_of(c.text, *c.current);
        EXPECT_EQ(account ? account->identifier() : account.error().message(), c.expected)
            << c.text;
    }
}

TEST(ModelIdentifier, ErrorMessageFollowsRetryableCauses) {
    using E = core::provider::ModelProviderError;
    // Two retryable wrappers around one API error: the message has to come from the innermost
    // cause, so following a single level would not be enough.
    E error =
        E::Retryable{E{E::Retryable{E{E::Api{529, "overloaded"}}, std::nullopt}}, std::nullopt};
    EXPECT_EQ(error_message(error), "overloaded");
}

}  // namespace
