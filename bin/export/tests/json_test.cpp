#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include <nlohmann/json.hpp>

#include "bin/export/json.hpp"
#include "bin/export/render.hpp"
#include "bin/export/tests/events.hpp"

namespace {

using namespace events;
namespace json = korvel::export_::json;

TEST(JsonExport, AnEventIsItsStoredFormWithIndexAndTimeAndEveryKeySorted) {
    core::session::Event::Prompt prompt;
    prompt.provider = "anthropic";
    prompt.model = {"m", "v"};
    prompt.model.fast_mode = true;
    prompt.text = "hi";
    core::Time time{std::chrono::milliseconds(1'700'000'000'123) + std::chrono::microseconds(999)};
    EXPECT_EQ(json::line(3, time, prompt),
              R"({"index":3,"model":{"fast_mode":true,"name":"m","variant":"v"},)"
              R"("provider":"anthropic","text":"hi","time":1700000000123,"type":"prompt"})");
    EXPECT_EQ(json::milliseconds(core::Time{std::chrono::seconds(-5)}), 0u);
    EXPECT_EQ(json::line(0, core::Time{std::chrono::seconds(-5)}, Event::Interrupt{}),
              R"({"index":0,"time":0,"type":"interrupt"})");
}

TEST(JsonExport, TheDocumentNumbersEveryEventAndNeverThrowsOnBrokenText) {
    EXPECT_EQ(json::render(session_of({}, "s1")),
              "{\n  \"createdAt\": 0,\n  \"events\": [],\n  \"id\": \"s1\"\n}\n");

    auto session = session_of({prompt("a\xff"), answer("x"), Event::Rollback{1}, answer("y")});
    session.created = core::Time{std::chrono::milliseconds(42)};
    auto text = korvel::export_::render(session, korvel::export_::Format::Json);
    ASSERT_TRUE(text.ends_with("}\n"));
    auto document = nlohmann::json::parse(text);
    EXPECT_EQ(document["createdAt"], 42);
    ASSERT_EQ(document["events"].size(), 4u);
    for (std::size_t i = 0; i < 4; ++i)
        EXPECT_EQ(document["events"][i]["index"], i);
    EXPECT_EQ(document["events"][0]["text"], "a\uFFFD");
    EXPECT_EQ(document["events"][2]["type"], "rollback");
    EXPECT_EQ(document.dump(2) + "\n", text);  // pretty-printed, keys sorted
    EXPECT_FALSE(document.contains("unreadable"));

    // Stored events that could not be read are named, a reason that is not UTF-8 included.
    session.unreadable = {{5, "expected value\xff"}};
    document =
        nlohmann::json::parse(korvel::export_::render(session, korvel::export_::Format::Json));
    EXPECT_EQ(document["unreadable"],
              nlohmann::json::parse(R"([{"reason":"expected value\uFFFD","storedPosition":5}])"));
}

}  // namespace
