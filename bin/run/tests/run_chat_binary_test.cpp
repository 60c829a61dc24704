// `korvel run` against loopback fakes of the xAI and DeepSeek chat-completions APIs.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bin/run/tests/binary.hpp"
#include "providers/common/chat/tests/support.hpp"

namespace {

using binary::Home;
using binary::json_lines;

// A text answer in two pieces and its usage: 100 tokens in (30 of them cached), 20 out
// (5 of them reasoning), at 25,000,000 ticks under xAI's counting.
std::string answer(const std::string& model) {
    std::string chunk = R"(data: {"id":"r1","model":")" + model + R"(","choices":[{"index":0,)";
    return ": keep-alive\n\n" + chunk + R"("delta":{"reasoning_content":"Hmm."}}]})" + "\n\n" +
           chunk + R"("delta":{"content":"Hello"}}]})" + "\n\n" + chunk +
           R"("delta":{"content":" there."}}]})" + "\n\n" + chunk +
           R"("delta":{},"finish_reason":"stop"}],"usage":{"prompt_tokens":100,)"
           R"("completion_tokens":20,"prompt_tokens_details":{"cached_tokens":30},)"
           R"("prompt_cache_hit_tokens":30,"completion_tokens_details":{"reasoning_tokens":5},)"
           R"("cost_in_usd_ticks":25000000}})" +
           "\n\ndata: [DONE]\n\n";
}

struct Service {
    std::string provider;  // "xai"
    std::string variable;  // its base-URL variable
    std::string model;     // the model identifier to run
    std::string listing;   // the path of the model list
    std::string models;    // its body
};

const Service xai{
    "xai", "XAI_BASE_URL", "xai/grok-test:high", "language-models",
    R"({"models":[{"id":"grok-test","capabilities":{"reasoning_effort":["low","high"]}}]})"};
const Service deepseek{
    "deepseek", "DEEPSEEK_BASE_URL", "deepseek/deepseek-test:default", "models",
    R"({"data":[{"id":"deepseek-test","context_window":128000,"max_output_tokens":8000}]})"};

const std::string key = "sk-planted-7f3a9c";

// A home logged in to the service, whose requests go to the fake.
struct Fake {
    Home home;
    chat_fake::Api api;
    const Service& service;

    explicit Fake(const Service& s) : service(s) {
        home.log_in(s.provider, key);
        home.write("config/korvel/korvel.yml", "titles: false\n");
        for (int i = 0; i < 4; ++i)
            api.on(s.listing, {200, s.models});
    }

    binary::Outcome run(std::vector<std::string> arguments) {
        auto outcome = binary::korvel(home, std::move(arguments), std::nullopt,
                                      {{service.variable, api.base()}});
        EXPECT_EQ(outcome.out.find(key), std::string::npos) << "the key never shows";
        EXPECT_EQ(outcome.err.find(key), std::string::npos) << "the key never shows";
        return outcome;
    }
};

TEST(RunChat, AnswersUnderTheSavedKey) {
    for (const Service* service : {&xai, &deepseek}) {
        SCOPED_TRACE(service->provider);
        Fake fake(*service);
        fake.api.on("chat/completions", chat_fake::stream_of(answer("m-1")));
        auto outcome = fake.run({"run", "-m", service->model, "hi"});
        ASSERT_EQ(outcome.status, 0) << outcome.err;
        EXPECT_EQ(outcome.out, "Hello there.\n");

        auto sent = fake.api.received("chat/completions");
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].header("Authorization"), "Bearer " + key);
        auto body = nlohmann::json::parse(sent[0].body);
        EXPECT_EQ(body["messages"].front()["role"], "system");
        EXPECT_EQ(body["messages"].back(), nlohmann::json({{"content", "hi"}, {"role", "user"}}));
        EXPECT_FALSE(body["tools"].empty());
        EXPECT_EQ(body.value("reasoning_effort", ""), service == &xai ? "high" : "");
        EXPECT_EQ(body.value("max_tokens", 0), service == &xai ? 0 : 8000);
        // A run saves its session first, so xAI hears of the conversation's identifier.
        EXPECT_EQ(sent[0].has("x-grok-conv-id"), service == &xai);
    }
}

TEST(RunChat, EventsEndWithTheCompletionAndItsUsage) {
    const std::vector<std::pair<const Service*, nlohmann::json>> cases = {
        {&xai,
         {{"input", 70},
          {"output", 25},
          {"cache_read", 30},
          {"cache_write", 0},
          {"reasoning", 5},
          {"cost", 0.0025}}},
        {&deepseek,
         {{"input", 70}, {"output", 20}, {"cache_read", 30}, {"cache_write", 0}, {"reasoning", 5}}},
    };
    for (const auto& [service, usage] : cases) {
        SCOPED_TRACE(service->provider);
        Fake fake(*service);
        fake.api.on("chat/completions", chat_fake::stream_of(answer("m-1")));
        auto outcome = fake.run({"run", "--format", "events", "-m", service->model, "hi"});
        ASSERT_EQ(outcome.status, 0) << outcome.err;
        auto events = json_lines(outcome.out);
        ASSERT_FALSE(events.empty());
        const auto& last = events.back();
        EXPECT_EQ(last["type"], "completion") << last;
        EXPECT_FALSE(last.contains("error")) << last;
        EXPECT_EQ(last["info"]["stop_reason"], "end_turn") << last;
        EXPECT_EQ(last["info"]["model"], "m-1") << last;
        // DeepSeek hands out its counts with the events as they are reported.
        nlohmann::json total = {
            {"input", 0}, {"output", 0}, {"cache_read", 0}, {"cache_write", 0}, {"reasoning", 0}};
        for (const auto& event : events)
            if (event.contains("usage"))
                for (const auto& [name, count] : event["usage"].items())
                    if (name != "cost") total[name] = total[name].get<int>() + count.get<int>();
        if (usage.contains("cost")) total["cost"] = last["usage"]["cost"];
        EXPECT_EQ(total, usage) << outcome.out;
    }
}

TEST(RunChat, RefusedKeyEndsTheRunWithTheServicesMessage) {
    for (const Service* service : {&xai, &deepseek}) {
        SCOPED_TRACE(service->provider);
        Fake fake(*service);
        fake.api.on("chat/completions",
                    {401, R"({"error":"Incorrect API key provided: sk-pl***9c"})"});
        auto outcome = fake.run({"run", "-m", service->model, "hi"});
        EXPECT_EQ(outcome.status, 1);
        EXPECT_EQ(outcome.out, "");
        std::string name = service == &xai ? "xAI" : "DeepSeek";
        EXPECT_NE(outcome.err.find("Error: "), std::string::npos) << outcome.err;
        EXPECT_NE(
            outcome.err.find(name + " API returned 401 Unauthorized: Incorrect API key provided"),
            std::string::npos)
            << outcome.err;
    }
}

}  // namespace
