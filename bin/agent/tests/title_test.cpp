/*
 * Checks both halves of titling: `clean`, which picks a title out of a raw answer, and `generate`,
 * which makes one model request and turns its events into a title event. `ScriptedProvider` plays
 * back a list of events for each attempt and notes in `seen` what the request carried, so the
 * tests can check the prompt, the tools and the number of requests.
 */
#include <gtest/gtest.h>

#include "bin/agent/tests/fakes.hpp"
#include "bin/agent/title.hpp"

namespace {

using namespace agent_test;
using korvel::agent::title::clean;
using korvel::agent::title::generate;
using Title = std::optional<std::string>;

TEST(TitleClean, TakesTheFirstLineThatGivesATitle) {
    struct Case {
        std::string answer;
        Title title;
    };
    // The cases mix the order of marks and stops: in the spaced-out one the stop hides the closing
    // quote, which comes off only in a second trim. Just one stop is removed, so "Two stops.."
    // keeps the other.
    std::vector<Case> cases{
        {"TITLE: \"Fix the bug.\"", "Fix the bug"},
        {"## Heading here", "Heading here"},
        {"\n   \nSecond line\nThird line", "Second line"},
        {"\"**\"\n  ''  \nReal one", "Real one"},
        {"title:plain\r\nnext", "plain"},
        {"«Guillemets»", "Guillemets"},
        {"\u201Ccurly.\u201D", "curly"},
        {"`*Emphasis*`.", "Emphasis"},
        {"Two stops..", "Two stops."},
        {"Tab\tand  spaces", "Tab and spaces"},
        {"\"** **\"\n *`\u2019 \n\u00AB  \u00BB", std::nullopt},
        {"* ` \u2019", std::nullopt},
        {"\" * Spaced out * \".", "Spaced out"},
        {"", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(clean(c.answer), c.title) << c.answer;
}

// The 30 words make about 150 characters. The result holds 15 * 5 = 75, then "wörd" for 79, then
// the ellipsis as the 80th. As "ö" takes two bytes, a limit counted in bytes would cut sooner.
TEST(TitleClean, ShortensToEightyCharacters) {
    std::string words;
    for (int i = 0; i < 30; ++i)
        words += "wörd ";
    // 79 characters, cut at a character, then "…".
    std::string expected;
    for (int i = 0; i < 15; ++i)
        expected += "wörd ";
    expected += "wörd…";
    EXPECT_EQ(clean(words), Title(expected));
}

// Calls `generate` with fixed arguments. The check reads `cancel` through `this`, so the object
// has to live until the call returns.
struct Generate {
    bool cancel = false;
    core::Result<Event> operator()(ScriptedProvider& provider, std::string_view message = "hi") {
        return generate(provider, "given", {"gm", "gv"}, message, [this] { return cancel; });
    }
};

TEST(TitleGenerate, AsksOnceWithTheFixedPromptsAndNoTools) {
    // Usage is split between a response and the completion, so the totals 5, 2 and 0.5 show that
    // both are added. The answer is split too, with thinking in between that must stay out of the
    // title.
    core::session::Usage first;
    first.input = 5;
    first.cost = 0.5;
    core::session::Usage second;
    second.output = 2;
    ScriptedProvider provider(
        {{invocation(), text("Title: ", first), thinking("hmm"), text("Make tea"), done(second)}});
    auto result = Generate{}(provider);
    ASSERT_TRUE(result) << result.error().message();
    const auto& title = std::get<Event::Title>(result->kind);
    EXPECT_EQ(title.title, "Make tea");
    ASSERT_TRUE(title.generation);
    // These names come from the invocation event and replace the "given" and "gm" passed in.
    EXPECT_EQ(title.generation->provider, "fake");
    EXPECT_EQ(title.generation->model, "m");
    EXPECT_EQ(title.generation->usage.input, 5u);
    EXPECT_EQ(title.generation->usage.output, 2u);
    EXPECT_EQ(title.generation->usage.cost, 0.5);

    ASSERT_EQ(provider.seen.size(), 1u);
    EXPECT_EQ(provider.seen[0].system, korvel::agent::title::system_prompt);
    // The comparison above uses the same constant and would hold for any text; the size makes a
    // change of its length show up.
    EXPECT_EQ(korvel::agent::title::system_prompt.size(), 175u);
    EXPECT_TRUE(provider.seen[0].tools.empty());
    EXPECT_EQ(provider.seen[0].events, 1u);
    EXPECT_EQ(provider.seen[0].prompt,
              "Write the title of a conversation that starts with this message:\n\nhi");
}

TEST(TitleGenerate, SendsTheFirstTwoThousandCharacters) {
    std::string message;
    // "é" takes two bytes, so the first 2000 characters are 4000 bytes.
    for (int i = 0; i < 5000; ++i)
        message += "é";
    ScriptedProvider provider({{invocation(), text("T"), done()}});
    ASSERT_TRUE(Generate{}(provider, message));
    auto sent = provider.seen.at(0).prompt;
    std::string_view intro = "Write the title of a conversation that starts with this message:\n\n";
    EXPECT_EQ(sent.substr(intro.size()), message.substr(0, 4000));
}

TEST(TitleGenerate, WithoutAnInvocationTheGivenModelIsNamed) {
    ScriptedProvider provider({{text("T"), done()}});
    auto result = Generate{}(provider);
    ASSERT_TRUE(result);
    const auto& generation = *std::get<Event::Title>(result->kind).generation;
    EXPECT_EQ(generation.provider, "given");
    EXPECT_EQ(generation.model, "gm");
    EXPECT_EQ(generation.variant, "gv");
}

TEST(TitleGenerate, Failures) {
    struct Case {
        std::vector<Event> attempt;
        bool cancel;
        std::string message;
    };
    // The second case has a completion and still fails, because cancellation is checked after the
    // stream. In the last one the answer consists of marks alone and cleans to nothing.
    std::vector<Case> cases{
        {{invocation(), text("T")}, false, "the response ended without a completion"},
        {{invocation(), text("T"), done()}, true, "the response ended without a completion"},
        {{invocation(), failed(retryable("busy"))}, false, "busy"},
        {{invocation(), text("\"*\""), done()}, false, "the model returned no title"},
    };
    for (const auto& c : cases) {
        // The second attempt would succeed, so a retry would show both as a result and as another
        // entry in `seen`.
        ScriptedProvider provider({c.attempt, {invocation(), text("T"), done()}});
        Generate run{c.cancel};
        auto result = run(provider);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().message(), c.message);
        EXPECT_EQ(provider.seen.size(), 1u) << "never retried";
    }
}

}  // namespace
