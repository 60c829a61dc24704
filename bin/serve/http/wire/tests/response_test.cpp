/*
 * Checks the JSON text written for session summaries, pages, errors, client states and whole
 * sessions, and the range of millisecond counts that become time points. Comparing dumped strings
 * makes a renamed key, a changed key order, or a null turned into a missing key fail here.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "bin/serve/http/wire/response.hpp"
#include "bin/serve/http/wire/time.hpp"

namespace {

namespace wire = korvel::serve::http::wire;
namespace response = wire::response;

core::Time at(std::int64_t milliseconds) {
    return core::Time(std::chrono::milliseconds(milliseconds));
}

TEST(WireResponse, SummariesAndPagesWriteAbsentTextsAsNull) {
    core::store::SessionInfo bare{"s1", at(5), {}, {}};
    EXPECT_EQ(response::session_info(bare).dump(),
              R"({"created_at":5,"directory":null,"id":"s1","title":null})");
    // The path ends in the byte 0xff, which is not valid UTF-8. The expected text has U+FFFD (ef
    // bf bd) in its place, so such a directory still gives valid JSON.
    core::store::SessionInfo named{"s2", at(6), "t", std::filesystem::path("/a/\xff")};
    EXPECT_EQ(response::session_info(named)["directory"], "/a/\xef\xbf\xbd");

    EXPECT_EQ(response::page({}).dump(), R"({"items":[],"next":null})");
    EXPECT_EQ(response::page({{bare}, "tok"})["next"], "tok");
    EXPECT_EQ(response::error({core::transport::TransportError::Kind::Conflict, "busy"}).dump(),
              R"({"error":"conflict","message":"busy"})");
    EXPECT_EQ(response::accepted(true).dump(), R"({"status":"queued"})");
    EXPECT_EQ(response::accepted(false).dump(), R"({"status":"started"})");
}

TEST(WireResponse, AStateWritesEveryMemberInNameOrder) {
    core::client::State idle{.mode = "build"};
    EXPECT_EQ(response::state(idle).dump(),
              R"({"activity":null,"attachments":[],"mode":"build","model":null,"prompt":"",)"
              R"("queue":[],"variant":null})");

    core::client::State busy = idle;
    // The account is empty and `fast` is false, and neither key appears in the expected text; both
    // appear once they are set below.
    busy.model = core::store::settings::SelectedModel{"p", {}, "n", "v", false};
    busy.queued = {"next"};
    busy.variant = "high";
    // Two bytes leave the last base64 group one short, hence the single padding sign in "aGk=".
    busy.attachments = {{"image/png", {'h', 'i'}}};
    busy.activity = core::client::Activity{"thinking", at(7), true, {}};
    EXPECT_EQ(response::state(busy).dump(),
              R"({"activity":{"interrupted":true,"started_at":7,"step":"thinking","view":null},)"
              R"("attachments":[{"data":"aGk=","media_type":"image/png"}],"mode":"build",)"
              R"("model":{"name":"n","provider":"p","variant":"v"},"prompt":"",)"
              R"("queue":["next"],"variant":"high"})");
    busy.model->fast = true;
    busy.model->account = "work";
    EXPECT_EQ(response::state(busy)["model"].dump(),
              R"({"account":"work","fast":true,"name":"n","provider":"p","variant":"v"})");
}

TEST(WireResponse, ASessionNumbersItsEventsFromZero) {
    core::session::Event::Prompt prompt;
    prompt.provider = "p";
    prompt.model = {"m", "v"};
    prompt.text = "hi";
    // Both events carry the same prompt, so only index and time tell them apart: the second must
    // have index 1 and time 2.
    core::session::Session session{"s", {{at(1), prompt}, {at(2), prompt}}, at(9)};
    auto document = response::session(session, core::client::State{.mode = "build"});
    EXPECT_EQ(document["created_at"], 9);
    ASSERT_EQ(document["events"].size(), 2u);
    EXPECT_EQ(document["events"][1].dump(),
              R"({"index":1,"model":{"name":"m","variant":"v"},"provider":"p","text":"hi",)"
              R"("time":2,"type":"prompt"})");
    EXPECT_EQ(document["state"]["mode"], "build");
}

TEST(WireTime, MillisecondsBeyondTheTimeTypeHaveNoTimePoint) {
    EXPECT_EQ(wire::time(1500), at(1500));
    EXPECT_EQ(wire::milliseconds(at(1500)), 1500u);
    // Cast to a signed count without a range check, this value would become -1 and pass for a time
    // just before the epoch.
    EXPECT_FALSE(wire::time(std::numeric_limits<std::uint64_t>::max()));
    // The two neighbours of the limit with nanosecond ticks: 9223372036854775807 ns holds
    // 9223372036854 whole milliseconds, and one more does not fit.
    EXPECT_FALSE(wire::time(9'223'372'036'855));
    EXPECT_TRUE(wire::time(9'223'372'036'854));
}

}  // namespace
