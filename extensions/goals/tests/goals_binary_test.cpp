/*
 * Runs the korvel binary against a fake Anthropic API and checks what it sends back over a whole
 * conversation. The answers are queued first, five tool calls and then a closing text, and the run
 * goes through them while the fake records each request. The test then reads the recorded
 * requests: the first must offer the goal tools and their instructions, the last must hold the
 * result of every call.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bin/run/tests/answers.hpp"
#include "bin/run/tests/binary.hpp"
#include "providers/anthropic/tests/fake_api.hpp"

namespace {

// The texts of the tool results in a request, in order, and whether each was an error.
std::vector<std::pair<std::string, bool>> tool_results(const nlohmann::json& request) {
    std::vector<std::pair<std::string, bool>> results;
    for (const auto& message : request["messages"]) {
        // Content may also be a plain string, which holds no blocks and so no tool results.
        if (!message["content"].is_array()) continue;
        for (const auto& block : message["content"]) {
            if (block["type"] != "tool_result") continue;
            std::string text;
            // A result's content is either one string or a list of parts. The texts of the parts
            // are joined without a separator, and a part without a text adds nothing.
            if (block["content"].is_string()) {
                text = block["content"];
            } else {
                for (const auto& part : block["content"])
                    text += part.value("text", "");
            }
            // A result without an `is_error` flag counts as a success.
            results.emplace_back(text, block.value("is_error", false));
        }
    }
    return results;
}

TEST(GoalsBinary, AConversationKeepsItsGoalsThroughTheGoalTools) {
    binary::Home home;
    home.log_in("anthropic");
    home.write("config/korvel/korvel.yml", "titles: false\n");
    fake::AnthropicApi api;
    const std::vector<std::pair<std::string, nlohmann::json>> calls = {
        {"goal_create", {{"goals", {{{"title", "Write tests"}}, {{"title", "  Ship  "}}}}}},
        {"goal_update", {{"goalId", "2"}, {"status", "blocked"}}},
        {"goal_update", {{"goalId", "1"}, {"status", "working"}}},
        {"goal_update", {{"goalId", "#2"}, {"status", "completed"}}},
        {"goal_list", nlohmann::json::object()},
    };
    // The ids run from toolu_1 to toolu_5, so no two calls of the conversation share one.
    for (std::size_t i = 0; i < calls.size(); ++i)
        api.on_messages(fake::stream_of(
            answers::tool_call("toolu_" + std::to_string(i + 1), calls[i].first, calls[i].second)));
    // An answer without a tool call ends the run, and its text is what the program prints.
    api.on_messages(fake::stream_of(answers::text({"Planned."})));

    auto outcome = binary::korvel(home, {"run", "-m", "anthropic/claude-test:default", "plan it"},
                                  std::nullopt, {{"ANTHROPIC_BASE_URL", api.base()}});
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(outcome.out, "Planned.\n");

    std::vector<nlohmann::json> requests;
    for (const auto& request : api.received("/v1/messages"))
        requests.push_back(nlohmann::json::parse(request.body));
    // Five calls and the closing text make six requests. This must hold before the first and last
    // requests are read below.
    ASSERT_EQ(requests.size(), calls.size() + 1);
    std::vector<std::string> tools;
    for (const auto& tool : requests[0]["tools"])
        tools.push_back(tool["name"]);
    for (const auto* name : {"goal_create", "goal_update", "goal_list"})
        EXPECT_NE(std::find(tools.begin(), tools.end(), name), tools.end()) << name;
    EXPECT_NE(requests[0].dump().find("Track multi-step work with the `goal_*` tools"),
              std::string::npos);

    // The two refused updates leave goal 2 pending, as the final list shows.
    const std::vector<std::pair<std::string, bool>> expected = {
        {R"({"goals":[{"id":"1","status":"pending","title":"Write tests"},)"
         R"({"id":"2","status":"pending","title":"Ship"}]})",
         false},
        {"explain the blocker in `note` when a goal becomes blocked", true},
        {R"({"goal":{"id":"1","status":"working","title":"Write tests"}})", false},
        {"goal `#2` does not exist; call `goal_list` to see the goals", true},
        {R"({"goals":[{"id":"1","status":"working","title":"Write tests"},)"
         R"({"id":"2","status":"pending","title":"Ship"}]})",
         false},
    };
    EXPECT_EQ(tool_results(requests.back()), expected);
    // The history is resent whole: request 0 has no results, request 1 has one and request 5 has
    // all five.
    for (std::size_t i = 1; i < requests.size(); ++i)
        EXPECT_EQ(tool_results(requests[i]).size(), i) << "each request adds one result";
}

}  // namespace
