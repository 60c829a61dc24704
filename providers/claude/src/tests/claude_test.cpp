/*
 * Runs the Claude provider against a fake executable whose replies are set by a JSON script, then
 * checks both the events handed out and what the fake recorded. A typical test builds a Fake,
 * makes a provider from its config, invokes it with a session and drains the returned iterator.
 * Only then does it read the fake's input and log, since the child is started lazily while events
 * are pulled. The remaining tests cover the version check, the model list, time-outs, login and
 * logout commands, and the question whether the user is logged in.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>

#include "providers/claude/src/claude.hpp"
#include "providers/claude/src/tests/fake.hpp"
#include "providers/claude/src/tests/support.hpp"

namespace claude {
namespace {

using core::provider::ModelInfo;
using core::session::Event;
using core::session::ModelResponse;
using json = nlohmann::json;
using ::testing::HasSubstr;

// Wraps a body in the `stream_event` envelope that carries each line of the scripted answer.
json event(json body) {
    return {{"type", "stream_event"}, {"event", std::move(body)}};
}

// One complete text answer: message start, a single text block, then a stop reason. The usage
// counts are cumulative, so `output_tokens` going from 1 to 3 means 3 in total, not 4.
const std::vector<json> text_answer = {
    event({{"type", "message_start"},
           {"message",
            {{"id", "msg_1"},
             {"model", "claude-opus-4-5"},
             {"usage", {{"input_tokens", 10}, {"output_tokens", 1}}}}}}),
    event({{"type", "content_block_start"},
           {"index", 0},
           {"content_block", {{"type", "text"}, {"text", ""}}}}),
    event({{"type", "content_block_delta"},
           {"index", 0},
           {"delta", {{"type", "text_delta"}, {"text", "Hello"}}}}),
    event({{"type", "content_block_stop"}, {"index", 0}}),
    event({{"type", "message_delta"},
           {"delta", {{"stop_reason", "end_turn"}}},
           {"usage", {{"output_tokens", 3}}}})};

// The two entries differ on purpose: `opus` has a resolved model and one effort level, while
// `sonnet` has neither and so exercises the fallbacks.
const json catalog = json::array({{{"value", "opus"},
                                   {"resolvedModel", "claude-opus-4-5"},
                                   {"supportsEffort", true},
                                   {"supportedEffortLevels", {"high"}}},
                                  {{"value", "sonnet"}}});

Claude provider(const tests::Fake& fake) {
    return Claude(fake.config());
}

// Stamps each event with a default Time, so these sessions carry order but no real times.
core::session::Session session(std::vector<Event> events) {
    core::session::Session made;
    for (auto& event : events)
        made.events.emplace_back(core::Time{}, std::move(event));
    return made;
}

core::session::Session prompt(std::string text) {
    return session({Event::Prompt{"claude", {}, std::nullopt, std::move(text), {}}});
}

// Takes ownership of the iterator and pulls until it returns nothing. The iterator is gone before
// the caller's next statement, so the fake's records are read after the stream has been closed.
std::vector<Event> drain(core::IteratorPtr<Event> events) {
    std::vector<Event> all;
    while (auto event = events->next())
        all.push_back(std::move(*event));
    return all;
}

// The lines written to the fake after its initialize request, in order.
std::vector<json> history(const tests::Fake& fake) {
    std::vector<json> lines;
    for (auto& line : fake.input())
        if (line["type"] == "user" || line["type"] == "assistant") lines.push_back(line);
    return lines;
}

// Counts the log entries that have a `version` key; each `contains` adds 0 or 1.
int version_runs(const tests::Fake& fake) {
    int runs = 0;
    for (auto& entry : fake.log())
        runs += entry.contains("version");
    return runs;
}

TEST(Claude, InvokesAStampedCacheMarkedConversation) {
    tests::Fake fake(json{{"catalog", catalog}, {"answer", text_answer}});
    auto claude = provider(fake);
    // The earlier answer comes from provider `other` and model `m`, which shows below that history
    // from elsewhere is restamped for the model now asked for.
    auto events = claude.invoke({"opus", "high"},
                                session({Event::Prompt{"claude", {}, std::nullopt, "one", {}},
                                         Event::Invocation{"other", "m", "default"},
                                         Event::Response{ModelResponse::Text{"first"}, {}},
                                         Event::Completion{{}, {}, std::nullopt},
                                         Event::Prompt{"claude", {}, std::nullopt, "two", {}}}),
                                "  be brief \n", {}, [] { return false; });
    // The first pull gives the Invocation event without starting a child, so the log must still be
    // empty here. Draining the iterator before this check would defeat it.
    auto first = events->next();
    ASSERT_TRUE(first);
    EXPECT_TRUE(fake.log().empty()) << "the child starts at the second pull";
    const auto& invocation = std::get<Event::Invocation>(first->kind);
    EXPECT_EQ(invocation.provider, "claude");
    EXPECT_EQ(invocation.model, "opus");
    EXPECT_EQ(invocation.variant, "high");

    auto rest = drain(std::move(events));
    ASSERT_FALSE(rest.empty());
    EXPECT_EQ(
        std::get<ModelResponse::Text>(std::get<Event::Response>(rest[0].kind).response.kind).text,
        "Hello");
    const auto& completion = std::get<Event::Completion>(rest.back().kind);
    // The message after `<<` is evaluated only when the expectation fails, so the empty optional
    // is not dereferenced on success.
    EXPECT_FALSE(completion.error) << completion.error->message();

    auto input = fake.input();
    ASSERT_FALSE(input.empty());
    // Surrounding whitespace is kept when the system prompt has other text in it.
    EXPECT_EQ(input[0]["request"]["systemPrompt"], "  be brief \n");
    auto lines = history(fake);
    // Five events become three lines: `one`, `first` and `two`. The Invocation and the Completion
    // add no line of their own.
    ASSERT_EQ(lines.size(), 3U);
    EXPECT_EQ(lines[0]["message"]["content"][0]["cache_control"], (json{{"type", "ephemeral"}}));
    // The stamp is the `resolvedModel` of `opus` from the catalogue, neither the requested alias
    // nor the `m` of the session.
    EXPECT_EQ(lines[1]["message"]["model"], "claude-opus-4-5");
    // The final digit matches the line's place in the conversation, here the third. This last line
    // is the one that asks for an answer.
    EXPECT_EQ(lines[2]["uuid"], "00000000-0000-4000-8000-000000000003");
    EXPECT_EQ(lines[2]["shouldQuery"], true);
}

TEST(Claude, BlankSystemPromptsAndUnresolvedModelsGoAsTheyAre) {
    tests::Fake fake(json{{"catalog", catalog}, {"answer", text_answer}});
    auto claude = provider(fake);
    auto events =
        drain(claude.invoke({"sonnet", "default"},
                            session({Event::Prompt{"claude", {}, std::nullopt, "one", {}},
                                     Event::Invocation{"claude", "sonnet", "default"},
                                     Event::Response{ModelResponse::Text{"first"}, {}},
                                     Event::Completion{{}, {}, std::nullopt},
                                     Event::Prompt{"claude", {}, std::nullopt, "two", {}}}),
                            " \n\t", {}, [] { return false; }));
    EXPECT_FALSE(std::get<Event::Completion>(events.back().kind).error);
    EXPECT_EQ(fake.input()[0]["request"]["systemPrompt"], "");
    // The catalogue gives `sonnet` no `resolvedModel`, so the requested name itself is stamped on
    // the assistant line.
    EXPECT_EQ(history(fake)[1]["message"]["model"], "sonnet");
}

TEST(Claude, AFailedStartIsOneCompletionUnlessCancelled) {
    struct Case {
        const char* name;
        json script;
        ModelInfo model;
        core::session::Session session;
        std::string error;
    };
    // The version is one patch step below the minimum. `low` and `turbo` fail differently: the
    // first is a known effort that `opus` does not list, the second is no known effort at all. A
    // prompt of one space counts as no prompt.
    std::vector<Case> cases = {
        {"old version",
         {{"version", "2.1.279"}},
         {"opus", "high"},
         prompt("hi"),
         "Claude Code 2.1.280 or newer in the 2.x series is required (reported `2.1.279`)"},
        {"variant the catalogue lacks",
         {{"catalog", catalog}},
         {"opus", "low"},
         prompt("hi"),
         "Claude Code model `opus` does not support variant `low`"},
        {"unknown effort",
         {},
         {"opus", "turbo"},
         prompt("hi"),
         "unsupported Claude Code variant `turbo`"},
        {"empty session",
         {},
         {"opus", "high"},
         prompt(" "),
         "Claude Code requires a user prompt or tool result after the conversation"},
    };
    for (const auto& c : cases) {
        tests::Fake fake(c.script);
        auto claude = provider(fake);
        auto events =
            drain(claude.invoke(c.model, c.session, std::nullopt, {}, [] { return false; }));
        // A failed start still yields the Invocation, then one Completion that holds the error.
        // Its info and usage stay at their defaults because no answer began.
        ASSERT_EQ(events.size(), 2U) << c.name;
        const auto& completion = std::get<Event::Completion>(events[1].kind);
        ASSERT_TRUE(completion.error) << c.name;
        EXPECT_EQ(completion.error->message(), c.error) << c.name;
        EXPECT_EQ(completion.info, core::session::ResponseInfo{}) << c.name;
        EXPECT_EQ(completion.usage, core::session::Usage{}) << c.name;
    }

    // Cancelled while the child starts: nothing follows the Invocation event.
    tests::Fake fake(json{{"catalog", catalog}, {"answer", text_answer}});
    auto claude = provider(fake);
    // The callback returns false for the first three polls and true from the fourth on. That is
    // late enough for the Invocation to come out and early enough to interrupt the start. The
    // atomic keeps the count right whichever thread polls.
    std::atomic<int> asked = 0;
    auto events = drain(claude.invoke({"opus", "high"}, prompt("hi"), std::nullopt, {},
                                      [&] { return ++asked > 3; }));
    // Cancelling ends the stream without a Completion, unlike the failures above, so a caller must
    // not wait for one.
    ASSERT_EQ(events.size(), 1U);
    EXPECT_TRUE(std::holds_alternative<Event::Invocation>(events[0].kind));
}

TEST(Claude, TheVersionIsCheckedOncePerProvider) {
    tests::Fake fake(json{{"catalog", catalog}, {"answer", text_answer}});
    auto claude = provider(fake);
    ASSERT_TRUE(claude.install(nullptr));
    ASSERT_TRUE(claude.install(nullptr));
    drain(claude.invoke({"opus", "high"}, prompt("hi"), std::nullopt, {}, [] { return false; }));
    // Two installs and an invocation share one provider, and the first successful check is
    // remembered for the others.
    EXPECT_EQ(version_runs(fake), 1);

    tests::Fake old(json{{"version", "1.0.0 (Claude Code)"}});
    auto refused = provider(old);
    EXPECT_FALSE(refused.install(nullptr));
    EXPECT_FALSE(refused.install(nullptr));
    // Only success is remembered. Each refused install runs the check again, so an upgraded
    // executable can be accepted without making a new provider.
    EXPECT_EQ(version_runs(old), 2) << "a failed check is repeated";
}

TEST(Claude, ListsTheCatalogue) {
    tests::Fake fake(json{{"catalog", catalog}, {"context", {{"opus", {{"maxTokens", 200000}}}}}});
    auto claude = provider(fake);
    auto models = claude.list_models();
    ASSERT_TRUE(models) << models.error().message();
    std::vector<std::string> names;
    for (const auto& model : *models)
        names.push_back(model.name + ":" + model.variant);
    // Catalogue order is kept. Each model gives a `default` variant first and then one entry per
    // effort level, so `opus` yields two and `sonnet` one.
    EXPECT_EQ(names, (std::vector<std::string>{"opus:default", "opus:high", "sonnet:default"}));
    EXPECT_EQ(models->front().context_window, 200000U);
    // The script gives a context size for `opus` alone; a model without one has no window instead
    // of a zero.
    EXPECT_EQ(models->back().context_window, std::nullopt);
}

TEST(Claude, SetUpOperations) {
    tests::Fake fake(json::object());
    // Zero is refused in either position: here as the first time-out, below as the second, which
    // is the read time-out.
    auto zero = provider(fake).with_timeouts(core::Duration{}, core::Duration{1, 0});
    ASSERT_FALSE(zero);
    EXPECT_EQ(zero.error().message(), "Claude Code timeouts must be greater than zero");
    EXPECT_FALSE(provider(fake).with_timeouts(core::Duration{1, 0}, core::Duration{}));
    auto timed = provider(fake).with_timeouts(core::Duration{2, 0}, core::Duration{3, 0});
    ASSERT_TRUE(timed);
    EXPECT_EQ(timed->config().read_timeout, (core::Duration{3, 0}));

    auto claude = provider(fake);
    EXPECT_TRUE(claude.login_methods().empty());
    auto login = claude.login("api-key", core::provider::LoginMethod::Secret{"x"});
    ASSERT_FALSE(login);
    // The kind is checked as well as the text: login through the provider is a configuration
    // error, whatever method or secret is passed.
    EXPECT_TRUE(std::holds_alternative<ModelProviderError::Config>(login.error().kind));
    EXPECT_EQ(login.error().message(),
              "Claude Code manages its own authentication; run `korvel auth login --provider "
              "claude`");

    auto account = provider(fake).with_config_dir("/accounts/work");
    auto command = account.login_command(nullptr);
    ASSERT_TRUE(command);
    EXPECT_EQ(command->program, fake.program());
    EXPECT_EQ(command->arguments, (std::vector<std::string>{"auth", "login"}));
    using Change = std::pair<std::string, std::optional<std::string>>;
    // The vectors are compared whole, so the order of the entries counts too. Those with
    // std::nullopt name a variable without giving it a value, and the chosen account folder comes
    // last.
    EXPECT_EQ(command->environment, (std::vector<Change>{{"CLAUDECODE", std::nullopt},
                                                         {"CLAUDE_CODE_ENTRYPOINT", std::nullopt},
                                                         {"CLAUDE_CODE_SSE_PORT", std::nullopt},
                                                         {"DISABLE_AUTOUPDATER", "1"},
                                                         {"CLAUDE_CONFIG_DIR", "/accounts/work"}}));
    EXPECT_FALSE(command->directory);
    auto logout = account.logout_command();
    EXPECT_EQ(logout.arguments, (std::vector<std::string>{"auth", "logout"}));
    // Logout must use the same environment as login, including the account folder, or it would act
    // on a different account.
    EXPECT_EQ(logout.environment, command->environment);

    auto cache = tests::folder();
    Claude pinned(config::Config::pinned(install::Release::pinned(), cache.path()));
    // With a pinned release, the logout command names plain `claude` and not a path in the cache
    // folder.
    EXPECT_EQ(pinned.logout_command().program, "claude");
}

TEST(Claude, IsConfiguredAsksClaudeCode) {
    {
        // The inner scope ends this object before the loop below sets the same variable to the
        // fake's path.
        tests::Variable empty("CLAUDE_EXECUTABLE", "");
        EXPECT_EQ(Claude::is_configured(std::nullopt), false);
        EXPECT_FALSE(Claude::from_env());
    }
    for (bool logged_in : {true, false}) {
        tests::Fake fake(json{{"logged_in", logged_in}});
        tests::Variable executable("CLAUDE_EXECUTABLE", fake.program().string());
        auto answer = Claude::is_configured("/accounts/work");
        // The result has to be a success before its value is read: being logged out is the answer
        // false, not an error.
        ASSERT_TRUE(answer) << answer.error().message();
        EXPECT_EQ(*answer, logged_in);
        auto log = fake.log();
        // One log entry means the question is settled with a single run of the executable, and the
        // entry shows that the account folder reached its environment.
        ASSERT_EQ(log.size(), 1U);
        EXPECT_EQ(log[0]["env"]["CLAUDE_CONFIG_DIR"], "/accounts/work");
    }
}

}  // namespace
}  // namespace claude
