/*
 * Runs an app in a harness with scripted prompt handlers and compares the output, state and editor
 * text that result. Handlers run on a thread of their own, so what they send reaches the app only
 * when the test delivers it with `deliver` or `settle`, or takes it from the channel by hand.
 * Latches hold a handler back until the test has queued prompts, pressed Esc or destroyed the app,
 * which fixes the order of otherwise racing steps. The completion test at the end shares atomics
 * between handler, command and app for the same reason.
 */
#include "tui/src/app/app.hpp"

#include <atomic>
#include <future>
#include <latch>
#include <stdexcept>

#include <gtest/gtest.h>

#include "tui/tests/harness.hpp"

namespace tui::app {
namespace {

using entry::Entry;
using entry::Output;
using event::KeyCode;
using testing::Harness;
using namespace std::chrono_literals;
using Outputs = std::vector<Output>;

// A prompt handler that plays a script of outputs, after an optional gate opens.
Setup scripted(std::function<void(reply::Prompt, reply::Reply)> handler) {
    app::Setup setup;
    setup.handlers.on_prompt = std::make_shared<Handlers::OnPrompt>(std::move(handler));
    return setup;
}

// With `response` false the text is thinking rather than answer; a switch between the two counts
// as a change of kind.
Output stream(std::string text, bool response = true) {
    return Output::Stream{std::move(text), response};
}
Output user(std::string text) {
    return Output::Entry{Entry::User{std::move(text)}};
}
Output notice(std::string text) {
    return Output::Entry{Entry::Notice{std::move(text)}};
}
// One view serves the start, the update and the finished tool, so these outputs differ only in
// their kind.
const core::Spans call_view{core::Span::text("read a.txt")};

// `sent` is what the handler emits and `shown` adds the ends that the app puts in: between two
// kinds of stream, before any other entry, and when the reply finishes with something still live.
// A finished tool closes its own live display, so {start, tool} gets no end, while {start, text}
// gets one after the start and one after the text.
TEST(AppRepliesTest, OutputsAreFramedByEndStreamAsTheKindChanges) {
    struct Case {
        const char* name;
        Outputs sent;
        Outputs shown;
    };
    Output end = Output::EndStream{};
    Output start = Output::ToolStart{call_view};
    Output update = Output::ToolUpdate{call_view};
    Output tool = Output::Entry{Entry::Tool{{call_view, std::nullopt}}};
    std::vector<Case> cases = {
        {"thinking then answer",
         {stream("hm", false), stream("m", false), stream("a"), stream("b")},
         {stream("hm", false), stream("m", false), end, stream("a"), stream("b"), end}},
        {"a finished tool after its start adds no second end",
         {stream("a"), start, update, tool, stream("b")},
         {stream("a"), end, start, update, tool, stream("b"), end}},
        {"text while a call runs ends its live display",
         {start, stream("b")},
         {start, end, stream("b"), end}},
        {"an update after the call finished is dropped", {start, tool, update}, {start, tool}},
        {"a notice ends the stream", {stream("a"), notice("n")}, {stream("a"), end, notice("n")}},
    };
    for (auto& test : cases) {
        Harness h(scripted([&](reply::Prompt, reply::Reply reply) {
            for (auto& out : test.sent)
                reply.output(out);
        }));
        h.submit("go");
        h.settle();
        // The submitted prompt is recorded first, ahead of everything the reply sends.
        Outputs expected = {user("go")};
        expected.insert(expected.end(), test.shown.begin(), test.shown.end());
        EXPECT_EQ(h.app->take_output(), expected) << test.name;
        EXPECT_EQ(h.app->state().activity, std::nullopt) << test.name;
    }
}

// Prompts submitted during a reply wait in the queue until its handler asks. One request takes
// them all, oldest first and joined by a blank line; the next request gets nothing.
TEST(AppRepliesTest, QueuedPromptsReachTheRunningReplyJoined) {
    auto gate = std::make_shared<std::latch>(1);
    std::promise<std::vector<std::optional<reply::Prompt>>> asked;
    Harness h(scripted([&, gate](reply::Prompt prompt, reply::Reply reply) {
        // Any other prompt returns at once, since a second `set_value` on the same promise would
        // throw.
        if (prompt.text != "first") return;
        // Keeps the first reply from asking, or ending, before both later prompts are queued.
        gate->wait();
        std::vector<std::optional<reply::Prompt>> answers;
        answers.push_back(reply.queued());
        answers.push_back(reply.queued());
        asked.set_value(std::move(answers));
    }));
    h.submit("first");
    h.submit("older");
    h.submit("newer");
    EXPECT_EQ(h.app->state().queued, (std::vector<std::string>{"older", "newer"}));
    gate->count_down();
    auto answers = asked.get_future();
    // `queued()` blocks the handler until the app answers, and the app answers only when updates
    // are delivered. Waiting on the future without delivering would hang.
    while (answers.wait_for(0s) != std::future_status::ready)
        h.deliver(10ms);
    auto got = answers.get();
    ASSERT_TRUE(got[0].has_value());
    EXPECT_EQ(got[0]->text, "older\n\nnewer");
    EXPECT_EQ(got[1], std::nullopt);  // the queue is empty now
    h.settle();
    // The joined text is recorded as one user entry, not as two.
    EXPECT_EQ(h.app->take_output(), (Outputs{user("first"), user("older\n\nnewer")}));
    EXPECT_TRUE(h.app->state().queued.empty());
    EXPECT_TRUE(h.app->queue().empty());
}

// An exception from the handler ends the reply in order: the text sent so far stays, its stream is
// closed, then the notice follows. The activity is cleared as after a normal end.
TEST(AppRepliesTest, AThrowingHandlerEndsItsReplyWithReplyFailed) {
    Harness h(scripted([](reply::Prompt, reply::Reply reply) {
        reply.output(stream("partial"));
        throw std::runtime_error("boom");
    }));
    h.submit("go");
    h.settle();
    EXPECT_EQ(h.app->take_output(), (Outputs{user("go"), stream("partial"), Output::EndStream{},
                                             notice("Reply failed")}));
    EXPECT_EQ(h.app->state().activity, std::nullopt);
}

TEST(AppRepliesTest, ARequestThatArrivesAfterAnInterruptIsAnsweredWithNothing) {
    auto gate = std::make_shared<std::latch>(1);
    auto asked = std::make_shared<std::promise<std::optional<reply::Prompt>>>();
    Harness h(scripted([gate, asked](reply::Prompt, reply::Reply reply) {
        gate->wait();
        asked->set_value(reply.queued());
    }));
    h.submit("go");
    h.submit("queued");
    gate->count_down();
    // Taking the request from the channel by hand keeps the app from seeing it yet, so the
    // interrupt can fall between sending and receiving.
    auto request = h.channel.second.recv_for(5s);  // travelling while the user interrupts
    ASSERT_TRUE(request.has_value());
    // Esc moves the queued prompt back to the editor before the request is received. Answering the
    // request with that prompt as well would leave it in two places.
    h.press(KeyCode::Esc);
    auto& update = std::get<event::Reply>(*request);
    h.app->receive(update.id, std::move(update.update));
    auto answer = asked->get_future();
    ASSERT_EQ(answer.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(answer.get(), std::nullopt);
    EXPECT_EQ(h.app->editor().text(), "queued");
    h.settle();
}

TEST(AppRepliesTest, QueuedReturnsNothingOnceTheAppIsGone) {
    // The handler outlives the harness, so the latch and the promise are shared and captured by
    // value instead of by reference.
    auto gate = std::make_shared<std::latch>(1);
    auto asked = std::make_shared<std::promise<std::optional<reply::Prompt>>>();
    {
        Harness h(scripted([gate, asked](reply::Prompt, reply::Reply reply) {
            gate->wait();
            asked->set_value(reply.queued());
        }));
        // The harness is destroyed right after this while the handler still waits at the gate.
        // `queued()` therefore runs with no app to answer it and has to return instead of
        // blocking.
        h.submit("go");
    }
    gate->count_down();
    auto answer = asked->get_future();
    ASSERT_EQ(answer.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(answer.get(), std::nullopt);
}

// Esc ends the reply for the app at once, but its handler is still blocked. Until the handler
// returns, the activity stays and is marked interrupted, and the text it sends in that time is
// dropped.
TEST(AppRepliesTest, InterruptRestoresTheQueueAndKeepsTheActivityUntilFinished) {
    auto gate = std::make_shared<std::latch>(1);
    Harness h(scripted([gate](reply::Prompt, reply::Reply reply) {
        gate->wait();
        reply.output(stream("late"));
    }));
    h.submit("go");
    ASSERT_TRUE(h.app->running());
    EXPECT_EQ(h.app->running()->id, 1u);
    h.submit("one");
    h.submit("two");
    h.type("x");
    h.press(KeyCode::Esc);
    // Queued prompts come first in their order and the unsent draft last, with a blank line
    // between the parts.
    EXPECT_EQ(h.app->editor().text(), "one\n\ntwo\n\nx");
    EXPECT_FALSE(h.app->running());
    EXPECT_TRUE(h.app->queue().empty());
    ASSERT_TRUE(h.app->state().activity.has_value());
    EXPECT_TRUE(h.app->state().activity->interrupted);
    gate->count_down();
    h.settle();
    EXPECT_EQ(h.app->state().activity, std::nullopt);
    EXPECT_EQ(h.app->take_output(), (Outputs{user("go"), notice("Interrupted")}));

    // Ids are never reused.
    h.press(KeyCode::Enter);
    // Enter submits the restored text as a new reply. Updates carry the id of their reply, so with
    // a repeated id a late one could not be told from a current one.
    EXPECT_EQ(h.app->running()->id, 2u);
}

TEST(AppRepliesTest, WithoutAPromptHandlerThePromptIsOnlyRecorded) {
    Harness h;
    h.submit("hello");
    EXPECT_FALSE(h.app->running());
    EXPECT_EQ(h.app->take_output(), (Outputs{user("hello")}));
}

TEST(AppRepliesTest, ActivityRestoreAndShowApply) {
    Harness h(scripted([](reply::Prompt, reply::Reply reply) {
        reply.send(reply::Update::Activity{"Thinking"});
        reply.send(reply::Update::Restore{"back"});
        reply.show({core::Span::text("shown")});
    }));
    h.type("draft");
    // `send` starts the reply without using the editor, so the draft is still there when Restore
    // puts its text in front of it.
    h.app->send("go");
    // One delivery for each of the three updates; the end of the reply is left for `settle`,
    // because `running()` is still read below.
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(h.deliver());
    EXPECT_EQ(h.app->running()->label, "Thinking");
    EXPECT_EQ(h.app->state().activity->step, "Thinking");
    EXPECT_EQ(h.app->editor().text(), "back\n\ndraft");
    ASSERT_TRUE(h.app->window().has_value());
    EXPECT_EQ(h.app->window()->view, (core::Spans{core::Span::text("shown")}));
    h.settle();
}

TEST(AppRepliesTest, StartSeedsFromTheSetup) {
    app::Setup setup;
    setup.history = {Entry::User{"old"}, Entry::Response{"answer"}};
    setup.welcome = {{core::Span::text("welcome")}};
    // The label of the seeded attachment is added after the seeded prompt with a space on both
    // sides, which gives "unsent [Image #1] ". The label is a single atom in the editor.
    setup.state.prompt = "unsent";
    setup.state.attachments = {core::session::File{"image/png", {1, 2}}};
    setup.state.activity = core::client::Activity{};
    std::promise<void> started;
    setup.handlers.on_start = [&](reply::Reply) { started.set_value(); };
    Harness h(std::move(setup));
    EXPECT_EQ(h.app->editor().text(), "unsent [Image #1] ");
    EXPECT_EQ(h.app->editor().atoms().size(), 1u);
    EXPECT_EQ(h.app->state().attachments.size(), 1u);
    ASSERT_TRUE(h.app->running());
    // This reply runs from the start without a prompt behind it, so code that reads
    // `running()->prompt` has to allow for none.
    EXPECT_FALSE(h.app->running()->prompt);
    EXPECT_EQ(h.app->welcome().size(), 1u);
    // The two entries are the seeded history. Taking the output also empties the welcome, so its
    // size has to be checked before this line.
    EXPECT_EQ(h.app->take_output().size(), 2u);
    EXPECT_TRUE(h.app->welcome().empty());
    h.settle();
    // Up at the text start browses the seeded history.
    h.app->apply(keymap::Move{editor::motion::Motion::Start, false});
    h.press(KeyCode::Up);
    EXPECT_EQ(h.app->editor().text(), "old");
}

TEST(AppRepliesTest, AnEmptyPasteAsksForAClipboardImage) {
    Harness h;
    // An empty paste leaves the text alone and raises an image request; a paste with text is
    // inserted and raises none.
    h.app->paste("");
    EXPECT_TRUE(h.app->take_image_request());
    EXPECT_EQ(h.app->editor().text(), "");
    h.app->paste("text");
    EXPECT_FALSE(h.app->take_image_request());
    EXPECT_EQ(h.app->editor().text(), "text");
    EXPECT_EQ(h.app->take_output(), Outputs{});
}

TEST(AppRepliesTest, ACutPasteKeepsWhatCameAndSaysItWasCut) {
    Harness h;
    // The flag alone brings up the notice: these 11 characters are far below the size it names.
    h.app->paste("start of it", true);
    EXPECT_EQ(h.app->editor().text(), "start of it");
    EXPECT_EQ(h.app->take_output(), Outputs{notice("The paste was cut at 16 MiB")});
}

TEST(AppRepliesTest, PastedImagesAreLabelledAndAFailureOpensTheWindow) {
    Harness h;
    h.app->paste_image(core::session::File{"image/png", {1}});
    EXPECT_EQ(h.app->editor().text(), "[Image #1] ");
    EXPECT_EQ(h.app->state().attachments.size(), 1u);
    // `paste_image` takes either a file or an error message. A message opens the failure window
    // and leaves the editor as it was.
    h.app->paste_image(std::string("The clipboard holds no image"));
    ASSERT_TRUE(h.app->window().has_value());
    EXPECT_EQ(h.app->window()->view, window::failure("The clipboard holds no image"));
    EXPECT_EQ(h.app->editor().text(), "[Image #1] ");
}

TEST(AppRepliesTest, ImageLabelsAreNotReusedWhileTheirImageIsHeld) {
    core::session::File first{"image/png", {1}};
    core::session::File second{"image/gif", {2}};
    core::session::File third{"image/jpeg", {3}};

    Harness deleted;
    deleted.app->paste_image(first);
    deleted.press(KeyCode::Backspace);  // the space
    deleted.press(KeyCode::Backspace);  // the whole label
    EXPECT_EQ(deleted.app->editor().text(), "");
    EXPECT_TRUE(deleted.app->state().attachments.empty());
    // The number goes on to 2 although the first image and its label are gone, so a deleted
    // label's number is not given out again here.
    deleted.app->paste_image(second);
    EXPECT_EQ(deleted.app->editor().text(), "[Image #2] ");
    EXPECT_EQ(deleted.app->state().attachments, std::vector{second});

    Harness typed;
    // A label typed by hand attaches nothing, yet its number counts as taken: the first image gets
    // 1 and the next skips to 3. The attachments hold just the two pasted files.
    typed.type("[Image #2] ");
    typed.app->paste_image(first);
    typed.app->paste_image(third);
    EXPECT_EQ(typed.app->editor().text(), "[Image #2] [Image #1] [Image #3] ");
    EXPECT_EQ(typed.app->state().attachments, (std::vector{first, third}));
}

}  // namespace
}  // namespace tui::app

namespace tui::app {
namespace {

// A `/copy` whose one item names what the last entry is, as read when it is asked.
class Copy : public command::Command {
  public:
    explicit Copy(std::shared_ptr<std::atomic<int>> answered) : answered_(std::move(answered)) {}
    std::string name() const override { return "copy"; }
    std::string description() const override { return ""; }
    void run(const std::string&, command::Context&) override {}
    // The value is "1" in every case and only the description varies, so the description shows
    // which state the list was built from.
    std::vector<core::extension::command::Completion> complete(const std::string&) override {
        ++asked;
        switch (answered_->load()) {
            case 0:
                return {{"1", "Prompt: hello"}};
            case 1:
                return {{"1", "Response: hi"}};
            default:
                return {{"1", "Response: later"}};
        }
    }
    // Counts the calls to `complete`, so the test can tell a kept list from one that was asked for
    // again.
    int asked = 0;

  private:
    // Atomic because the reply handler writes it on its own thread while completion reads it.
    std::shared_ptr<std::atomic<int>> answered_;
};

// The suggestion list is kept between frames and asked for again when the reply ends or the
// `changes` counter moves, not each time it is read.
TEST(AppCompletionTest, TheListIsAskedAgainWhenWhatItReadsChanges) {
    auto gate = std::make_shared<std::latch>(1);
    auto answered = std::make_shared<std::atomic<int>>(0);
    auto setup = scripted([gate, answered](reply::Prompt, reply::Reply) {
        gate->wait();
        *answered = 1;
    });
    auto outside = std::make_shared<std::atomic<std::uint64_t>>(0);
    setup.changes = outside;
    auto copy = std::make_unique<Copy>(answered);
    // The setup takes ownership of the command, so this pointer is good only while the harness
    // lives.
    auto* command = copy.get();
    setup.commands.push_back(std::move(copy));
    Harness h(std::move(setup));
    auto described = [&] {
        auto list = h.app->suggestions();
        return list ? list->items[list->selected].description : std::string("none");
    };

    h.submit("hello");
    h.type("/copy ");
    EXPECT_EQ(described(), "Prompt: hello") << "while the reply streams";
    // Taken after the first list was built, so the ten reads below must leave the count unchanged.
    int asked = command->asked;
    for (int frame = 0; frame < 10; ++frame)
        (void)h.app->suggestions();
    EXPECT_EQ(command->asked, asked) << "frames alone do not ask again";

    gate->count_down();
    h.settle();
    EXPECT_EQ(described(), "Response: hi") << "after the reply ended";
    h.press(KeyCode::Tab);
    EXPECT_EQ(h.app->editor().text(), "/copy 1");

    // What the program changes outside the interface (a catalogue that arrived).
    h.press(KeyCode::Backspace);
    *answered = 2;
    EXPECT_EQ(described(), "Response: hi") << "nothing said it changed";
    // Raising the counter is enough for the next read to ask again, though the editor text is
    // still "/copy ".
    ++*outside;
    EXPECT_EQ(described(), "Response: later");
}

}  // namespace
}  // namespace tui::app
