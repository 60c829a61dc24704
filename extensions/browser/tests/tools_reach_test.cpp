#include <gtest/gtest.h>

#include <future>
#include <set>
#include <thread>

#include "extensions/browser/src/tools/eval.hpp"
#include "extensions/browser/tests/process_sockets.hpp"
#include "extensions/browser/tests/tool_fixture.hpp"
#include "platform/os.hpp"

namespace {

using ::browser::testing::json;
using ::browser::tools::eval::Eval;
using namespace std::chrono_literals;

class BrowserReach : public ::browser::testing::ToolTest {};

TEST_F(BrowserReach, NoOtherUserReachesTheBrowserWhileAToolRuns) {
    if (!platform::os::elevated()) GTEST_SKIP() << "acting as user 65534 needs root";
    auto tab = current("/reach", "<title>Reach</title><p>a page</p>");
    Eval tool(*handle_);
    auto call = std::async(std::launch::async, [&] {
        return run(tool, {{"script", "await new Promise(r => setTimeout(r, 4000)); return 1;"},
                          {"tab", tab}});
    });
    std::this_thread::sleep_for(500ms);

    auto browser = running_->process_id();
    ASSERT_TRUE(browser);
    auto tree = ::browser::testing::process_tree(*browser);
    EXPECT_GT(tree.size(), 1u) << "the browser's helpers belong to its tree";
    std::set<unsigned> ports;
    for (const auto& socket : ::browser::testing::tcp_sockets(tree)) {
        EXPECT_FALSE(socket.listening) << "the browser listens on " << socket.local;
        ports.insert(socket.port);
    }
    // The fixture's own site answers: the probe reaches what listens.
    ports.insert(static_cast<unsigned>(site_->port()));
    EXPECT_EQ(::browser::testing::reachable_by_nobody(ports),
              std::set<unsigned>{static_cast<unsigned>(site_->port())});

    EXPECT_EQ(call.wait_for(0s), std::future_status::timeout) << "the tool ended before the probe";
    EXPECT_EQ(json_of(output(call.get()))["result"], 1);
}

}  // namespace
