// `korvel run` against a loopback fake of a local LM Studio server.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bin/run/tests/binary.hpp"
#include "providers/lmstudio/tests/support.hpp"

namespace {

using binary::Home;
using binary::korvel;

const std::string answer =
    R"(data: {"model":"qwen-test","choices":[{"delta":{"reasoning":"Short."}}]})"
    "\n\n"
    R"(data: {"model":"qwen-test","choices":[{"delta":{"content":"Hello from LM Studio."}}]})"
    "\n\n"
    R"(data: {"choices":[{"finish_reason":"stop"}],"usage":{"prompt_tokens":12,"completion_tokens":5}})"
    "\n\ndata: [DONE]\n\n";

// One loaded model that reasons on demand.
const std::string models =
    R"({"models":[{"type":"llm","key":"qwen-test","loaded_instances":[{"config":{"context_length":8192}}],)"
    R"("capabilities":{"reasoning":{"allowed_options":["off","on"]}}}]})";

struct LmStudio {
    Home home;
    fake::LmStudioServer server;

    LmStudio() {
        home.write("config/korvel/korvel.yml", "titles: false\n");
        server.on("api/v1/models", {200, models});
        server.on("v1/chat/completions", fake::event_stream(answer));
    }

    binary::Outcome run(std::vector<std::string> arguments, std::optional<std::string> token) {
        binary::Environment env = {{"LMSTUDIO_BASE_URL", server.base()}};
        if (token) env.emplace_back("LM_API_TOKEN", *token);
        return korvel(home, std::move(arguments), std::nullopt, env);
    }
};

TEST(RunLmStudio, PrintsTheAnswerOfTheLocalServer) {
    LmStudio fake;
    auto outcome = fake.run({"run", "-m", "lmstudio/qwen-test:on", "hi"}, std::nullopt);
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(outcome.out, "Hello from LM Studio.\n");

    auto chats = fake.server.received("v1/chat/completions");
    ASSERT_EQ(chats.size(), 1u);
    EXPECT_FALSE(chats[0].has("Authorization"));
    auto body = nlohmann::json::parse(chats[0].body);
    EXPECT_EQ(body["model"], "qwen-test");
    EXPECT_EQ(body["reasoning_effort"], "medium");
    EXPECT_EQ(body["messages"].back(), nlohmann::json({{"content", "hi"}, {"role", "user"}}));
}

TEST(RunLmStudio, SendsTheTokenOnTheChatRequestButNeverOnTheProbe) {
    LmStudio fake;
    auto outcome = fake.run({"run", "-m", "lmstudio/qwen-test:on", "hi"}, " lm-tok-77 ");
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(outcome.out.find("lm-tok-77"), std::string::npos);
    EXPECT_EQ(outcome.err.find("lm-tok-77"), std::string::npos);
    auto chats = fake.server.received("v1/chat/completions");
    ASSERT_EQ(chats.size(), 1u);
    EXPECT_EQ(chats[0].header("Authorization"), "Bearer lm-tok-77");
    // The probe of a running server never carries it.
    for (const auto& probe : fake.server.received("api/v1/models"))
        if (!probe.has("Authorization")) return;
    ADD_FAILURE() << "no probe without the token";
}

}  // namespace
