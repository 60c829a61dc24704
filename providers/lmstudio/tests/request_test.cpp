/*
 * Checks the request body built for LM Studio against JSON written out by hand. One fixture
 * session goes through the body builder once per model variant; its messages stay the same, while
 * the reasoning effort and the token limit change with the model. The comparison is on the whole
 * text, so member order and spacing count too. A second test feeds sessions that must be turned
 * down and compares the described error.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "providers/lmstudio/request.hpp"
#include "providers/lmstudio/tests/support.hpp"

namespace {

using namespace fake;
using core::session::Content;
using core::session::File;
using core::session::ToolOutcome;
using nlohmann::json;

// Each group of events aims at one rule that expected_messages() spells out. An answer begun under
// provider "xai" keeps its text but loses its thinking, while this provider's own thinking is sent
// back. The attempt that ends in a Transport error leaves no message at all; the one cut by
// MaxTokens keeps "cut ", loses its thinking and is followed by a request to continue.
core::session::Session fixture_session() {
    return session_of({
        prompt("look", {File{"image/png", {1, 2, 3}}}),
        invocation("xai"),
        thinking("foreign thought"),
        text("seen"),
        completed(),
        prompt("", {File{"image/webp", {4}}, File{"image/jpeg", {5}}}),
        invocation(),
        thinking("own thought"),
        text("calling"),
        call("c1", "fs_read"),
        arguments("c1", R"({"path":"a"})"),
        call("c2", "fs_read"),
        arguments("c2", "not json"),
        completed(),
        result("c1", ToolOutcome::Output{{Content::Text{"a"}, Content::Json{json("quoted")},
                                          Content::Json{json::array({1, 2})},
                                          File{"image/gif", std::vector<std::uint8_t>(10)}}}),
        result("c2", ToolOutcome::Failure{"no such file"}),
        invocation(),
        text("failed attempt"),
        completed(core::provider::ModelProviderError::Transport{"cut"}),
        invocation(),
        text("cut "),
        thinking("dropped"),
        completed(core::provider::ModelProviderError::Response{"limit"},
                  core::session::StopReason::of(core::session::StopReason::Kind::MaxTokens)),
    });
}

// Images come as one user message each, after the prompt's text, and an empty prompt text adds no
// message. Bytes 1, 2, 3 become AQID in base64. Arguments that do not parse, here "not json", go
// out as {}. The four parts of the first result are joined by line feeds: the JSON string loses
// its quotes, the array is printed compactly, and the file is replaced by a note with its type and
// size.
json expected_messages() {
    return json::parse(R"([
      {"content":"system text","role":"system"},
      {"content":"look","role":"user"},
      {"content":[{"image_url":{"url":"data:image/png;base64,AQID"},"type":"image_url"}],"role":"user"},
      {"content":"seen","role":"assistant"},
      {"content":[{"image_url":{"url":"data:image/webp;base64,BA=="},"type":"image_url"}],"role":"user"},
      {"content":[{"image_url":{"url":"data:image/jpeg;base64,BQ=="},"type":"image_url"}],"role":"user"},
      {"content":"calling","reasoning_content":"own thought","role":"assistant","tool_calls":[
        {"function":{"arguments":"{\"path\":\"a\"}","name":"fs_read"},"id":"c1","type":"function"},
        {"function":{"arguments":"{}","name":"fs_read"},"id":"c2","type":"function"}]},
      {"content":"a\nquoted\n[1,2]\n[image/gif file of 10 bytes, which LM Studio does not accept in tool results]","role":"tool","tool_call_id":"c1"},
      {"content":"{\"error\":\"no such file\"}","role":"tool","tool_call_id":"c2"},
      {"content":"cut ","role":"assistant"},
      {"content":"Continue from where you stopped.","role":"user"}
    ])");
}

TEST(LmStudioRequest, BuildsTheBodyOfAFixtureSession) {
    struct Case {
        std::string variant;
        std::optional<std::uint64_t> max_tokens;
        json effort;  // null: absent
    };
    // "on" turns into medium and "off" into none, "default" sends no effort, and "high" passes
    // through under its own name.
    const Case cases[] = {
        {"on", 4096, "medium"},
        {"off", std::nullopt, "none"},
        {"default", std::nullopt, nullptr},
        {"high", 100, "high"},
    };
    core::extension::tool::ToolInfo tool{"fs_read", "Reads a file.", {{"type", "object"}}, true};
    for (const auto& c : cases) {
        core::provider::ModelInfo model{"qwen-test", c.variant, 32768, c.max_tokens};
        auto body = lmstudio::request::body(model, fixture_session(), "system text", {tool});
        ASSERT_TRUE(body) << body.error().message();
        // The json type keeps object members sorted by name, so the order written here does not
        // matter to dump().
        json expected = {
            {"messages", expected_messages()},
            {"model", "qwen-test"},
            {"stream", true},
            {"stream_options", {{"include_usage", true}}},
            {"tools", json::parse(R"([{"function":{"description":"Reads a file.","name":"fs_read",
                "parameters":{"type":"object"}},"type":"function"}])")},
        };
        if (!c.effort.is_null()) expected["reasoning_effort"] = c.effort;
        if (c.max_tokens) expected["max_tokens"] = *c.max_tokens;
        // Compact and in byte order of the members' names.
        EXPECT_EQ(*body, expected.dump()) << c.variant;
    }
}

TEST(LmStudioRequest, RefusesWhatItCannotSend) {
    struct Case {
        core::session::Session session;
        std::string error;
    };
    // image/PNG is refused although image/png is accepted, so the case of the media type counts. A
    // session that holds just a title is treated as empty.
    const Case cases[] = {
        {session_of({prompt("x", {File{"image/gif", {1}}})}),
         "request LM Studio does not accept image/gif attachments (expected a PNG, JPEG, or WebP "
         "image)"},
        {session_of({prompt("x", {File{"image/PNG", {1}}})}),
         "request LM Studio does not accept image/PNG attachments (expected a PNG, JPEG, or WebP "
         "image)"},
        {session_of({core::session::Event::Title{"t", std::nullopt}}),
         "request cannot invoke an LM Studio model with an empty session"},
    };
    for (const auto& c : cases) {
        auto body = lmstudio::request::body({"m", "default"}, c.session, "system", {});
        ASSERT_FALSE(body);
        EXPECT_EQ(describe(body.error()), c.error);
    }
}

}  // namespace
