/*
 * Checks how a running turn or a compaction reports to the interface, and when a session can be
 * compacted. Calls on `Progress` and `Compacting` become updates on a reply's channel, which the
 * tests drain and compare in order. The same reply carries a shared flag; setting it interrupts
 * countdowns and stops requests for queued prompts. Such a request waits for an answer, so a
 * second thread plays the interface there.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "bin/interactive/progress.hpp"
#include "bin/interactive/worker/compaction.hpp"

namespace korvel::interactive {
namespace {

using core::session::Content;
using core::session::Event;
using core::session::ModelResponse;
using core::session::ToolOutcome;
using tui::app::entry::Entry;
using tui::app::entry::Output;
using tui::reply::Update;
using namespace std::chrono_literals;

// A reply whose updates the test reads.
struct Replies {
    // Declared before `reply`, as is `flag`, because `reply` is built from both.
    std::pair<core::Sender<tui::event::Event>, core::Receiver<tui::event::Event>> channel =
        core::channel<tui::event::Event>();
    // Shared with the reply, so storing true here is how a test interrupts the turn.
    tui::reply::Flag flag = std::make_shared<std::atomic<bool>>(false);
    tui::reply::Reply reply{channel.first, flag, 7};

    // Empties the channel without waiting. Calling it and ignoring the result discards what was
    // sent so far.
    std::vector<Update> take() {
        std::vector<Update> out;
        while (auto event = channel.second.try_recv())
            out.push_back(std::get<tui::event::Reply>(*event).update);
        return out;
    }
};

Update activity(std::string label) {
    return Update::Activity{std::move(label)};
}
Update output(Output output) {
    return Update::Output{std::move(output)};
}

TEST(Progress, StreamsTheTurnThroughTheReply) {
    Replies replies;
    tui::widget::Widgets widgets;
    status::Status status(widgets);
    // The constructor itself sends the first "Thinking" label; tests that are not interested in it
    // drain the replies right afterwards.
    progress::Progress progress(replies.reply, status, "anthropic", {.name = "m", .variant = "v"});
    progress.thinking("hm");
    progress.text("answer");
    progress.tool_requested("fs_read");
    progress.tool_started("fs_read", {core::Span::text("reading")});
    progress.tool_updated({core::Span::text("still reading")});
    // Of a failure's text the entry shows just the first line, "gone".
    progress.tool_finished("fs_read", {core::Span::text("read")},
                           ToolOutcome::Failure{"gone\nfor good"});
    progress.invocation_finished();
    progress.notice("The session is not saved: disk full");
    // The flag of a stream update tells answer text (true) from thinking (false). Open output is
    // ended before the tool starts and again when the invocation finishes.
    EXPECT_EQ(replies.take(),
              (std::vector<Update>{
                  activity("Thinking"),
                  output(Output::Stream{"hm", false}),
                  output(Output::Stream{"answer", true}),
                  output(Output::EndStream{}),
                  output(Output::ToolStart{{core::Span::text("reading")}}),
                  output(Output::ToolUpdate{{core::Span::text("still reading")}}),
                  output(Output::Entry{Entry::Tool{{{core::Span::text("read")}, "gone"}}}),
                  output(Output::EndStream{}),
                  output(Output::Entry{Entry::Notice{"The session is not saved: disk full"}}),
              }));
}

TEST(Progress, ActivityLabelsAreSentWhenTheyChangeAndAgainAfterARetry) {
    Replies replies;
    tui::widget::Widgets widgets;
    status::Status status(widgets);
    progress::Progress progress(replies.reply, status, "anthropic", {.name = "m", .variant = "v"});
    core::session::Session session;
    // Appends the event and passes the whole session on, so `recorded` finds the new event at the
    // end.
    auto record = [&](Event event) {
        session.events.emplace_back(core::Time{}, std::move(event));
        progress.recorded(session);
    };
    record(Event::Invocation{"anthropic", "m", "v"});
    record(Event::Response{ModelResponse::Text{"a"}, {}});
    record(Event::Response{ModelResponse::Text{"b"}, {}});
    EXPECT_TRUE(progress.backoff(20ms));
    record(Event::Response{ModelResponse::Text{"c"}, {}});
    // The first label comes from the constructor and the second from the invocation. Text "a"
    // switches to "Writing" and "b" sends nothing new. The retry label then replaces "Writing", so
    // "c" has to send it again. The wait of 20 ms is rounded up to 1s.
    EXPECT_EQ(replies.take(),
              (std::vector<Update>{activity("Thinking"), activity("Thinking"), activity("Writing"),
                                   activity("Retrying in 1s"), activity("Writing")}));
    // Four events were recorded; the wait between them feeds nothing to the status.
    EXPECT_EQ(status.fed(), 4u);
}

TEST(Progress, RetryCountdownCountsWholeSecondsAndStopsWhenInterrupted) {
    Replies replies;
    tui::widget::Widgets widgets;
    status::Status status(widgets);
    progress::Progress progress(replies.reply, status, "anthropic", {.name = "m", .variant = "v"});
    // Drops the constructor's label, so that the first label read below belongs to the countdown.
    replies.take();
    std::thread interrupter([&] {
        // Long enough for the countdown to pass from 30 to 29 seconds before it is interrupted.
        std::this_thread::sleep_for(1200ms);
        replies.flag->store(true);
    });
    auto started = std::chrono::steady_clock::now();
    // False means interrupted. This is an expectation and not an assertion because an early return
    // would destroy the thread before its `join`, which ends the whole program.
    EXPECT_FALSE(progress.backoff(30s));
    interrupter.join();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    auto labels = replies.take();
    ASSERT_GE(labels.size(), 2u);  // more only on a machine slow enough to pass 28 s left
    EXPECT_EQ(labels[0], activity("Retrying in 30s"));
    EXPECT_EQ(labels[1], activity("Retrying in 29s"));
    EXPECT_TRUE(progress.is_interrupted());
    EXPECT_TRUE(progress.cancellation()());
    EXPECT_FALSE(progress.backoff(0ms));  // interrupted before it starts
}

TEST(Progress, QueuedPromptsJoinTheTurnWithoutASystemPrompt) {
    Replies replies;
    tui::widget::Widgets widgets;
    status::Status status(widgets);
    core::provider::ModelInfo model{.name = "m", .variant = "v", .context_window = 1000};
    progress::Progress progress(replies.reply, status, "anthropic", model);
    // Without this the interface thread would receive the activity label first and fail to find
    // the queued request in it.
    replies.take();
    const core::session::File image{"image/png", {1, 2, 3}};
    std::thread ui([&] {
        auto event = replies.channel.second.recv();
        auto& update = std::get<tui::event::Reply>(*event).update;
        std::get<Update::Queued>(update.kind).answer->send(tui::reply::Prompt{"more", {image}});
    });
    // Blocks until the other thread has answered. Text and attachments come from that answer,
    // provider and model from the constructor's arguments.
    auto event = progress.queued();
    ui.join();
    ASSERT_TRUE(event);
    const auto& prompt = std::get<Event::Prompt>(event->kind);
    EXPECT_EQ(prompt.provider, "anthropic");
    EXPECT_EQ(prompt.model, model);
    EXPECT_EQ(prompt.system, std::nullopt);
    EXPECT_EQ(prompt.text, "more");
    EXPECT_EQ(prompt.attachments, std::vector{image});

    // The interface answers that nothing was queued; then an interrupted reply does not ask.
    std::thread empty([&] {
        auto event = replies.channel.second.recv();
        auto& update = std::get<tui::event::Reply>(*event).update;
        std::get<Update::Queued>(update.kind).answer->send(std::nullopt);
    });
    EXPECT_FALSE(progress.queued());
    empty.join();
    replies.flag->store(true);
    // No thread is left to answer, so a request sent now would block; the empty channel below
    // confirms that none was sent.
    EXPECT_FALSE(progress.queued());
    EXPECT_TRUE(replies.take().empty());
}

TEST(Compacting, ShowsOnlyCompactingNoticesAndCountdowns) {
    Replies replies;
    // The constructor sends "Compacting", and the countdown sends it again once it is over.
    // Streamed text, thinking and tool calls leave no update, and `queued` returns null without
    // asking the interface.
    worker::compaction::Compacting compacting(replies.reply);
    compacting.text("summary");
    compacting.thinking("hm");
    compacting.tool_started("fs_read", {core::Span::text("reading")});
    compacting.tool_finished("fs_read", {}, ToolOutcome::Failure{"x"});
    compacting.notice("Retrying");
    EXPECT_TRUE(compacting.backoff(20ms));
    EXPECT_EQ(compacting.queued(), std::nullopt);
    EXPECT_EQ(replies.take(),
              (std::vector<Update>{activity("Compacting"),
                                   output(Output::Entry{Entry::Notice{"Retrying"}}),
                                   activity("Retrying in 1s"), activity("Compacting")}));
    replies.flag->store(true);
    EXPECT_TRUE(compacting.is_interrupted());
    EXPECT_TRUE(compacting.cancellation()());
}

TEST(Compacting, CompactableAfterANormalCompletionSinceTheLastCompaction) {
    auto completion = [](bool failed) {
        Event::Completion done;
        if (failed) done.error = core::provider::ModelProviderError::Response{"broken"};
        return Event(done);
    };
    auto prompt = [] { return Event(Event::Prompt{.text = "hi"}); };
    auto compaction = [] { return Event(Event::Compaction{.summary = "so far"}); };
    struct Case {
        std::string name;
        std::vector<Event> events;
        bool compactable;
    };
    // What counts is a completion without an error, made by the session itself and still standing
    // after the newest compaction. In the fourth case the good completion lies before the
    // compaction and the one after it failed, so the answer is no. A rolled back completion does
    // not count, nor does one wrapped in a task's event.
    std::vector<Case> cases;
    cases.push_back({"empty", {}, false});
    cases.push_back({"answered", {}, true});
    cases.back().events.push_back(prompt());
    cases.back().events.push_back(completion(false));
    cases.push_back({"compaction newest", {}, false});
    cases.back().events.push_back(completion(false));
    cases.back().events.push_back(compaction());
    cases.push_back({"only a failed completion after it", {}, false});
    cases.back().events.push_back(completion(false));
    cases.back().events.push_back(compaction());
    cases.back().events.push_back(prompt());
    cases.back().events.push_back(completion(true));
    cases.push_back({"answered after it", {}, true});
    cases.back().events.push_back(compaction());
    cases.back().events.push_back(completion(false));
    cases.push_back({"rolled back", {}, false});
    cases.back().events.push_back(prompt());
    cases.back().events.push_back(completion(false));
    cases.back().events.push_back(Event::Rollback{0});
    cases.push_back({"in a task only", {}, false});
    cases.back().events.push_back(Event::Task{"t", completion(false)});
    for (auto& [name, events, expected] : cases) {
        core::session::Session session;
        for (auto& event : events)
            session.events.emplace_back(core::Time{}, std::move(event));
        EXPECT_EQ(worker::compaction::compactable(session), expected) << name;
    }
}

}  // namespace
}  // namespace korvel::interactive
