/*
 * Checks how startup warnings travel from the worker's sender, through a `Loading`, into a reply
 * as notices. The flag given to `make` decides whether a label about connecting comes first.
 * `report` then blocks until the warnings are sent or the sender is destroyed, which is why one
 * test runs it on a second thread.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bin/interactive/loading.hpp"

namespace korvel::interactive::loading {
namespace {

using tui::app::entry::Entry;
using tui::app::entry::Output;
using tui::reply::Update;
using namespace std::chrono_literals;

struct Replies {
    // Must stay above `reply`, whose initializer copies or binds the sending end; members are
    // initialized in the order of declaration.
    std::pair<core::Sender<tui::event::Event>, core::Receiver<tui::event::Event>> channel =
        core::channel<tui::event::Event>();
    tui::reply::Reply reply{channel.first, std::make_shared<std::atomic<bool>>(false), 1};

    std::vector<Update> take() {
        std::vector<Update> out;
        while (auto event = channel.second.try_recv())
            out.push_back(std::get<tui::event::Reply>(*event).update);
        return out;
    }
};

Update notice(std::string text) {
    return Update::Output{Output::Entry{Entry::Notice{std::move(text)}}};
}

TEST(Loading, WarningsWithoutServersShowNoConnectingLabel) {
    Replies replies;
    auto [sender, loading] = Loading::make(false);
    std::move(sender).send({"failed to read `AGENTS.md`: denied"});
    Loading::report(std::move(loading), replies.reply);
    EXPECT_EQ(replies.take(),
              std::vector<Update>{notice("Warning: failed to read `AGENTS.md`: denied")});
}

TEST(Loading, ConnectingWaitsForTheWarningsInOrder) {
    Replies replies;
    auto [sender, loading] = Loading::make(true);
    auto report = std::async(std::launch::async, [&, loading = std::move(loading)]() mutable {
        Loading::report(std::move(loading), replies.reply);
    });
    // The timeout shows that `report` is still waiting for warnings. `get` below then makes sure
    // it has finished before the updates are read.
    EXPECT_EQ(report.wait_for(100ms), std::future_status::timeout);
    std::move(sender).send({"one", "two"});
    report.get();
    EXPECT_EQ(replies.take(),
              (std::vector<Update>{Update::Activity{"Connecting to MCP servers"},
                                   notice("Warning: one"), notice("Warning: two")}));
}

TEST(Loading, AWorkerThatEndsFirstLeavesOnlyTheLabel) {
    Replies replies;
    auto [sender, loading] = Loading::make(true);
    { auto dropped = std::move(sender); }
    // Nothing was sent and nothing can be any more, so `report` has to return here; if it kept
    // waiting, the test would hang.
    Loading::report(std::move(loading), replies.reply);
    EXPECT_EQ(replies.take(), std::vector<Update>{Update::Activity{"Connecting to MCP servers"}});
}

}  // namespace
}  // namespace korvel::interactive::loading
