/*
 * Tests the set-up of attached targets and the launch of a whole browser against scripted DevTools
 * peers, so no real Chromium is needed. `SetUpThread` runs the set-up code on a real `Connection`,
 * with the test itself reading each command and writing each answer. `Endpoint` answers on a
 * thread of its own behind a `FakeBrowser` and notes the commands for later checks. Ids count up
 * over the whole connection, so the literal ids expected here also fix the order in which targets
 * are handled.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>
#include <future>
#include <mutex>
#include <thread>

#include "extensions/browser/src/browser.hpp"
#include "extensions/browser/tests/devtools_peer.hpp"
#include "extensions/browser/tests/fake_browser.hpp"

namespace {

using browser::browser::Control;
using browser::protocol::Connection;
using browser::testing::FakeBrowser;
using browser::testing::Peer;
using nlohmann::json;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::string attached(std::string_view session, std::string_view target, std::string_view type) {
    return json{{"method", "Target.attachedToTarget"},
                {"params",
                 {{"sessionId", session},
                  {"targetInfo", {{"targetId", target}, {"type", type}}},
                  {"waitingForDebugger", true}}}}
        .dump();
}

// The exact text of the commands a page gets, with ids counting up from `first_id`: 3 gives 3 to
// 9. Resuming comes last, so the page does not run before its events are switched on.
std::vector<std::string> page_commands(std::string_view session, int first_id) {
    std::vector<std::string> frames;
    for (std::string_view command : {
             R"("method":"Page.enable","params":{})",
             R"("method":"Page.setLifecycleEventsEnabled","params":{"enabled":true})",
             R"("method":"Runtime.enable","params":{})",
             R"("method":"Network.enable","params":{})",
             R"("method":"Log.enable","params":{})",
             R"("method":"Emulation.setFocusEmulationEnabled","params":{"enabled":true})",
             R"("method":"Runtime.runIfWaitingForDebugger","params":{})",
         })
        frames.push_back("{\"id\":" + std::to_string(first_id++) + "," + std::string(command) +
                         ",\"sessionId\":\"" + std::string(session) + "\"}");
    return frames;
}

// Turns both outcomes into text, so that one comparison shows the actual error. A success reads
// "no failure", which matches none of the messages expected here.
template <class T>
std::string failure(const std::expected<T, std::string>& result) {
    return result ? "no failure" : result.error();
}

// A connection to a peer with the set-up thread running on it; dropping it ends the thread.
class SetUpThread {
  public:
    SetUpThread() {
        auto [setup, requests] = core::channel<browser::state::Setup>();
        auto pipes = browser::testing::piped();
        peer.emplace(std::move(*pipes.peer));
        // `value` throws if the connection cannot be opened, before the thread is started.
        connection =
            Connection::open(std::move(*pipes.commands), std::move(*pipes.messages), setup, state)
                .value();
        // The thread gets only a weak pointer to the connection. With a shared one it would keep
        // alive the very object whose end it waits for. `mutable` allows the captures to be moved
        // out.
        thread_ = std::thread([weak = std::weak_ptr(connection), state = state,
                               requests = std::move(requests)]() mutable {
            browser::browser::set_up(std::move(weak), std::move(state), std::move(requests));
        });
    }
    ~SetUpThread() {
        // Must come before the join, since the thread runs until the connection is dropped. A test
        // that kept its own shared pointer would block here.
        connection.reset();
        thread_.join();
    }

    // Returns false when the time runs out, also if no tab has this session. The check runs inside
    // the state's `wait`, so it sees the tabs as one event left them.
    bool ready(std::string_view session, Clock::duration within) {
        return state->wait(
            Clock::now() + within,
            [&](browser::state::Inner& inner) -> std::optional<bool> {
                for (const auto& tab : inner.tabs)
                    if (tab.session_id == session && tab.ready) return true;
                return std::nullopt;
            },
            false);
    }

    std::optional<Peer> peer;
    std::shared_ptr<browser::state::State> state = std::make_shared<browser::state::State>();
    std::shared_ptr<Connection> connection;

  private:
    std::thread thread_;
};

TEST(SetUpThread, ResumesAndDetachesOtherTargetsAndMarksAPageReadyWhateverItsAnswer) {
    SetUpThread setup;
    // The worker comes first and takes ids 1 and 2, which is why the page's commands start at 3.
    setup.peer->write(attached("W", "U", "service_worker"));
    setup.peer->write(attached("S", "T", "page"));
    EXPECT_EQ(setup.peer->read_message(),
              R"({"id":1,"method":"Runtime.runIfWaitingForDebugger","params":{},"sessionId":"W"})");
    EXPECT_EQ(setup.peer->read_message(),
              R"({"id":2,"method":"Target.detachFromTarget","params":{"sessionId":"W"}})");
    for (const auto& expected : page_commands("S", 3))
        EXPECT_EQ(setup.peer->read_message(), expected);
    // All seven commands have gone out, but none has been answered yet.
    EXPECT_FALSE(setup.ready("S", 50ms));
    // Only the last command counts, and a failure marks the page ready all the same.
    setup.peer->write(R"({"id":9,"error":{"message":"no"}})");
    EXPECT_TRUE(setup.ready("S", 10s));
    auto inner = setup.state->lock();
    ASSERT_EQ(inner->tabs.size(), 1u);
    // The worker attached earlier but used up no tab number.
    EXPECT_EQ(inner->tabs[0].number, 1u);
}

TEST(SetUpThread, MarksAnUnansweredPageReadyAfter30SecondsAndOnlyThenTurnsToTheNextTarget) {
    SetUpThread setup;
    setup.peer->write(attached("S", "T", "page"));
    // Queued behind the page: its first command may come only after the page's wait has ended.
    setup.peer->write(attached("W", "U", "worker"));
    for (const auto& expected : page_commands("S", 1))
        EXPECT_EQ(setup.peer->read_message(), expected);
    auto sent = Clock::now();
    EXPECT_TRUE(setup.ready("S", 60s));
    // The clock was read after the commands had arrived, so slightly into the 30 s wait; the bound
    // leaves a second for that.
    EXPECT_GE(Clock::now() - sent, 29s);
    EXPECT_EQ(setup.peer->read_message(),
              R"({"id":8,"method":"Runtime.runIfWaitingForDebugger","params":{},"sessionId":"W"})");
}

// What a scripted endpoint answers to one Target.createTarget.
struct Created {
    std::string result;   // the reply's result
    bool attach = false;  // whether the page then attaches (as T<n>, session S<n>)
    bool close = false;   // whether the endpoint then closes the connection
};

// The DevTools side of a fake browser, which relays its pipe to it. It answers every command with
// an empty result (Browser.getVersion with a product), attaches a first page when auto-attachment
// is switched on if `first_page`, answers Target.createTarget from `created` in turn, and on
// Browser.close makes the fake browser quit.
class Endpoint {
  public:
    // The thread starts in the body, after every member has been initialised, because `serve` uses
    // them at once.
    Endpoint(bool first_page, std::deque<Created> created, std::string refused = "")
        : first_page_(first_page), created_(std::move(created)), refused_(std::move(refused)) {
        thread_ = std::thread([this] {
            try {
                // Ends by returning or, when the client goes away, by an exception, which must not
                // leave the thread: that would end the whole program.
                serve();
            } catch (const std::exception&) {
                // the client has gone
            }
        });
    }
    // Sends no signal of its own. The thread ends on Browser.close, on a scripted close or when
    // the client has gone. The tests declare the endpoint first, so it is destroyed after the fake
    // browser and the running one.
    ~Endpoint() { thread_.join(); }

    // The fake browser's body: relays its pipe until told to quit.
    std::string browser() const { return relay_.body(); }
    // Each command received: its method and its parameters.
    std::vector<std::string> commands() {
        // Returns a copy made under the lock, as `serve` may be adding commands at the same time.
        std::lock_guard lock(mutex_);
        return commands_;
    }

  private:
    void serve() {
        auto peer = relay_.accept();
        int pages = 0;
        for (;;) {
            auto command = json::parse(peer.read_message());
            auto method = command["method"].get<std::string>();
            {
                // Noted before the answer is written, so a command whose reply the client has seen
                // is sure to be in the list.
                std::lock_guard lock(mutex_);
                commands_.push_back(method + " " + command["params"].dump());
            }
            auto answer = [&](const json& result) {
                peer.write(json{{"id", command["id"]}, {"result", result}}.dump());
            };
            auto attach = [&] {
                ++pages;
                peer.write(
                    attached("S" + std::to_string(pages), "T" + std::to_string(pages), "page"));
            };
            // Checked before the scripted answers: a refused Target.setAutoAttach attaches no
            // page.
            if (method == refused_) {
                peer.write(json{{"id", command["id"]}, {"error", {{"message", "not now"}}}}.dump());
            } else if (method == "Browser.getVersion") {
                answer({{"product", "HeadlessChrome/9.1.2"}});
            } else if (method == "Target.setAutoAttach") {
                // The attach event goes out ahead of the reply, so the client has it by the time
                // the command returns.
                if (first_page_) attach();
                answer(json::object());
            } else if (method == "Target.createTarget") {
                // `created` must hold one entry for each Target.createTarget the client sends, as
                // the queue is read without a check for being empty.
                auto next = created_.front();
                created_.pop_front();
                // Here the reply comes first, so the client learns the target's id before the page
                // attaches.
                answer(json::parse(next.result));
                if (next.attach) attach();
                if (next.close) {
                    peer.close();
                    return;
                }
            } else if (method == "Browser.close") {
                // Closes without a reply; the client sees the connection end.
                peer.close();
                return;
            } else {
                answer(json::object());
            }
        }
    }

    browser::testing::Relay relay_;
    bool first_page_;
    std::deque<Created> created_;
    std::string refused_;
    std::mutex mutex_;
    std::vector<std::string> commands_;
    std::thread thread_;
};

TEST(Launch, PreparesTheBrowserAndOpensATabWhenNoneShowsUpInTime) {
    // No page attaches on its own, so the launch has to ask for one. The reply names T1, and the
    // page that attaches next is T1 with session S1.
    Endpoint endpoint(false, {{R"({"targetId":"T1"})", true}});
    FakeBrowser fake(endpoint.browser());
    auto running = fake.launch(1500ms);
    ASSERT_TRUE(running) << running.error();
    // The product was HeadlessChrome/9.1.2: the label drops the prefix and keeps only the major
    // version.
    EXPECT_EQ((*running)->label, "Chrome 9");
    auto commands = endpoint.commands();
    // Guards the range taken below. Commands for setting up the page may follow these five.
    ASSERT_GE(commands.size(), 5u);
    // Rendered as JSON, so that quoting and escapes match the recorded parameters.
    auto downloads = json((*running)->downloads.string()).dump();
    EXPECT_THAT(
        std::vector(commands.begin(), commands.begin() + 5),
        testing::ElementsAre(
            "Browser.getVersion {}",
            R"(Browser.setDownloadBehavior {"behavior":"allowAndName","downloadPath":)" +
                downloads + R"(,"eventsEnabled":true})",
            R"(Target.setDiscoverTargets {"discover":true})",
            R"(Target.setAutoAttach {"autoAttach":true,"flatten":true,"waitForDebuggerOnStart":true})",
            R"(Target.createTarget {"url":"about:blank"})"));
    auto inner = (*running)->state->lock();
    ASSERT_EQ(inner->tabs.size(), 1u);
    EXPECT_TRUE(inner->tabs[0].ready);
}

TEST(Launch, ClosesTheBrowserWhenItRefusesACommand) {
    // The first and the fourth command of a launch. In both cases the error names the command, the
    // browser is told to close and no profile stays behind.
    for (std::string refused : {"Browser.getVersion", "Target.setAutoAttach"}) {
        Endpoint endpoint(true, {}, refused);
        FakeBrowser fake(endpoint.browser());
        auto running = fake.launch(10s);
        EXPECT_EQ(failure(running), refused + ": not now");
        EXPECT_TRUE(fake.gone());
        EXPECT_TRUE(fake.no_profile());
        EXPECT_EQ(endpoint.commands().back(), "Browser.close {}");
    }
}

TEST(OpenTab, FailsWhenCancelledLateOrGivenNoTabAndEndsWithTheConnection) {
    // One entry for each call below, in order. T8 and T9 never attach, the third reply has no
    // `targetId`, and the fifth ends the connection. The first page was T1, so the fourth entry
    // attaches as T2.
    Endpoint endpoint(true, {
                                {R"({"targetId":"T8"})"},
                                {R"({"targetId":"T9"})"},
                                {R"({"id":"T10"})"},
                                {R"({"targetId":"T2"})", true},
                                {R"({"targetId":"T11"})", false, true},
                            });
    FakeBrowser fake(endpoint.browser());
    auto running = fake.launch(10s);
    ASSERT_TRUE(running) << running.error();

    Control control;
    auto start = Clock::now();
    // Cancels from another thread while `open_tab` waits for T8. The result must come long before
    // the 30 s deadline.
    std::jthread canceller([&] {
        std::this_thread::sleep_for(100ms);
        control.cancel();
    });
    auto cancelled = (*running)->open_tab(start + 30s, control);
    EXPECT_EQ(failure(cancelled), "the call was interrupted");
    EXPECT_LT(Clock::now() - start, 10s);

    auto late = (*running)->open_tab(Clock::now() + 200ms, Control());
    EXPECT_EQ(failure(late), "the browser did not open the tab in time");
    // Fails on the reply alone, as there is no target to wait for.
    auto none = (*running)->open_tab(Clock::now() + 10s, Control());
    EXPECT_EQ(failure(none), "the browser opened no tab");
    auto opened = (*running)->open_tab(Clock::now() + 10s, Control());
    ASSERT_TRUE(opened) << opened.error();
    // Tab 1 is the page attached at launch; the calls that failed used up no number.
    EXPECT_EQ(*opened, 2u);
    // The reply arrives, then the connection closes. The error is that of the closed connection,
    // not the one for a missed deadline.
    auto lost = (*running)->open_tab(Clock::now() + 10s, Control());
    EXPECT_EQ(failure(lost), browser::protocol::closed());

    // The tab of the cancelled call stays open; closing a browser whose connection is gone
    // kills it at once.
    for (const auto& command : endpoint.commands())
        EXPECT_THAT(command, testing::Not(testing::StartsWith("Target.closeTarget")));
    start = Clock::now();
    (*running)->close();
    EXPECT_LT(Clock::now() - start, 4s);
    EXPECT_TRUE(fake.gone());
    EXPECT_TRUE(fake.no_profile());
}

}  // namespace
