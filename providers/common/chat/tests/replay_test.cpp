// Requests built on what a session's last request kept, under the turn rule of each service.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "providers/common/chat/body.hpp"
#include "providers/common/chat/tests/support.hpp"
#include "providers/common/tests/growing.hpp"
#include "providers/deepseek/policy.hpp"
#include "providers/kimi/policy.hpp"
#include "providers/openrouter/tests/describe.hpp"
#include "providers/xai/policy.hpp"

namespace {

using fake::joined;
using fake::recorded;

using namespace chat_fake;
using core::session::StopReason;
using Error = core::provider::ModelProviderError;
namespace chat = provider_common::chat;

const core::extension::tool::ToolInfo fs_read{
    "fs_read", "Read a file",
    nlohmann::json::parse(R"({"type":"object","properties":{"path":{"type":"string"}}})")};

// Path and body go into one string, so a comparison covers where the request goes as well as what
// it says. With null `replays` there is nothing kept to build on. A failed build becomes text too,
// so two builds that fail must also agree on the error.
std::string request_of(const chat::Policy& policy, chat::Replays* replays,
                       const core::session::Session& session) {
    auto built = chat::body(policy, {"m", "default"}, session, "Be brief.", {fs_read}, replays);
    if (!built) return "error: " + fake::describe(built.error());
    return built->path + " " + built->text;
}

// As a session grows, each request built on what the last one kept is the request built anew,
// byte for byte, whatever the events in between undo, shorten, join or leave unanswered.
TEST(ChatReplay, RequestsBuiltOnKeptMessagesAreTheWholeBuild) {
    struct Case {
        std::string name;
        std::vector<Event> events;
        // Set for the case that runs under a lowered request limit.
        bool shortened = false;
    };
    // Takes the id of the policy under test, so that the answers count as that service's own,
    // except where a case names another provider on purpose.
    auto cases = [](std::string provider) {
        // Makes seven events, from the invocation to the tool's result. The result is `read` times
        // x followed by the id, so step("a", 900) returns 901 characters and the results of
        // different steps can be told apart.
        auto step = [provider](std::string id, std::size_t read = 1) {
            return std::vector<Event>{invocation(provider),
                                      thinking("plan"),
                                      text("reading"),
                                      call(id, "fs_read"),
                                      arguments(id, R"({"path":"a.txt"})"),
                                      completed(),
                                      result(id, std::string(read, 'x') + id)};
        };
        auto answer = [provider](std::string said) {
            return std::vector<Event>{invocation(provider), text(said), completed()};
        };
        return std::vector<Case>{
            {"steps of a tool loop",
             joined({{prompt("go")}, step("a"), step("b"), step("c"), answer("done")})},
            {"answers joined before a prompt",
             joined({{prompt("go")}, answer("one"), answer("two"), {prompt("on")}, step("a")})},
            {"another provider's thinking",
             joined({{prompt("go")},
                     {invocation("other"), thinking("theirs"), text("t"), completed()},
                     {prompt("on")},
                     step("a")})},
            {"an interrupted answer",
             joined({{prompt("go")},
                     step("a"),
                     {invocation(provider), text("half"), call("b", "fs_read"), Event::Interrupt{},
                      result("b", "late")},
                     {prompt("again")},
                     step("c")})},
            {"a compaction", joined({{prompt("go")},
                                     step("a"),
                                     step("b"),
                                     {Event::Compaction{provider, "m", "default", "we read", {}}},
                                     {prompt("on")},
                                     step("c")})},
            {"a rollback", joined({{prompt("go")},
                                   step("a"),
                                   step("b"),
                                   {Event::Rollback{7}},
                                   {prompt("other")},
                                   step("c")})},
            {"an answer cut at the token limit",
             joined({{prompt("go")},
                     step("a"),
                     {invocation(provider), text("long"),
                      completed(Error::Response{"cut off"},
                                StopReason::of(StopReason::Kind::MaxTokens))},
                     {prompt("on")},
                     step("b")})},
            {"a call left unanswered", joined({{prompt("go")},
                                               step("a"),
                                               {invocation(provider), call("b", "fs_read"),
                                                arguments("b", "{}"), completed()},
                                               {prompt("on")},
                                               step("c")})},
            {"a history shortened to fit",
             joined(
                 {{prompt("go")}, step("a", 900), step("b", 900), step("c", 900), step("d", 900)}),
             true},
        };
    };
    for (const chat::Policy* base : {&xai::policy(), &deepseek::policy(), &kimi::policy()}) {
        SCOPED_TRACE(base->name);
        for (const auto& c : cases(std::string(base->id))) {
            SCOPED_TRACE(c.name);
            // A copy, because one case changes the limit and the policy behind `base` also serves
            // the other cases.
            chat::Policy policy = *base;
            if (c.shortened) {
                // The limit becomes 65536 + 2800 = 68336.
                policy.request_limit = (64 << 10) + 2800;
                auto whole = recorded(c.events, c.events.size());
                // Checks the case itself: if the lowered limit left the request of the whole
                // session unchanged, the comparisons below would pass without any shortening
                // having taken place.
                ASSERT_NE(request_of(policy, nullptr, whole), request_of(*base, nullptr, whole));
            }
            // The first request of each comparison may draw on what earlier ones left in
            // `replays`, the second has nothing to draw on. A kept message that has gone stale
            // therefore shows up as a difference at the event that made it so.
            fake::each_request<chat::Replays>(
                c.events, [&](auto& replays, const core::session::Session& session, std::size_t) {
                    EXPECT_EQ(request_of(policy, &replays, session),
                              request_of(policy, nullptr, session));
                });
        }
    }

    // What is kept is used, and only for the session it was made of.
    chat::Replays replays;
    // Five events a step, so the loop below has 1 + 3 * 5 = 16 events.
    auto step = [](std::string id) {
        return std::vector<Event>{invocation("xai"), call(id, "fs_read"),
                                  arguments(id, R"({"path":"a.txt"})"), completed(),
                                  result(id, "x" + id)};
    };
    auto loop = joined({{prompt("go")}, step("a"), step("b"), step("c")});
    // The same `replays` goes through all 16 prefixes of the session, so what is kept builds up
    // from request to request. The texts are dropped, since only the state left behind matters
    // here.
    for (std::size_t count = 1; count <= loop.size(); ++count)
        (void)request_of(xai::policy(), &replays, recorded(loop, count));
    auto kept = replays.find("s1");
    ASSERT_TRUE(kept);
    // The comparisons above would also hold if nothing were ever kept; this shows that a long tool
    // loop does leave marks behind.
    EXPECT_GT(kept->marks.size(), 10u);
    // As long as the first session, 16 events, but with different contents, so the number of
    // events cannot tell the two apart.
    auto other = joined({{prompt("stop")}, step("x"), step("y"), step("z")});
    // The first session has the same id as the kept one, the second has an id of its own. Neither
    // may pick up messages of the tool loop.
    for (auto session : {recorded(other, other.size()), recorded(other, other.size(), "s2")}) {
        // Moves the time of the first event, so that the session under the old id also starts at
        // another moment than the one that was kept.
        session.events.front().first += std::chrono::hours(1);  // recorded anew
        EXPECT_EQ(request_of(xai::policy(), &replays, session),
                  request_of(xai::policy(), nullptr, session));
    }
}

}  // namespace
