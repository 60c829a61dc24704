#include <gtest/gtest.h>

#include <expected>
#include <future>
#include <thread>

#include "extensions/browser/src/state.hpp"

namespace {

using namespace std::chrono_literals;
using namespace browser::state;
using nlohmann::json;

TEST(TabState, EntriesAreCutAt2000CharactersAndCappedAt1000) {
    Tab tab;
    std::string exact, longer;
    for (int i = 0; i < 2000; ++i)
        exact += "\xC3\xA9";  // two bytes, one character
    longer = exact + "x";
    log(tab, 1, Level::Info, exact, std::nullopt);
    log(tab, 2, Level::Info, longer, "a.js:1");
    EXPECT_EQ(tab.entries[0].text, exact);
    EXPECT_EQ(tab.entries[1].text, exact + "\u2026");
    for (std::uint64_t i = 3; i <= 1001; ++i)
        log(tab, i, Level::Debug, "x", std::nullopt);
    ASSERT_EQ(tab.entries.size(), 1000u);
    EXPECT_EQ(tab.entries.front().sequence, 2u);
    EXPECT_EQ(tab.entries.back().sequence, 1001u);

    for (std::uint64_t i = 1; i <= 1001; ++i) {
        Request request;
        request.sequence = i;
        push(tab, request);
    }
    ASSERT_EQ(tab.requests.size(), 1000u);
    EXPECT_EQ(tab.requests.front().sequence, 2u);
}

TEST(TabState, RemoteObjectsAndLocations) {
    struct Case {
        json object;
        std::string text;
    };
    for (const auto& [object, text] : {
             Case{{{"type", "string"}, {"value", "a b"}}, "a b"},
             Case{{{"type", "number"}, {"value", 42}}, "42"},
             Case{{{"type", "object"}, {"value", {{"b", 1}, {"a", "x"}}}}, R"({"a":"x","b":1})"},
             Case{{{"type", "object"}, {"value", nullptr}}, "null"},
             Case{{{"type", "number"}, {"unserializableValue", "NaN"}, {"description", "NaN"}},
                  "NaN"},
             Case{{{"type", "function"}, {"description", "function f() {}"}}, "function f() {}"},
             Case{{{"type", "undefined"}}, "undefined"},
             Case{json::object(), ""},
         })
        EXPECT_EQ(describe(object), text) << object.dump();

    EXPECT_EQ(location("https://x/a.js", 0), "https://x/a.js:1");
    EXPECT_EQ(location("https://x/a.js", json()), "https://x/a.js");
    EXPECT_EQ(location("https://x/a.js", -1), "https://x/a.js");
    EXPECT_EQ(location("https://x/a.js", 2.5), "https://x/a.js");
    EXPECT_EQ(location("", 3), std::nullopt);
    EXPECT_EQ(location(7, 3), std::nullopt);
}

TEST(TabState, JsonFormsOfEntriesAndRequests) {
    std::vector<Entry> entries{{"hello \"x\"", "a.js:3", 1, Level::Warning},
                               {"plain", std::nullopt, 2, Level::Debug}};
    EXPECT_EQ(render(entries), R"([{"level":"warning","text":"hello \"x\"","source":"a.js:3"},)"
                               R"({"level":"debug","text":"plain"}])");

    Request failed{.id = "1",
                   .url = "https://x/",
                   .status = 200,
                   .error = "net::ERR_ABORTED",
                   .finished = true};
    Request pending{.id = "2", .method = "POST", .url = "https://y/", .resource_type = "XHR"};
    Request done{.id = "3", .url = std::string(400, 'u'), .size = 12, .finished = true};
    Request ok{.id = "4", .url = "https://z/", .status = 404, .size = 0, .finished = true};
    std::vector<Request> requests{failed, pending, done, ok};
    EXPECT_EQ(
        render(requests),
        R"([{"id":"1","method":"GET","url":"https://x/","type":"Other","error":"net::ERR_ABORTED"},)"
        R"({"id":"2","method":"POST","url":"https://y/","type":"XHR","pending":true},)"
        R"({"id":"3","method":"GET","url":")" +
            std::string(299, 'u') + "\u2026" +
            R"(","type":"Other","size":12},)"
            R"({"id":"4","method":"GET","url":"https://z/","type":"Other","status":404,"size":0}])");
}

TEST(TabState, WaitRunsTheCheckEvenPastItsDeadline) {
    State state;
    auto past = Clock::now() - 1s;
    EXPECT_TRUE(state.wait(
        past, [](Inner&) { return std::optional(true); }, false));
    EXPECT_FALSE(state.wait(
        past, [](Inner&) { return std::optional<bool>(); }, false));
}

// Taking a tab for a call, as the page handle does it.
std::expected<std::string, std::string> acquire(State& state, std::uint32_t number,
                                                Clock::duration limit) {
    using Outcome = std::expected<std::string, std::string>;
    return state.wait(
        Clock::now() + limit,
        [&](Inner& inner) -> std::optional<Outcome> {
            Tab* tab = inner.tab(number);
            if (!tab) return Outcome(std::unexpected(std::string("no such tab")));
            if (tab->busy) return std::nullopt;
            tab->busy = true;
            return Outcome(tab->session_id);
        },
        Outcome(std::unexpected(std::string("busy"))));
}

TEST(TabState, ABusyTabIsTakenOnceReleased) {
    State state;
    {
        auto inner = state.lock();
        inner->tabs.push_back(Tab{.number = 1, .session_id = "S"});
    }
    EXPECT_EQ(acquire(state, 1, 1s), "S");
    EXPECT_EQ(acquire(state, 1, 50ms), std::unexpected(std::string("busy")));
    auto start = Clock::now();
    EXPECT_EQ(acquire(state, 2, 10s), std::unexpected(std::string("no such tab")));
    EXPECT_LT(Clock::now() - start, 5s) << "an unknown tab fails at once";

    auto second = std::async(std::launch::async, [&] { return acquire(state, 1, 30s); });
    std::this_thread::sleep_for(50ms);
    {
        auto inner = state.lock();
        inner->tab(1)->busy = false;
    }
    state.notify();
    EXPECT_EQ(second.get(), "S");
}

}  // namespace
