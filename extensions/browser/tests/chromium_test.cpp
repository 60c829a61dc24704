#include <gtest/gtest.h>

#include <future>

#include "extensions/browser/src/protocol.hpp"
#include "extensions/browser/tests/chromium.hpp"

namespace {

using namespace std::chrono_literals;
using browser::protocol::Connection;
using browser::testing::Chromium;
using nlohmann::json;

struct Running {
    Chromium browser;
    std::shared_ptr<browser::state::State> state = std::make_shared<browser::state::State>();
    core::Receiver<browser::state::Setup> setups;
    std::shared_ptr<Connection> connection;
};

// A started browser with a connection, or the test fails saying why.
std::optional<Running> run() {
    auto browser = Chromium::start();
    if (!browser) {
        ADD_FAILURE() << browser.error();
        return std::nullopt;
    }
    auto [setup, setups] = core::channel<browser::state::Setup>();
    auto state = std::make_shared<browser::state::State>();
    auto connection =
        Connection::open(browser->take_commands(), browser->take_messages(), setup, state);
    if (!connection) {
        ADD_FAILURE() << connection.error().render();
        return std::nullopt;
    }
    return Running{std::move(*browser), state, std::move(setups), *connection};
}

// The session of the first page, attached automatically in flattened mode.
std::optional<std::string> attach_page(Running& running) {
    auto attached = running.connection->call(
        "Target.setAutoAttach",
        {{"autoAttach", true}, {"waitForDebuggerOnStart", false}, {"flatten", true}});
    EXPECT_TRUE(attached) << attached.error().render();
    for (;;) {
        auto setup = running.setups.recv_for(30s);
        if (!setup) return std::nullopt;
        if (auto* page = std::get_if<browser::state::Setup::Page>(&*setup)) return page->session_id;
    }
}

TEST(Chromium, AnswersCommandsAndErrors) {
    auto major = Chromium::major_version();
    ASSERT_TRUE(major) << "chromium is not installed (scripts/install-deps installs it)";
    auto running = run();
    ASSERT_TRUE(running);

    // The first command of the connection carries id 1; its reply is routed back to it.
    auto version = running->connection->call("Browser.getVersion", json::object());
    ASSERT_TRUE(version) << version.error().render();
    // Older headless builds name themselves "HeadlessChrome"; the new headless mode of Debian's
    // build answers "Chrome/{version}".
    auto product = (*version)["product"].get<std::string>();
    EXPECT_TRUE(product.starts_with("HeadlessChrome/" + *major + ".") ||
                product.starts_with("Chrome/" + *major + "."))
        << product;

    auto session = attach_page(*running);
    ASSERT_TRUE(session);
    {
        auto inner = running->state->lock();
        ASSERT_EQ(inner->tabs.size(), 1u);
        EXPECT_EQ(inner->tabs[0].number, 1u);
        EXPECT_EQ(inner->tabs[0].session_id, *session);
    }
    auto missing =
        running->connection->call("DOM.describeNode", {{"backendNodeId", 987654321}}, *session);
    ASSERT_FALSE(missing);
    auto text = missing.error().render();
    EXPECT_TRUE(text.starts_with("DOM.describeNode: ")) << text;
    EXPECT_GT(text.size(), std::string("DOM.describeNode: ").size()) << text;
}

TEST(Chromium, AKilledBrowserFailsEveryWaitingCallAtOnce) {
    auto running = run();
    ASSERT_TRUE(running);
    auto session = attach_page(*running);
    ASSERT_TRUE(session);

    std::vector<core::Receiver<browser::protocol::Reply>> waiting;
    for (int i = 0; i < 3; ++i) {
        auto sent = running->connection->send(
            "Runtime.evaluate", {{"expression", "new Promise(() => {})"}, {"awaitPromise", true}},
            *session);
        ASSERT_TRUE(sent) << sent.error().render();
        waiting.push_back(std::move(*sent));
    }
    running->browser.kill();
    for (auto& reply : waiting) {
        auto outcome = reply.recv_for(20s);
        ASSERT_FALSE(outcome) << "the call was answered";
        EXPECT_EQ(outcome.error(), core::RecvError::Closed);
    }
    auto late = running->connection->call("Browser.getVersion", json::object());
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error().render(), browser::protocol::closed());
    EXPECT_FALSE(running->connection->is_open());
}

}  // namespace
