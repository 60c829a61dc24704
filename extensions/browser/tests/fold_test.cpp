/*
 * Feeds protocol events as JSON into Inner::apply and checks the state they leave behind, with no
 * browser running. attach comes first, because it creates the tab and ties it to a session; later
 * events find their tab through that session, while target and download events carry ids of their
 * own. Tabs, console entries, requests and downloads are then read straight from Inner. Several
 * events lack fields or hold values of the wrong type, and the tests pin down what the state
 * becomes then.
 */
#include <gtest/gtest.h>

#include <limits>

#include "extensions/browser/src/state.hpp"

namespace {

using namespace browser::state;
using browser::protocol::Event;
using nlohmann::json;

// Wraps the arguments in an Event. The session is left out for Target and Browser events, which
// belong to no single tab.
std::optional<Setup> apply(Inner& inner, std::string method, json params,
                           std::optional<std::string> session = {}) {
    return inner.apply(Event{std::move(method), std::move(session), std::move(params)});
}

// Sends the event that announces a new target and returns the setup apply asks for. A tab comes
// into being just for a "page".
std::optional<Setup> attach(Inner& inner, std::string target, std::string session,
                            std::string type = "page") {
    return apply(inner, "Target.attachedToTarget",
                 {{"sessionId", session},
                  {"targetInfo", {{"targetId", target}, {"type", type}, {"url", "about:blank"}}}});
}

std::vector<std::uint32_t> numbers(const Inner& inner) {
    std::vector<std::uint32_t> out;
    for (const auto& tab : inner.tabs)
        out.push_back(tab.number);
    return out;
}

TEST(TabEvents, TabsAreNumberedOnceAndTheCurrentOneMoves) {
    Inner inner;
    for (auto id : {"A", "B", "C"}) {
        // The first tab becomes the current one and stays so when B and C are added.
        auto setup = attach(inner, id, std::string("S") + id);
        ASSERT_TRUE(setup && std::holds_alternative<Setup::Page>(*setup));
    }
    EXPECT_EQ(numbers(inner), (std::vector<std::uint32_t>{1, 2, 3}));
    EXPECT_EQ(inner.current, 1u);

    // A second session for a known target still gets its setup, but adds no tab and leaves the old
    // session in place: tab 2 keeps "SB".
    auto again = attach(inner, "B", "S-new");
    ASSERT_TRUE(again);
    EXPECT_EQ(std::get<Setup::Page>(*again).session_id, "S-new");
    EXPECT_EQ(inner.tab(2)->session_id, "SB");

    // A target of another type gets the other kind of setup and no tab, so the count stays at
    // three.
    auto worker = attach(inner, "W", "SW", "service_worker");
    ASSERT_TRUE(worker);
    EXPECT_EQ(std::get<Setup::Other>(*worker).session_id, "SW");
    EXPECT_EQ(inner.tabs.size(), 3u);

    // With the current tab 1 gone, the last remaining tab takes over, so current jumps to 3 and
    // not to 2.
    apply(inner, "Target.targetDestroyed", {{"targetId", "A"}});
    EXPECT_EQ(inner.current, 3u);
    // A detach names the session instead of the target; it removes tab 3 and makes 2 current. A
    // crash merely marks its tab, which stays in the list until it is destroyed.
    apply(inner, "Target.detachedFromTarget", {{"sessionId", "SC"}});
    apply(inner, "Target.targetCrashed", {{"targetId", "B"}});
    EXPECT_TRUE(inner.tab(2)->crashed);
    EXPECT_EQ(inner.current, 2u);
    apply(inner, "Target.targetDestroyed", {{"targetId", "B"}});
    EXPECT_EQ(inner.current, std::nullopt);
    // Numbers are not used again: even with the list empty, the next tab is 4.
    attach(inner, "D", "SD");
    EXPECT_EQ(numbers(inner), (std::vector<std::uint32_t>{4}));
    EXPECT_EQ(inner.current, 4u);
}

TEST(TabEvents, ConsoleEntries) {
    Inner inner;
    attach(inner, "T", "S");
    // Arguments are joined with spaces, strings bare and other values as JSON. The protocol counts
    // lines from 0, so lineNumber 4 is shown as 5.
    apply(inner, "Runtime.consoleAPICalled",
          {{"type", "log"},
           {"args",
            {{{"type", "string"}, {"value", "a"}},
             {{"type", "number"}, {"value", 1}},
             {{"type", "object"}, {"value", {{"k", true}}}}}},
           {"stackTrace", {{"callFrames", {{{"url", "https://x/a.js"}, {"lineNumber", 4}}}}}}},
          "S");
    // "args" is no array here. The entry is still recorded, with empty text, and an assert counts
    // as an error.
    apply(inner, "Runtime.consoleAPICalled", {{"type", "assert"}, {"args", 5}}, "S");
    // Without a text the entry falls back to "Uncaught exception"; in the next event the
    // exception's description wins over the text "Uncaught".
    apply(inner, "Runtime.exceptionThrown", {{"exceptionDetails", {{"lineNumber", 1}}}}, "S");
    apply(inner, "Runtime.exceptionThrown",
          {{"exceptionDetails",
            {{"text", "Uncaught"}, {"exception", {{"description", "Error: boom"}}}}}},
          "S");
    apply(inner, "Log.entryAdded", {{"entry", {{"level", "verbose"}, {"text", "v"}}}}, "S");
    // Matches no tab and is dropped, so six events leave five entries. Sequence numbers start at
    // 1, which gives the last entry 5.
    apply(inner, "Runtime.consoleAPICalled", {{"type", "log"}}, "unknown session");
    const auto& entries = inner.tab(1)->entries;
    ASSERT_EQ(entries.size(), 5u);
    EXPECT_EQ(entries[0].text, R"(a 1 {"k":true})");
    EXPECT_EQ(entries[0].location, "https://x/a.js:5");
    EXPECT_EQ(entries[0].level, Level::Info);
    EXPECT_EQ(entries[1].level, Level::Error);
    EXPECT_EQ(entries[1].text, "");
    EXPECT_EQ(entries[2].text, "Uncaught exception");
    EXPECT_EQ(entries[3].text, "Error: boom");
    EXPECT_EQ(entries[4].level, Level::Debug);
    EXPECT_EQ(entries[4].sequence, 5u);
}

TEST(TabEvents, Requests) {
    Inner inner;
    attach(inner, "T", "S");
    // Sends a GET request; `extra` is merged on top and can add fields such as the type or a
    // redirect response.
    auto sent = [&](std::string id, std::string url, json extra = json::object()) {
        json params = {{"requestId", id}, {"request", {{"url", url}, {"method", "GET"}}}};
        params.update(extra);
        apply(inner, "Network.requestWillBeSent", params, "S");
    };
    // A data: URL involves no network. It leaves no entry and uses up no sequence number.
    sent("d", "data:text/plain,x");
    EXPECT_TRUE(inner.tab(1)->requests.empty());
    EXPECT_EQ(inner.sequence, 0u);

    sent("r", "http://a/1", {{"type", "Document"}});
    sent("r", "http://a/2", {{"type", "Document"}, {"redirectResponse", {{"status", 301}}}});
    sent("r", "http://a/3", {{"type", "Document"}, {"redirectResponse", {{"status", 302}}}});
    // Goes to the latest entry with this id, index 2. It is a Document for frame "T", the tab's
    // own target id, so it also sets the tab's document_status.
    apply(inner, "Network.responseReceived",
          {{"requestId", "r"},
           {"type", "Document"},
           {"frameId", "T"},
           {"response", {{"status", 200}, {"statusText", "OK"}, {"mimeType", "text/html"}}}},
          "S");
    apply(inner, "Network.loadingFinished", {{"requestId", "r"}, {"encodedDataLength", 12.9}}, "S");
    // Is listed like the others but never counted as in flight, so nothing has to end it before
    // the tab can look idle.
    sent("ws", "ws://a/socket", {{"type", "WebSocket"}});
    sent("f", "http://a/missing");
    sent("b", "http://a/blocked");
    apply(inner, "Network.loadingFailed", {{"requestId", "f"}, {"errorText", "net::ERR_FAILED"}},
          "S");
    // The blocked reason takes precedence over the error text, and a negative length becomes 0.
    apply(inner, "Network.loadingFailed",
          {{"requestId", "b"},
           {"errorText", "x"},
           {"blockedReason", "inspector"},
           {"encodedDataLength", -3}},
          "S");

    const Tab& tab = *inner.tab(1);
    // Three hops of "r", then "ws", "f" and "b". The data: URL is not among them.
    ASSERT_EQ(tab.requests.size(), 6u);
    EXPECT_EQ(tab.requests[0].status, 301);
    EXPECT_EQ(tab.requests[1].status, 302);
    EXPECT_TRUE(tab.requests[0].finished && tab.requests[1].finished);
    EXPECT_EQ(tab.requests[0].size, std::nullopt) << "a redirect sets no size";
    EXPECT_EQ(tab.requests[2].status, 200);
    EXPECT_EQ(tab.requests[2].size, 12u);
    EXPECT_EQ(tab.document_status, 200);
    EXPECT_EQ(tab.requests[4].error, "net::ERR_FAILED");
    EXPECT_EQ(tab.requests[5].error, "blocked: inspector");
    EXPECT_EQ(tab.requests[5].size, 0u);
    EXPECT_TRUE(tab.inflight.empty()) << "the WebSocket never entered it";
    EXPECT_EQ(tab.requests.back().sequence, 6u);
}

TEST(TabEvents, NavigationsLifecycleAndWorlds) {
    Inner inner;
    attach(inner, "T", "S");
    // The reference stays valid because no tab is added or removed for the rest of this test.
    Tab& tab = *inner.tab(1);
    apply(inner, "Page.frameStartedLoading", {{"frameId", "T"}}, "S");
    EXPECT_TRUE(tab.loading);
    apply(inner, "Page.frameNavigated",
          {{"frame", {{"id", "T"}, {"url", "http://a/"}, {"loaderId", "L1"}}}}, "S");
    // A frame with a parent changes neither the tab's address nor its count of navigations.
    apply(inner, "Page.frameNavigated",
          {{"frame", {{"id", "F"}, {"parentId", "T"}, {"url", "http://child/"}}}}, "S");
    EXPECT_EQ(tab.url, "http://a/");
    EXPECT_EQ(tab.navigations, 1u);
    apply(inner, "Page.lifecycleEvent", {{"frameId", "T"}, {"loaderId", "L1"}, {"name", "init"}},
          "S");
    apply(inner, "Page.lifecycleEvent",
          {{"frameId", "T"}, {"loaderId", "L1"}, {"name", "DOMContentLoaded"}}, "S");
    EXPECT_EQ(tab.lifecycle, (std::set<std::string>{"DOMContentLoaded", "init"}));
    // Lifecycle names gather for one loader. An event from another loader means a new document, so
    // the set starts over with "load" alone.
    apply(inner, "Page.lifecycleEvent", {{"frameId", "T"}, {"loaderId", "L2"}, {"name", "load"}},
          "S");
    EXPECT_EQ(tab.lifecycle, (std::set<std::string>{"load"}));
    EXPECT_EQ(tab.loader_id, "L2");
    apply(inner, "Page.lifecycleEvent", {{"frameId", "T"}, {"name", "x"}}, "S");
    EXPECT_EQ(tab.loader_id, std::nullopt) << "an absent loader differs from a present one";

    // Builds the description of a JavaScript context that belongs to the tab's main frame.
    auto context = [](json id, std::string name) {
        return json{{"context", {{"id", id}, {"name", name}, {"auxData", {{"frameId", "T"}}}}}};
    };
    apply(inner, "Runtime.executionContextCreated", context(7, "other"), "S");
    EXPECT_EQ(tab.world, std::nullopt);
    // The name decides which context is adopted, and the first one with it is kept: 9 does not
    // replace 8, and destroying 9 changes nothing. Destroying 8 clears the world.
    apply(inner, "Runtime.executionContextCreated", context(8, "korvel-browser"), "S");
    apply(inner, "Runtime.executionContextCreated", context(9, "korvel-browser"), "S");
    EXPECT_EQ(tab.world, 8);
    apply(inner, "Runtime.executionContextDestroyed", {{"executionContextId", 9}}, "S");
    EXPECT_EQ(tab.world, 8);
    apply(inner, "Runtime.executionContextDestroyed", {{"executionContextId", 8}}, "S");
    EXPECT_EQ(tab.world, std::nullopt);

    // A move within the document, here to a fragment, updates the address without counting as a
    // navigation.
    apply(inner, "Page.navigatedWithinDocument", {{"frameId", "T"}, {"url", "http://a/#x"}}, "S");
    EXPECT_EQ(tab.url, "http://a/#x");
    EXPECT_EQ(tab.navigations, 1u);
    // A dialog without a type is taken as an "alert".
    apply(inner, "Page.javascriptDialogOpening", {{"message", "hi"}}, "S");
    ASSERT_TRUE(tab.dialog);
    EXPECT_EQ(tab.dialog->type, "alert");
    apply(inner, "Page.javascriptDialogClosed", json(), "S");
    EXPECT_FALSE(tab.dialog);

    apply(inner, "Target.targetInfoChanged",
          {{"targetInfo", {{"targetId", "T"}, {"url", "http://b/"}, {"title", "B"}}}});
    EXPECT_EQ(tab.url, "http://b/");
    EXPECT_EQ(tab.title, "B");
    // Missing fields are stored as empty strings; the previous address and title are not kept.
    apply(inner, "Target.targetInfoChanged", {{"targetInfo", {{"targetId", "T"}}}});
    EXPECT_EQ(tab.url, "");
    EXPECT_EQ(tab.title, "");
    // The event has no data, yet a drag is recorded whose JSON is null. That keeps "a drag without
    // data" apart from "no drag".
    apply(inner, "Input.dragIntercepted", json::object(), "S");
    ASSERT_TRUE(tab.drag);
    EXPECT_TRUE(tab.drag->is_null());
    // Unlike Target.targetCrashed, this event finds its tab by the session and not by a target id.
    apply(inner, "Inspector.targetCrashed", json(), "S");
    EXPECT_TRUE(tab.crashed);
}

TEST(TabEvents, DownloadsTakeAnyNumberOfBytes) {
    Inner inner;
    apply(inner, "Browser.downloadWillBegin", {{"guid", "g"}, {"url", "http://a/f"}});
    // Later progress is matched by guid, so a download without one is not recorded.
    apply(inner, "Browser.downloadWillBegin", {{"url", "no guid"}});
    ASSERT_EQ(inner.downloads.size(), 1u);
    EXPECT_EQ(inner.downloads[0].suggested_name, "download");
    struct Case {
        json bytes;
        std::uint64_t received;
    };
    // Fractions are cut toward zero, negative numbers become 0, and 1e30 is held at the largest
    // 64-bit value. A string or null counts as 0, and since these follow that maximum, they also
    // show that the old count is overwritten.
    for (const auto& [bytes, received] :
         {Case{12, 12}, Case{12.7, 12}, Case{-5, 0}, Case{-0.5, 0},
          Case{1e30, std::numeric_limits<std::uint64_t>::max()}, Case{"7", 0}, Case{json(), 0}}) {
        apply(inner, "Browser.downloadProgress", {{"guid", "g"}, {"receivedBytes", bytes}});
        EXPECT_EQ(inner.downloads[0].received, received) << bytes.dump();
    }
    EXPECT_FALSE(inner.downloads[0].finished());
    // The state alone finishes a download; no byte count is needed.
    apply(inner, "Browser.downloadProgress", {{"guid", "g"}, {"state", "completed"}});
    EXPECT_TRUE(inner.downloads[0].finished());
}

// A navigation to a file ends its request as aborted, then the download begins.
TEST(TabEvents, ARequestThatBecameADownloadDidNotFail) {
    Inner inner;
    attach(inner, "T", "S");
    attach(inner, "U", "SU");
    // Plays the three events of a navigation that turns into a download: the request, a response
    // with status 200, then the abort.
    auto aborted = [&](std::string id, std::string url, std::string session) {
        apply(inner, "Network.requestWillBeSent",
              {{"requestId", id}, {"type", "Document"}, {"request", {{"url", url}}}}, session);
        apply(inner, "Network.responseReceived",
              {{"requestId", id}, {"type", "Document"}, {"response", {{"status", 200}}}}, session);
        apply(inner, "Network.loadingFailed",
              {{"requestId", id}, {"errorText", "net::ERR_ABORTED"}, {"canceled", true}}, session);
    };
    aborted("old", "http://a/file", "S");
    aborted("stopped", "http://a/stopped", "S");
    aborted("new", "http://a/file", "SU");
    // The URL fits both "old" and "new", but the frame is that of the second tab, whose request
    // also came last. That one alone loses its error.
    apply(inner, "Browser.downloadWillBegin",
          {{"guid", "g"}, {"url", "http://a/file"}, {"frameId", "U"}});

    EXPECT_EQ(inner.tab(2)->requests[0].error, std::nullopt);
    // Clearing the error leaves the status of the response in place.
    EXPECT_EQ(inner.tab(2)->requests[0].status, 200);
    EXPECT_EQ(inner.tab(1)->requests[0].error, "net::ERR_ABORTED") << "an earlier one stays";
    EXPECT_EQ(inner.tab(1)->requests[1].error, "net::ERR_ABORTED") << "no download of it";
}

}  // namespace
