/*
 * Checks how the size of a conversation is estimated in tokens and how a tool outcome is cut to
 * the room that is left. Sessions are built with record, read by estimate and compared with counts
 * worked out by hand, while cut is called directly with a byte allowance. A cut text is expected
 * to be its head, a notice with the number of bytes removed, and its tail.
 */
#include <gtest/gtest.h>

#include <limits>

#include "bin/agent/budget.hpp"
#include "bin/agent/recording.hpp"
#include "bin/agent/tests/fakes.hpp"

namespace {

using namespace agent_test;
using namespace korvel::agent;
using core::session::Content;

// Repeats the wording that cut inserts, so a change to that wording must be made here too. The
// count is in bytes: "é" adds 2 to it.
std::string notice(std::size_t count) {
    return "\n\n[" + std::to_string(count) +
           " characters of this result were left out, since it would not fit into the context "
           "window of the model; request a smaller part of it, such as fewer lines or the end of "
           "an output]\n\n";
}

// Expects an Output with a single text content; std::get throws on another kind, which fails the
// test. The returned reference points into the outcome, so that outcome must outlive it.
const std::string& only_text(const ToolOutcome& outcome) {
    const auto& contents = std::get<ToolOutcome::Output>(outcome.kind).contents;
    EXPECT_EQ(contents.size(), 1u);
    return std::get<Content::Text>(contents.at(0).kind).text;
}

core::session::Usage input(std::uint64_t tokens) {
    core::session::Usage usage;
    usage.input = tokens;
    return usage;
}

TEST(Budget, TheWorkedExample) {
    EXPECT_EQ(budget::limit(10'000), 9'000u);
    core::session::Session session;
    record(session, prompt("p", {"m", "v"}, std::nullopt, std::string(3000, 'p'), {}));
    record(session, invocation());
    // The reported 8,000 input tokens replace the guess of 1,500 made from the 3,000 bytes of
    // prompt.
    record(session, done(input(8'000)));
    EXPECT_EQ(budget::estimate(session), 8'000u);

    std::string output = std::string(500, 'h') + std::string(500, 'm') + std::string(500, 't');
    // 1,500 bytes against a room of 1,000: 500 are kept at each end and the 500 between them go.
    auto cut = budget::cut(ToolOutcome::Output{{Content::Text{output}}}, 9'000 - 8'000);
    EXPECT_EQ(only_text(cut), std::string(500, 'h') + notice(500) + std::string(500, 't'));
}

TEST(Budget, AnOutcomeThatFitsStaysAsItIs) {
    // Exactly at the allowance: 4 bytes in a room of 4 bring no notice.
    auto cut = budget::cut(ToolOutcome::Output{{Content::Text{"abcd"}}}, 4);
    EXPECT_EQ(only_text(cut), "abcd");
}

TEST(Budget, CutsNeverSplitACharacter) {
    // "é" is two bytes: with 5 bytes left the head may take 2 and the tail 3.
    std::string text = "aé" + std::string(6, 'x') + "éb";  // 1+2+6+2+1 = 12 bytes
    auto cut = budget::cut(ToolOutcome::Failure{text}, 5);
    auto& message = std::get<ToolOutcome::Failure>(cut.kind).message;
    // Head: 2 bytes would end inside "é", so it stops after "a"; tail: starts at byte 9 ("éb").
    EXPECT_EQ(message, "a" + notice(8) + "éb");
}

TEST(Budget, MessagesKeepTheirKind) {
    auto failure = budget::cut(ToolOutcome::Failure{"0123456789"}, 4);
    EXPECT_EQ(std::get<ToolOutcome::Failure>(failure.kind).message, "01" + notice(6) + "89");
    // An odd allowance gives the extra byte to the tail: 5 splits into 2 and 3.
    auto not_run = budget::cut(ToolOutcome::NotRun{"0123456789"}, 5);
    EXPECT_EQ(std::get<ToolOutcome::NotRun>(not_run.kind).reason, "01" + notice(5) + "789");
    // With no room, the notice alone remains and counts all 3 bytes.
    auto nothing_left = budget::cut(ToolOutcome::NotRun{"abc"}, 0);
    EXPECT_EQ(std::get<ToolOutcome::NotRun>(nothing_left.kind).reason, notice(3));
}

TEST(Budget, OutputIsJoinedWithFilesSetAside) {
    core::session::File file{"image/png", {1, 2, 3}};
    ToolOutcome outcome =
        ToolOutcome::Output{{Content::Text{""}, Content::Text{"abc"}, Content::Json{{{"k", 1}}},
                             Content{file}, Content::Text{"xyz"}}};
    // The file and the empty text add nothing, and the newlines that join the parts are not
    // counted: 13 here against 15 joined bytes.
    EXPECT_EQ(budget::size(outcome), 3u + 7u + 3u);
    // Joined: "abc\n{"k":1}\nxyz", 15 bytes; 4 left: head 2, tail 2.
    auto cut = budget::cut(outcome, 4);
    const auto& contents = std::get<ToolOutcome::Output>(cut.kind).contents;
    ASSERT_EQ(contents.size(), 2u);
    EXPECT_EQ(std::get<Content::Text>(contents[0].kind).text, "ab" + notice(11) + "yz");
    EXPECT_EQ(std::get<core::session::File>(contents[1].kind), file);
}

TEST(Budget, SizeCountsMessageBytes) {
    EXPECT_EQ(budget::size(ToolOutcome::Failure{"é"}), 2u);
    EXPECT_EQ(budget::size(ToolOutcome::NotRun{"abc"}), 3u);
    // Json is measured as compact text: [1,"a"] is 7 bytes.
    EXPECT_EQ(budget::size(ToolOutcome::Output{{Content::Json{nlohmann::json::array({1, "a"})}}}),
              7u);
}

TEST(Budget, TheEstimateFollowsTheConversation) {
    core::session::Session session;
    record(session, prompt("p", {"m", "v"}, "a long system prompt", std::string(100, 'x'), {}));
    // 100 bytes of prompt count as 50 tokens, two bytes to a token; the system prompt is left out.
    EXPECT_EQ(budget::estimate(session), 50u);
    record(session, Event::ToolResult{"1", ToolOutcome::Failure{std::string(20, 'f')}});
    EXPECT_EQ(budget::estimate(session), 60u);

    // Reported tokens replace the text counted so far; cache tokens are input too.
    record(session, invocation());
    core::session::Usage usage;
    usage.input = 100;
    usage.cache_read = 10;
    usage.cache_write = 5;
    usage.output = 7;
    record(session, text("answer", usage));
    // 100 + 10 + 5 + 7; the 60 estimated before is gone.
    EXPECT_EQ(budget::estimate(session), 122u);
    core::session::Usage more;
    more.output = 3;
    record(session, done(more));
    EXPECT_EQ(budget::estimate(session), 125u);

    record(session, Event::ToolResult{"2", ToolOutcome::Failure{std::string(10, 'f')}});
    EXPECT_EQ(budget::estimate(session), 130u);

    // An invocation without input tokens leaves the reported tokens alone.
    record(session, invocation());
    record(session, done());
    EXPECT_EQ(budget::estimate(session), 130u);

    record(session, Event::Compaction{"p", "m", "v", std::string(40, 's'), {}});
    // The summary's 40 bytes stand for everything before it, so the earlier 130 is dropped.
    EXPECT_EQ(budget::estimate(session), 20u);
    // A prompt inside a task event does not count towards this conversation.
    record(session, Event::Task{"t", prompt("p", {"m", "v"}, std::nullopt, "ignored", {})});
    EXPECT_EQ(budget::estimate(session), 20u);
}

TEST(Budget, CountsThatWouldWrapStayAtTheLargest) {
    constexpr auto most = std::numeric_limits<std::uint64_t>::max();
    auto usage = [](std::uint64_t in, std::uint64_t out, std::uint64_t cached) {
        core::session::Usage u;
        u.input = in;
        u.output = out;
        u.cache_read = cached;
        return u;
    };
    struct Case {
        std::string name;
        std::vector<core::session::Usage> usages;  // of one answer's events
        std::string prompt;                        // after the answer
        std::uint64_t estimate;
    };
    // most / 2 + 1 is 2^63, so two of them would wrap to 0. The last case stays exact: 5 + 7 + 1
    // reported, plus 2 for the 4 bytes of "abcd".
    std::vector<Case> cases{
        {"output tokens near the largest", {usage(5, most - 1, 0)}, "", most},
        {"input and cache tokens", {usage(most, 0, 2)}, "", most},
        {"summed over an answer's events",
         {usage(most / 2 + 1, 0, 0), usage(most / 2 + 1, 0, 0)},
         "",
         most},
        {"text after a reported count", {usage(most, 0, 0)}, std::string(10, 'x'), most},
        {"counts that fit", {usage(5, 7, 1)}, "abcd", 15},
    };
    for (const auto& c : cases) {
        core::session::Session session;
        record(session, prompt("p", {"m", "v"}, std::nullopt, "hi", {}));
        record(session, invocation());
        for (const auto& u : c.usages)
            record(session, text("a", u));
        record(session, done());
        if (!c.prompt.empty()) record(session, prompt("p", {"m", "v"}, std::nullopt, c.prompt, {}));
        EXPECT_EQ(budget::estimate(session), c.estimate) << c.name;
    }
}

}  // namespace
