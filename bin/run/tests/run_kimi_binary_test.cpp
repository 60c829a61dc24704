// `korvel run` against a loopback fake of the Kimi chat-completions API.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bin/run/tests/binary.hpp"
#include "providers/common/chat/tests/support.hpp"

namespace {

using binary::Home;
using binary::json_lines;

const std::string key = "sk-kimi-planted-41c2";

// A text answer in two pieces whose usage is repeated on its last two chunks: 100 tokens in
// (30 read from the cache, 20 written to it), 8 out (3 of them reasoning).
std::string answer() {
    const std::string usage =
        R"("usage":{"prompt_tokens":100,"completion_tokens":8,"prompt_tokens_details":)"
        R"({"cached_tokens":30,"cache_write_tokens":20},"completion_tokens_details":)"
        R"({"reasoning_tokens":3}})";
    const std::string chunk = R"(data: {"id":"k1","model":"kimi-test","choices":[{"index":0,)";
    return chunk + R"("delta":{"reasoning_content":"Hmm."}}]})" + "\n\n" + chunk +
           R"("delta":{"content":"Hello"}}]})" + "\n\n" + chunk +
           R"("delta":{"content":" there."},"finish_reason":"stop"}],)" + usage + "}\n\n" +
           R"(data: {"choices":[],)" + usage + "}\n\ndata: [DONE]\n\n";
}

struct Fake {
    Home home;
    chat_fake::Api api;

    Fake() {
        home.log_in("kimi", key);
        home.write("config/korvel/korvel.yml", "titles: false\n");
        for (int i = 0; i < 4; ++i)
            api.on("models", {200, R"({"data":[{"id":"kimi-test","context_length":131072}]})"});
    }

    binary::Outcome run(std::vector<std::string> arguments) {
        auto outcome = binary::korvel(home, std::move(arguments), std::nullopt,
                                      {{"KIMI_BASE_URL", api.base()}});
        EXPECT_EQ(outcome.out.find(key), std::string::npos) << "the key never shows";
        EXPECT_EQ(outcome.err.find(key), std::string::npos) << "the key never shows";
        return outcome;
    }
};

TEST(RunKimi, AnswersUnderTheSavedKeyAndNamesTheSessionForTheCache) {
    Fake fake;
    fake.api.on("chat/completions",
                chat_fake::stream_of(answer(), {{"msh-request-id", "msh-req-5"}}));
    auto outcome = fake.run({"run", "--format", "events", "-m", "kimi/kimi-test:default", "hi"});
    ASSERT_EQ(outcome.status, 0) << outcome.err;

    auto sent = fake.api.received("chat/completions");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].header("Authorization"), "Bearer " + key);
    auto body = nlohmann::json::parse(sent[0].body);
    EXPECT_EQ(body["messages"].back(), nlohmann::json({{"content", "hi"}, {"role", "user"}}));
    EXPECT_FALSE(body.contains("reasoning_effort"));
    EXPECT_TRUE(body.value("prompt_cache_key", "").size() > 0) << "a run saves its session first";
    ASSERT_FALSE(body["tools"].empty());
    EXPECT_TRUE(body["tools"][0]["function"].contains("strict"));

    auto events = json_lines(outcome.out);
    ASSERT_FALSE(events.empty());
    const auto& last = events.back();
    EXPECT_EQ(last["type"], "completion") << last;
    EXPECT_FALSE(last.contains("error")) << last;
    EXPECT_EQ(last["info"]["request_id"], "msh-req-5") << last;
    EXPECT_EQ(last["usage"]["input"], 50) << last;
    EXPECT_EQ(last["usage"]["cache_read"], 30) << last;
    EXPECT_EQ(last["usage"]["cache_write"], 20) << last;
    EXPECT_EQ(last["usage"]["output"], 8) << last;
    EXPECT_EQ(last["usage"]["reasoning"], 3) << last;
}

TEST(RunKimi, PrintsTheAnswer) {
    Fake fake;
    fake.api.on("chat/completions", chat_fake::stream_of(answer()));
    auto outcome = fake.run({"run", "-m", "kimi/kimi-test:default", "hi"});
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(outcome.out, "Hello there.\n");

    Fake refused;
    refused.api.on("chat/completions", {401, R"({"error":{"message":"Invalid Authentication"}})"});
    auto failed = refused.run({"run", "-m", "kimi/kimi-test:default", "hi"});
    EXPECT_EQ(failed.status, 1);
    EXPECT_NE(failed.err.find("Kimi API returned 401 Unauthorized: Invalid Authentication"),
              std::string::npos)
        << failed.err;
}

}  // namespace
