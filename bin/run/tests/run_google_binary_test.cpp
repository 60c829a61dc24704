// `korvel run` and `korvel session` against a loopback fake of the Gemini API.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bin/run/tests/binary.hpp"
#include "providers/common/chat/tests/support.hpp"

namespace {

using binary::Home;

const std::string key = "AIza-planted-5d1e";
const std::string generate = "models/gemini-2.5-flash:streamGenerateContent";

// A signed text answer in two parts, with thinking before it.
const std::string answer =
    R"(data: {"candidates":[{"content":{"parts":[{"text":"Pondering.","thought":true}],)"
    R"("role":"model"}}],"usageMetadata":{"promptTokenCount":10,"thoughtsTokenCount":4},)"
    R"("modelVersion":"gemini-2.5-flash"})"
    "\r\n\r\n"
    R"(data: {"candidates":[{"content":{"parts":[{"text":"Hello","thoughtSignature":"c2lnLWE="},)"
    R"({"text":" there."}],"role":"model"},"finishReason":"STOP"}],"usageMetadata":)"
    R"({"promptTokenCount":10,"candidatesTokenCount":3,"thoughtsTokenCount":4},)"
    R"("modelVersion":"gemini-2.5-flash"})"
    "\r\n\r\n";

const std::string again =
    R"(data: {"candidates":[{"content":{"parts":[{"text":"More."}]},"finishReason":"STOP"}]})"
    "\r\n\r\n";

struct Fake {
    Home home;
    chat_fake::Api api;

    Fake() {
        home.log_in("google", key);
        home.write("config/korvel/korvel.yml", "titles: false\n");
        for (int i = 0; i < 4; ++i) {
            api.on("models", {200, R"({"models":[{"name":"models/gemini-2.5-flash",)"
                                   R"("supportedGenerationMethods":["generateContent"],)"
                                   R"("thinking":true,"inputTokenLimit":1048576}]})"});
            api.on("models/gemini-2.5-flash",
                   {200, R"({"name":"models/gemini-2.5-flash","thinking":true})"});
        }
    }

    binary::Outcome run(std::vector<std::string> arguments) {
        auto outcome = binary::korvel(home, std::move(arguments), std::nullopt,
                                      {{"GOOGLE_BASE_URL", api.base()}});
        EXPECT_EQ(outcome.out.find(key), std::string::npos) << "the key never shows";
        EXPECT_EQ(outcome.err.find(key), std::string::npos) << "the key never shows";
        return outcome;
    }
};

TEST(RunGoogle, PrintsTheAnswerAndSendsItsSignatureBack) {
    Fake fake;
    fake.api.on(generate, chat_fake::stream_of(answer));
    fake.api.on(generate, chat_fake::stream_of(again));
    auto outcome = fake.run({"run", "-m", "google/gemini-2.5-flash:default", "hi"});
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(outcome.out, "Hello there.\n");

    auto sent = fake.api.received(generate);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].header("x-goog-api-key"), key);
    EXPECT_EQ(sent[0].target, "/v1/" + generate + "?alt=sse");
    auto first = nlohmann::json::parse(sent[0].body);
    EXPECT_EQ(first["contents"].back(), nlohmann::json::parse(R"({"parts":[{"text":"hi"}],
                                                                  "role":"user"})"));
    EXPECT_EQ(first["generationConfig"],
              nlohmann::json::parse(R"({"thinkingConfig":{"includeThoughts":true}})"))
        << "the model thinks, so its thoughts are asked for";

    auto id = binary::sqlite(fake.home.database(), "SELECT id FROM sessions");
    ASSERT_FALSE(id.empty());
    id.pop_back();
    auto more = fake.run({"session", id, "--prompt", "more", "--no-tools"});
    ASSERT_EQ(more.status, 0) << more.err;
    EXPECT_EQ(more.out, "More.\n");
    sent = fake.api.received(generate);
    ASSERT_EQ(sent.size(), 2u);
    auto contents = nlohmann::json::parse(sent[1].body)["contents"];
    EXPECT_EQ(contents, nlohmann::json::parse(R"([
        {"parts":[{"text":"hi"}],"role":"user"},
        {"parts":[{"text":"Hello","thoughtSignature":"c2lnLWE="},{"text":" there."}],
         "role":"model"},
        {"parts":[{"text":"more"}],"role":"user"}])"));
}

TEST(RunGoogle, ReportsARefusal) {
    Fake fake;
    fake.api.on(generate, {400, R"({"error":{"code":400,"message":"API key not valid."}})"});
    auto failed = fake.run({"run", "-m", "google/gemini-2.5-flash:default", "hi"});
    EXPECT_EQ(failed.status, 1);
    EXPECT_NE(failed.err.find("Gemini API returned 400 Bad Request: API key not valid."),
              std::string::npos)
        << failed.err;
}

}  // namespace
