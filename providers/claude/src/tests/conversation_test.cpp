/*
 * Writes sessions event by event, builds the conversation for Claude Code from them and compares
 * the resulting JSON messages with what is expected on the wire. The Recorder's methods append
 * events and return the recorder, so a chain reads in the order in which the session happened, and
 * build() groups the events into user and assistant messages from that order. messages() and
 * error() both build the whole session, the one expecting success and the other a failure. Tests
 * of stamp() and cache() call build() themselves, because those two change the built messages in
 * place.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "providers/claude/src/conversation.hpp"
#include "providers/claude/src/tools.hpp"

namespace claude::conversation {
namespace {

using core::session::Content;
using core::session::Event;
using core::session::File;
using core::session::ModelResponse;
using core::session::Session;
using core::session::StopReason;
using core::session::ToolOutcome;
using core::session::Usage;
using json = nlohmann::json;
using ::testing::StartsWith;

// A session written event by event.
struct Recorder {
    // Open to the tests, so that they can pass it to build() and keep the built conversation.
    Session session;

    // All events get the same default time, so their position in the list is the only order they
    // have.
    Recorder& add(Event event) {
        session.events.emplace_back(core::Time{}, std::move(event));
        return *this;
    }
    Recorder& prompt(std::string text, std::vector<File> files = {}) {
        return add(Event::Prompt{"claude", {}, std::nullopt, std::move(text), std::move(files)});
    }
    Recorder& invocation(std::string provider = "claude", std::string model = "opus") {
        return add(Event::Invocation{std::move(provider), std::move(model), "default"});
    }
    // Usage belongs to the single item here, which lets a test spread the token counts over the
    // stream and the completion.
    Recorder& response(ModelResponse item, Usage usage = {}) {
        return add(Event::Response{std::move(item), usage});
    }
    Recorder& said(std::string text) { return response(ModelResponse::Text{std::move(text)}); }
    // A call arrives as two items that share an id, first the name and then the arguments. The id
    // is copied into the first item and moved only into the second, since it is needed twice.
    Recorder& call(std::string id, std::string name, std::string arguments) {
        response(ModelResponse::ToolCall{id, std::move(name)});
        return response(ModelResponse::ToolArguments{std::move(id), std::move(arguments)});
    }
    // Ends a reply in the regular way. A model given here wins over the one named in the
    // invocation, and the usage is added to what the reply's items have reported.
    Recorder& completion(std::optional<std::string> model = std::nullopt, Usage usage = {}) {
        return add(Event::Completion{
            {StopReason::of(StopReason::Kind::EndTurn), model, {}}, usage, std::nullopt});
    }
    // Carries an error along with the stop reason; the stop reason then decides whether the text
    // of the reply is kept.
    Recorder& failed(StopReason::Kind stop) {
        return add(Event::Completion{
            {StopReason::of(stop), {}, {}}, {}, core::provider::ModelProviderError::Response{"x"}});
    }
    Recorder& result(std::string id, ToolOutcome outcome) {
        return add(Event::ToolResult{std::move(id), std::move(outcome)});
    }
    // A complete reply from the default provider and model, without any usage.
    Recorder& reply(std::string text) { return invocation().said(std::move(text)).completion(); }

    // A failed build is reported with its message and gives an empty list, so the error is not
    // dereferenced as a conversation.
    std::vector<json> messages() const {
        auto built = build(session);
        EXPECT_TRUE(built) << built.error().message();
        return built ? built->messages() : std::vector<json>{};
    }
    // An unexpected success gives an empty string, so the caller's comparison with a message fails
    // too.
    std::string error() const {
        auto built = build(session);
        EXPECT_FALSE(built);
        return built ? "" : built.error().message();
    }
};

json text(std::string words) {
    return {{"type", "text"}, {"text", std::move(words)}};
}
// Taking a vector keeps the content an array even when there is a single block.
json user(std::vector<json> blocks) {
    return {{"role", "user"}, {"content", std::move(blocks)}};
}
// The bytes are taken over one by one, so a test can also pass text that is not valid UTF-8.
File file(std::string type, std::string bytes) {
    return {std::move(type), std::vector<std::uint8_t>(bytes.begin(), bytes.end())};
}
std::string state(json value) {
    return value.dump();
}
// The provider's name matters: state recorded under another name leaves no block in the reply.
ModelResponse claude_state(json value) {
    return ModelResponse::ProviderState{"claude", state(std::move(value)), std::nullopt};
}

// One unusable event makes the whole build fail; there is no conversation with the bad part left
// out.
TEST(Conversation, RefusesWhatClaudeCodeCannotBeGiven) {
    struct Case {
        const char* name;
        Recorder session;
        std::string error;
    };
    std::vector<Case> cases;
    // Space, newline and tab alone do not count as a prompt, so nothing is left for the model to
    // answer.
    cases.push_back({"blank prompt", Recorder().prompt(" \n\t "),
                     "Claude Code requires a user prompt or tool result after the conversation"});
    // The alias is not translated, although image/jpeg itself is accepted in the next test but
    // one's neighbour below.
    cases.push_back({"alias of a media type", Recorder().prompt("see", {file("image/jpg", "x")}),
                     "Claude Code does not accept `image/jpg` files"});
    cases.push_back(
        {"invalid reasoning state",
         Recorder().prompt("hi").invocation().response(claude_state({{"type", "x"}})).completion(),
         "invalid Claude Code reasoning state"});
    // The state is spelled out as text because a json object holds one value per key and could not
    // carry the signature twice. Such a state is refused, and neither of the two values is picked.
    cases.push_back(
        {"repeated signature",
         Recorder()
             .prompt("hi")
             .invocation()
             .response(ModelResponse::ProviderState{
                 "claude", R"({"type":"thinking","signature":"a","signature":"b"})", std::nullopt})
             .completion(),
         "invalid Claude Code reasoning state"});
    for (const auto& c : cases)
        EXPECT_EQ(c.session.error(), c.error) << c.name;

    // Plain text files travel as text and not as base64, so their bytes have to be valid UTF-8, in
    // a prompt and in a tool result alike. The byte 0xff never occurs in UTF-8, and 0xc3 lacks the
    // byte that must follow it. Only the start of the message is compared, since details come
    // after it.
    for (auto session :
         {Recorder().prompt("x", {file("text/plain", "a\xff")}),
          Recorder()
              .prompt("x")
              .invocation()
              .call("c1", "fs_read", "{}")
              .completion()
              .result("c1", ToolOutcome::Output{{Content(file("text/plain", "\xc3"))}})})
        EXPECT_THAT(session.error(), StartsWith("text/plain file is not valid UTF-8: "));
}

// The blanks around the prompt's text are kept. Images and PDF files are encoded in base64, where
// the three bytes abc give YWJj and the two bytes %P give JVA= with padding, while a plain text
// file goes out readable.
TEST(Conversation, PromptsKeepTheirTextAndAttachments) {
    auto messages = Recorder()
                        .prompt("  hi  ", {file("image/jpeg", "abc"), file("application/pdf", "%P"),
                                           file("text/plain", "note")})
                        .messages();
    ASSERT_EQ(messages.size(), 1U);
    EXPECT_EQ(
        messages[0],
        user({text("  hi  "),
              {{"type", "image"},
               {"source", {{"type", "base64"}, {"media_type", "image/jpeg"}, {"data", "YWJj"}}}},
              {{"type", "document"},
               {"source",
                {{"type", "base64"}, {"media_type", "application/pdf"}, {"data", "JVA="}}}},
              {{"type", "document"},
               {"source", {{"type", "text"}, {"media_type", "text/plain"}, {"data", "note"}}}}}))
        << messages[0].dump();
}

TEST(Conversation, ToolOutcomesBecomeToolResults) {
    auto png = file("image/png", "PNG");
    // Sends an outcome through a whole exchange, since a result needs the call it answers. The
    // three messages are the prompt, the reply with the call, and the user message whose first
    // block is the result.
    auto content = [&](ToolOutcome outcome) {
        auto messages = Recorder()
                            .prompt("go")
                            .invocation()
                            .call("c1", "fs_read", R"({"path":"a"})")
                            .completion()
                            .result("c1", std::move(outcome))
                            .messages();
        EXPECT_EQ(messages.size(), 3U);
        return messages.back()["content"][0];
    };

    // The text and the note that stands in for the zip file are joined by a newline into one text
    // block, and the image follows as a block of its own. The 10 bytes in the note are the length
    // of 0123456789.
    auto mixed = content(
        ToolOutcome::Output{{Content(Content::Text{"t"}),
                             Content(file("application/zip", "0123456789")), Content(png)}});
    EXPECT_EQ(
        mixed,
        (json{
            {"type", "tool_result"},
            {"tool_use_id", "c1"},
            {"content",
             {text("t\n[application/zip file of 10 bytes, which the Anthropic API "
                   "does not accept in tool results]"),
              {{"type", "image"},
               {"source", {{"type", "base64"}, {"media_type", "image/png"}, {"data", "UE5H"}}}}}}}))
        << mixed.dump();
    // Without an image among the parts the content is one string and not an array, with one part
    // to a line. JSON is written compactly, except that a JSON string goes without its quotes: s
    // and not "s".
    EXPECT_EQ(
        content(ToolOutcome::Output{{Content(Content::Text{"a"}),
                                     Content(Content::Json{json{{"k", 1}}}),
                                     Content(Content::Json{json("s")})}}),
        (json{{"type", "tool_result"}, {"tool_use_id", "c1"}, {"content", "a\n{\"k\":1}\ns"}}));
    // No parts at all give an empty string, so the content is still present.
    EXPECT_EQ(content(ToolOutcome::Output{{}})["content"], "");
    EXPECT_EQ(content(ToolOutcome::Failure{"no such file"}), (json{{"type", "tool_result"},
                                                                   {"tool_use_id", "c1"},
                                                                   {"content", "no such file"},
                                                                   {"is_error", true}}));
    // A tool that was not run is flagged like a failed one, so the model does not read the reason
    // as output.
    EXPECT_EQ(content(ToolOutcome::NotRun{"denied"})["is_error"], true);
}

// An id with a dot is rewritten, with the dot turned into an underscore and a suffix added,
// whereas c1 in the other tests goes out unchanged. Call and result must arrive at the same new
// id, or the result would answer no call.
TEST(Conversation, CallIdsArePlainOnTheWire) {
    auto messages = Recorder()
                        .prompt("go")
                        .invocation()
                        .call("a.b", "fs.read", "{}")
                        .completion()
                        .result("a.b", ToolOutcome::Output{{}})
                        .messages();
    EXPECT_EQ(messages[1]["content"][0]["id"], "a_b_2e7336dc8eba87ef");
    EXPECT_EQ(messages[1]["content"][0]["name"], tools::wire_name("fs.read"));
    EXPECT_EQ(messages[2]["content"][0]["tool_use_id"], "a_b_2e7336dc8eba87ef");
}

// Neighbouring pieces of one kind are joined: hm and m become hmm, which takes its signature from
// the state that follows, and a and b become ab. c stays separate because a call lies between.
// Token counts add up over items and completion, so input is 5 + 10 = 15 and output is 1 + 2 = 3.
TEST(Conversation, RepliesOfClaudeCodeReplayWithThinkingToolsModelAndUsage) {
    auto messages = Recorder()
                        .prompt("read it")
                        .invocation("claude", "opus")
                        .response(ModelResponse::Thinking{"hm"}, {.input = 5, .output = 1})
                        .response(ModelResponse::Thinking{"m"})
                        .response(claude_state({{"signature", "sig"}, {"type", "thinking"}}))
                        .response(claude_state({{"data", "opaque"}, {"type", "redacted_thinking"}}))
                        .said("a")
                        .said("b")
                        .call("c1", "fs_read", R"({"path":"n"})")
                        .said("c")
                        .call("c2", "fs_read", "not json")
                        .response(ModelResponse::ProviderState{"openai", "{}", std::nullopt})
                        .completion("claude-opus-4-5",
                                    {.input = 10, .output = 2, .cache_read = 3, .cache_write = 4})
                        .result("c2", ToolOutcome::Output{{Content(Content::Text{"two"})}})
                        .result("c1", ToolOutcome::Output{{Content(Content::Text{"one"})}})
                        .messages();
    ASSERT_EQ(messages.size(), 3U);
    // The model is the one from the completion and not opus from the invocation. Arguments that do
    // not parse become an empty object, so the call c2 is still there for its result to answer.
    // The state of the other provider has left no trace.
    EXPECT_EQ(messages[1],
              (json{{"role", "assistant"},
                    {"model", "claude-opus-4-5"},
                    {"usage",
                     {{"input_tokens", 15},
                      {"cache_read_input_tokens", 3},
                      {"cache_creation_input_tokens", 4},
                      {"output_tokens", 3}}},
                    {"content",
                     {{{"type", "thinking"}, {"thinking", "hmm"}, {"signature", "sig"}},
                      {{"type", "redacted_thinking"}, {"data", "opaque"}},
                      text("ab"),
                      {{"type", "tool_use"},
                       {"id", "c1"},
                       {"name", "mcp__korvel__fs_read"},
                       {"input", {{"path", "n"}}}},
                      text("c"),
                      {{"type", "tool_use"},
                       {"id", "c2"},
                       {"name", "mcp__korvel__fs_read"},
                       {"input", json::object()}}}}}))
        << messages[1].dump();
    // Results keep the order in which they were recorded, even if the calls were made in another;
    // the ids tie them together.
    EXPECT_EQ(messages[2]["content"][0]["tool_use_id"], "c2");
    EXPECT_EQ(messages[2]["content"][1]["tool_use_id"], "c1");
}

// The prompt was recorded before the result, yet the result moves in front of it. The Anthropic
// API wants the results of a call at the start of the user message that follows it. Both end up in
// one message, as no reply lies between them.
TEST(Conversation, ToolResultsComeFirstInTheirMessage) {
    auto messages = Recorder()
                        .prompt("go")
                        .invocation()
                        .call("c1", "fs_read", "{}")
                        .completion()
                        .prompt("also this")
                        .result("c1", ToolOutcome::Output{{}})
                        .messages();
    ASSERT_EQ(messages.size(), 3U);
    EXPECT_EQ(messages[2]["content"][0]["type"], "tool_result");
    EXPECT_EQ(messages[2]["content"][1], text("also this"));
}

// How a reply ended decides whether it is replayed, not how much of it had arrived.
TEST(Conversation, OnlyFinishedOrInterruptedRepliesReplay) {
    // A reply without its end, and a reply replaced by a later invocation, are dropped.
    auto unfinished = Recorder().prompt("one").invocation().said("lost").messages();
    EXPECT_EQ(unfinished, std::vector<json>{user({text("one")})});
    auto replaced = Recorder()
                        .prompt("one")
                        .invocation()
                        .said("lost")
                        .invocation()
                        .said("kept")
                        .completion()
                        .prompt("two");
    auto messages = replaced.messages();
    // The reply that was replaced leaves no message of its own, and its text does not run into the
    // one that took its place.
    ASSERT_EQ(messages.size(), 3U);
    EXPECT_EQ(messages[1]["content"], json::array({text("kept")}));

    // A failed reply keeps its text only when it stopped at the limit or was refused.
    for (auto stop : {StopReason::Kind::MaxTokens, StopReason::Kind::Refusal}) {
        // The two pieces are joined to partial. Nothing follows the reply in this session, so a
        // user message asking to go on is added after it.
        auto cut =
            Recorder().prompt("one").invocation().said("par").said("tial").failed(stop).messages();
        ASSERT_EQ(cut.size(), 3U);
        // The whole message is compared, so neither a model nor a usage may be attached to a reply
        // that was cut off.
        EXPECT_EQ(cut[1], (json{{"role", "assistant"}, {"content", {text("partial")}}}));
        EXPECT_EQ(cut[2], user({text("Continue from where you stopped.")}));
    }
    auto filtered = Recorder()
                        .prompt("one")
                        .invocation()
                        .said("no")
                        .failed(StopReason::Kind::ContentFilter)
                        .messages();
    // A filtered reply goes entirely, which leaves the prompt as the last message, and no request
    // to continue is added.
    EXPECT_EQ(filtered, std::vector<json>{user({text("one")})});
}

// An interrupt ends a reply much as a completion does, so text, call, model and the 7 input tokens
// are kept. The thinking is dropped because no signature came for it. A closing note tells the
// model that the reply did not end by itself.
TEST(Conversation, AnInterruptedReplyKeepsWhatCanBeReplayed) {
    auto messages = Recorder()
                        .prompt("go")
                        .invocation()
                        .response(ModelResponse::Thinking{"unsigned"}, {.input = 7})
                        .said("working")
                        .call("c1", "fs_read", R"({"path":"a"})")
                        .add(Event::Interrupt{})
                        .result("c1", ToolOutcome::Output{{Content(Content::Text{"late"})}})
                        .prompt("stop")
                        .messages();
    ASSERT_EQ(messages.size(), 3U);
    EXPECT_EQ(messages[1]["model"], "opus");
    EXPECT_EQ(messages[1]["usage"]["input_tokens"], 7);
    const auto& content = messages[1]["content"];
    ASSERT_EQ(content.size(), 3U) << content.dump();
    EXPECT_EQ(content[0], text("working"));
    EXPECT_EQ(content[1]["type"], "tool_use");
    EXPECT_EQ(content[2], text("\n[Response interrupted by the user.]"));
    // The result was recorded after the interrupt, and its output "late" gives way to a fixed
    // error text. The block cannot simply be left out, because the replayed call needs an answer.
    EXPECT_EQ(messages[2],
              user({{{"type", "tool_result"},
                     {"tool_use_id", "c1"},
                     {"content", "the user interrupted the response before the tool ran"},
                     {"is_error", true}},
                    text("stop")}));
}

// stamp() takes the requested name and the resolved one. It fills in the resolved name where a
// reply has no model and where the model is the requested opus, and it leaves sonnet as it is.
TEST(Conversation, StampGivesTheResolvedModelToUnknownAndRequestedReplies) {
    auto built = build(Recorder()
                           .prompt("1")
                           .invocation("openai", "gpt")
                           .said("other provider")
                           .completion("gpt-5")
                           .prompt("2")
                           .invocation("claude", "sonnet")
                           .said("other model")
                           .completion()
                           .prompt("3")
                           .reply("requested")
                           .prompt("4")
                           .session);
    ASSERT_TRUE(built);
    // The completion named gpt-5, but a reply from another provider carries no model until it is
    // stamped.
    EXPECT_FALSE(built->messages()[1].contains("model"));
    built->stamp("opus", "claude-opus-4-5");
    std::vector<std::string> models;
    for (const auto& message : built->messages())
        if (message["role"] == "assistant") models.push_back(message["model"]);
    EXPECT_EQ(models, (std::vector<std::string>{"claude-opus-4-5", "sonnet", "claude-opus-4-5"}));
}

// The mark sits on the last block of its message. U2 and U2b have no reply between them and form
// one message, so U2b is marked, and U3 after it is not. A conversation with a single prompt has
// its mark there.
TEST(Conversation, TheCacheMarkGoesOnTheUserMessageBeforeTheLast) {
    // Collects the text of every marked block, so a second mark would show up as well as a
    // misplaced one.
    auto marks = [](Recorder recorder) {
        auto built = build(recorder.session);
        EXPECT_TRUE(built);
        built->cache();
        std::vector<std::string> marked;
        for (const auto& message : built->messages())
            for (const auto& block : message["content"])
                if (block.contains("cache_control")) {
                    EXPECT_EQ(block["cache_control"], (json{{"type", "ephemeral"}}));
                    marked.push_back(block.value("text", ""));
                }
        return marked;
    };
    EXPECT_EQ(
        marks(Recorder().prompt("U1").reply("A1").prompt("U2").prompt("U2b").reply("A2").prompt(
            "U3")),
        std::vector<std::string>{"U2b"});
    EXPECT_EQ(marks(Recorder().prompt("U1")), std::vector<std::string>{"U1"});
    EXPECT_EQ(marks(Recorder().prompt("U1").reply("A1")), std::vector<std::string>{"U1"});
}

// Usage with 100 output tokens alone is left out. Otherwise the streamed and completed counts are
// added: 3 + 4 = 7. The largest count plus 2 would wrap to 1. In the last case, input and cache
// read together would wrap to 0 and look like no input at all.
TEST(Conversation, UsageIsKeptOnlyWithInputSideTokens) {
    constexpr auto most = std::numeric_limits<std::uint64_t>::max();
    struct Case {
        Usage streamed, completed;
        std::optional<std::uint64_t> input;  // the kept usage's input tokens
    };
    const Case cases[] = {
        {{}, {.output = 100}, std::nullopt},
        {{.input = 3}, {.input = 4}, 7},
        // Counts that would wrap stay at the largest, and so are still kept.
        {{.input = most}, {.input = 2}, most},
        {{.input = most}, {.cache_read = 1}, most},
    };
    for (const auto& c : cases) {
        auto messages = Recorder()
                            .prompt("go")
                            .invocation()
                            .response(ModelResponse::Text{"x"}, c.streamed)
                            .completion(std::nullopt, c.completed)
                            .prompt("more")
                            .messages();
        EXPECT_EQ(messages[1]["model"], "opus");
        // Usage that is not kept is absent as a key, not present with zeros.
        ASSERT_EQ(messages[1].contains("usage"), c.input.has_value()) << messages[1].dump();
        if (c.input) {
            // Read as an unsigned 64-bit number, because the largest count does not fit a signed
            // one.
            EXPECT_EQ(messages[1]["usage"]["input_tokens"].get<std::uint64_t>(), *c.input);
        }
    }
}

// The prompt and the answer before the compaction are gone, and only the summary speaks for them.
// It shares one user message with the next prompt, since no reply stands between the two.
TEST(Conversation, ACompactionStartsTheConversationWithItsSummary) {
    auto messages = Recorder()
                        .prompt("old")
                        .reply("old answer")
                        .add(Event::Compaction{"claude", "opus", "default", "we did things", {}})
                        .prompt("new")
                        .messages();
    ASSERT_EQ(messages.size(), 1U);
    EXPECT_EQ(messages[0], user({text("This conversation was compacted. A summary of the "
                                      "conversation so far:\n\nwe did things"),
                                 text("new")}));
}

}  // namespace
}  // namespace claude::conversation
