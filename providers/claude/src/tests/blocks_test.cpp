/*
 * Feeds hand-written content-block JSON to Blocks and compares the returned events and error
 * messages with fixed text. The block tests follow one path: start opens a block at an index,
 * delta adds to it, stop closes it, and finish or abort ends the message. Failures come back as
 * values, so a test first asserts success or failure and then reads the event or the error. The
 * last test leaves Blocks aside and checks how tool names map to wire names and back.
 */
#include <gtest/gtest.h>

#include "providers/claude/src/stream/blocks.hpp"
#include "providers/claude/src/tools.hpp"

namespace claude::stream::blocks {
namespace {

using core::session::ModelResponse;
using json = nlohmann::json;

// Offers one tool, `fs_read`, with an object schema. Tool-call blocks in these tests must use that
// name to be accepted.
tools::Tools offered() {
    auto made = tools::Tools::make({{"fs_read", "Reads", {{"type", "object"}}, false}});
    EXPECT_TRUE(made);
    return std::move(*made);
}

// std::get throws for an event that is not a Response, which fails the test. The returned
// reference points into `event`, so the event must outlive it.
const ModelResponse& item(const Event& event) {
    return std::get<Event::Response>(event.kind).response;
}

TEST(Blocks, ToolCallArgumentsComeFromInputOrFragments) {
    auto tools = offered();
    Blocks blocks;
    // start announces the call and its name at once. The arguments follow when the block stops,
    // taken here from `input` because no fragment arrived.
    auto started = blocks.start(
        0, {{"type", "tool_use"}, {"id", "a"}, {"name", "fs_read"}, {"input", {{"path", "x"}}}},
        tools);
    ASSERT_TRUE(started);
    ASSERT_EQ(started->size(), 1u);
    EXPECT_EQ(std::get<ModelResponse::ToolCall>(item((*started)[0]).kind).name, "fs_read");
    auto stopped = blocks.stop(0);
    // Two checks in one: the stop succeeded, and it also produced an event.
    ASSERT_TRUE(stopped && *stopped);
    EXPECT_EQ(std::get<ModelResponse::ToolArguments>(item(**stopped).kind).arguments,
              R"({"path":"x"})");

    ASSERT_TRUE(blocks.start(1, {{"type", "tool_use"}, {"id", "b"}, {"name", "fs_read"}}, tools));
    ASSERT_TRUE(blocks.delta(1, {{"type", "input_json_delta"}, {"partial_json", "[1]"}}));
    ASSERT_TRUE(blocks.stop(1));
    // `[1]` parses as JSON but is not an object. The stop still succeeds, and the error for call
    // `b` surfaces at finish.
    auto finished = blocks.finish();
    ASSERT_FALSE(finished);
    EXPECT_EQ(finished.error().message(),
              "Claude Code tool call `b` has invalid JSON object arguments");
}

TEST(Blocks, ThinkingSignatureBecomesProviderState) {
    Blocks blocks;
    ASSERT_TRUE(blocks.start(0, {{"type", "thinking"}, {"thinking", ""}}, {}));
    ASSERT_TRUE(blocks.delta(0, {{"type", "signature_delta"}, {"signature", "ab"}}));
    ASSERT_TRUE(blocks.delta(0, {{"type", "signature_delta"}, {"signature", "cd"}}));
    auto stopped = blocks.stop(0);
    ASSERT_TRUE(stopped && *stopped);
    auto& state = std::get<ModelResponse::ProviderState>(item(**stopped).kind);
    EXPECT_EQ(state.provider, "claude");
    // The fragments are joined in arrival order, `ab` then `cd`. Comparing the state as text works
    // because nlohmann::json sorts object keys by default, which puts `signature` before `type`.
    EXPECT_EQ(state.state, R"({"signature":"abcd","type":"thinking"})");
}

TEST(Blocks, AbortReleasesPartialArgumentsOnly) {
    auto tools = offered();
    Blocks blocks;
    ASSERT_TRUE(blocks.start(0, {{"type", "tool_use"}, {"id", "a"}, {"name", "fs_read"}}, tools));
    ASSERT_TRUE(blocks.delta(0, {{"type", "input_json_delta"}, {"partial_json", "{\"pa"}}));
    ASSERT_TRUE(blocks.start(1, {{"type", "tool_use"}, {"id", "b"}, {"name", "fs_read"}}, tools));
    // Block 0 has received `{"pa` and block 1 nothing, so abort gives one event and passes the
    // unfinished text on as it stands.
    auto events = blocks.abort();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(std::get<ModelResponse::ToolArguments>(item(events[0]).kind).arguments, "{\"pa");
}

TEST(Blocks, MalformedEventsAreRefused) {
    auto tools = offered();
    struct Case {
        // `start1` is a start on index 1. The duplicate-ID case needs it, since a second start on
        // index 0 would be refused as a block started twice.
        std::vector<std::pair<std::string, json>> steps;  // "start", "delta" or "stop" on index 0
        std::string error;
    };
    json text = {{"type", "text"}, {"text", ""}};
    json call = {{"type", "tool_use"}, {"id", "a"}, {"name", "fs_read"}};
    std::vector<Case> cases = {
        {{{"start", text}, {"start", text}}, "Claude Code started a content block twice"},
        {{{"start", {{"text", ""}}}}, "Claude Code content block has no type"},
        {{{"start", {{"type", "image"}}}}, "unsupported Claude Code content block `image`"},
        {{{"start", call}, {"start1", call}}, "Claude Code returned duplicate tool call ID `a`"},
        {{{"start", {{"type", "tool_use"}, {"id", "a"}, {"name", "nope"}}}},
         "Claude Code requested an unavailable tool `nope`"},
        {{{"delta", {{"type", "text_delta"}, {"text", "x"}}}},
         "Claude Code sent a delta outside an open content block"},
        {{{"start", text}, {"delta", {{"type", "signature_delta"}, {"signature", "x"}}}},
         "Claude Code sent an incompatible content delta"},
        {{{"start", text}, {"delta", {{"type", "text_delta"}}}},
         "Claude Code delta has no `text` string"},
        {{{"start", text}, {"stop", {}}, {"stop", {}}},
         "Claude Code stopped an unknown or closed content block"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        Blocks blocks;
        std::string error;
        // Stops at the first failing step. If no step fails, `error` stays empty and cannot match
        // the expected message.
        for (const auto& [step, body] : c.steps) {
            std::optional<ModelProviderError> failed;
            if (step == "start" || step == "start1") {
                if (auto r = blocks.start(step == "start" ? 0 : 1, body, tools); !r)
                    failed = r.error();
            } else if (step == "delta") {
                if (auto r = blocks.delta(0, body); !r) failed = r.error();
            } else if (auto r = blocks.stop(0); !r) {
                failed = r.error();
            }
            if (failed) {
                error = failed->message();
                break;
            }
        }
        EXPECT_EQ(error, c.error);
    }
}

// Past 10000 content blocks in one message, empty text or tool calls, the next start fails with
// the limit's message.
TEST(Blocks, BlocksPastTheLimitAreRefused) {
    auto tools = offered();
    for (bool calls : {false, true}) {
        SCOPED_TRACE(calls ? "tool calls" : "empty text");
        Blocks blocks;
        // Each call gets its own ID, `c0`, `c1` and so on, because a repeated one would be refused
        // as a duplicate before the limit is reached.
        auto block = [&](std::size_t i) {
            if (!calls) return json{{"type", "text"}, {"text", ""}};
            return json{{"type", "tool_use"}, {"id", "c" + std::to_string(i)}, {"name", "fs_read"}};
        };
        // Indexes 0 to 9999 fill the limit exactly, so index 10000 is the 10001st block. No block
        // is stopped in between.
        for (std::size_t i = 0; i < 10'000; ++i)
            ASSERT_TRUE(blocks.start(i, block(i), tools)) << i;
        auto refused = blocks.start(10'000, block(10'000), tools);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().message(),
                  "Claude Code answer exceeds the limit of 10000 content blocks");
    }
}

TEST(Tools, WireNamesAndLookups) {
    EXPECT_EQ(tools::wire_name("fs_read"), "mcp__korvel__fs_read");
    // A 48-character name still goes out unchanged behind the 13-character prefix; at 49 it is
    // replaced.
    EXPECT_EQ(tools::wire_name(std::string(48, 'a')), "mcp__korvel__" + std::string(48, 'a'));
    // A name that is too long, has a dot or has a non-ASCII letter is replaced by 41 characters
    // beginning with `t`, so the wire name has 13 + 41 = 54. The same input must give the same
    // result on a second call.
    for (std::string hashed : {std::string(49, 'a'), std::string("a.b"), std::string("é")}) {
        auto wire = tools::wire_name(hashed);
        EXPECT_EQ(wire.size(), 13u + 41u) << hashed;
        EXPECT_EQ(wire.substr(0, 14), "mcp__korvel__t");
        EXPECT_EQ(wire, tools::wire_name(hashed));
    }
    auto duplicate =
        tools::Tools::make({{"x", "", json::object(), false}, {"x", "", json::object(), false}});
    ASSERT_FALSE(duplicate);
    EXPECT_EQ(duplicate.error().message(), "duplicate Claude Code tool name `x`");
    auto not_object = tools::Tools::make({{"x", "", json::array(), false}});
    EXPECT_EQ(not_object.error().message(), "tool `x` must have a JSON object schema");

    // `foo` goes out as `mcp__korvel__foo`, which is also the second tool's own name. make accepts
    // the pair, and the clash is reported when that name is looked up.
    auto ambiguous = tools::Tools::make(
        {{"foo", "", json::object(), false}, {"mcp__korvel__foo", "", json::object(), false}});
    ASSERT_TRUE(ambiguous);
    EXPECT_EQ(ambiguous->original("mcp__korvel__foo").error().message(),
              "Claude Code requested an ambiguous tool `mcp__korvel__foo`");
    auto plain = offered();
    // The wire name and the plain name both lead back to the tool.
    EXPECT_EQ(plain.original("mcp__korvel__fs_read"), "fs_read");
    EXPECT_EQ(plain.original("fs_read"), "fs_read");
}

}  // namespace
}  // namespace claude::stream::blocks
