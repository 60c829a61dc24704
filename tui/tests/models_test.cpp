/*
 * Exercises the state behind the input area without a terminal: the prompt history, the command
 * suggestions, the image labels, the queue of prompts and tasks, and a scrolling window. Each
 * model is driven by direct calls, and many checks depend on the state left by the calls before
 * them, so their order matters. The completion tests share a fixture with two fixed commands, one
 * with argument values and one without. The attachment and queue tests also pass in a list owned
 * by the caller, which the model has to keep in step with its own entries.
 */
#include <gtest/gtest.h>

#include "tui/src/app/attachments.hpp"
#include "tui/src/app/completion.hpp"
#include "tui/src/app/prompts.hpp"
#include "tui/src/app/queue.hpp"
#include "tui/src/app/window.hpp"

namespace tui::app {
namespace {

using event::Key;
using event::KeyCode;

TEST(PromptsTest, BrowsesBackAndForthKeepingTheUnsentText) {
    prompts::Prompts prompts;
    for (auto text : {"a", "b", "b", "a"})
        prompts.push(text);
    // Only a repeat of the latest entry is dropped; the last a is kept because b stands between it
    // and the first.
    EXPECT_EQ(prompts.entries(), (std::vector<std::string>{"a", "b", "a"}));

    prompts::Prompts history;
    EXPECT_EQ(history.previous("x"), std::nullopt);
    history.push("one");
    history.push("two");
    // The first step back stores the text passed in, and stepping forward past the newest entry
    // returns it and ends the browsing.
    EXPECT_EQ(history.previous("unsent"), "two");
    EXPECT_EQ(history.previous("two"), "one");
    // At the oldest entry the position stays put, which is why the next step forward gives two and
    // not one.
    EXPECT_EQ(history.previous("one"), std::nullopt);
    EXPECT_EQ(history.next(), "two");
    EXPECT_EQ(history.next(), "unsent");
    EXPECT_FALSE(history.browsing());
    EXPECT_EQ(history.next(), std::nullopt);
}

// A command whose argument completions are fixed.
class Fixed : public command::Command {
  public:
    Fixed(std::string name, std::vector<std::string> values)
        : name_(std::move(name)), values_(std::move(values)) {}
    std::string name() const override { return name_; }
    std::string description() const override { return name_ + " it"; }
    void run(const std::string&, command::Context&) override {}
    // Ignores the typed argument and returns every value, so a test can see whether the caller
    // filters them. The counter shows how often it was asked.
    std::vector<core::extension::command::Completion> complete(const std::string&) override {
        ++asked;
        std::vector<core::extension::command::Completion> out;
        for (auto& value : values_)
            out.push_back({value, ""});
        return out;
    }

    int asked = 0;

  private:
    std::string name_;
    std::vector<std::string> values_;
};

// The entries of infos are built from commands in the same order: model is at 0 and mode at 1, and
// the tests rely on these positions.
struct CompletionTest : ::testing::Test {
    completion::Commands commands;
    std::vector<command::CommandInfo> infos;
    CompletionTest() {
        commands.push_back(std::make_unique<Fixed>("model", std::vector<std::string>{"gpt", "o3"}));
        commands.push_back(std::make_unique<Fixed>("mode", std::vector<std::string>{}));
        for (auto& command : commands)
            infos.push_back(command::CommandInfo::of(*command));
    }
    // Takes the completion by value, so a call works on a copy and leaves the caller's state
    // alone; by default it starts fresh. No list and an empty list both give an empty result.
    std::vector<std::string> inserts(const std::string& text, completion::Completion c = {}) {
        std::vector<std::string> out;
        if (auto list = c.suggestions(text, commands, infos)) {
            for (auto& item : list->items)
                out.push_back(item.insert);
        }
        return out;
    }
};

TEST_F(CompletionTest, SuggestsNamesThenArguments) {
    struct Case {
        std::string text;
        std::vector<std::string> inserts;
    };
    // Names match by prefix and by case. Arguments are not filtered here: a typed g still offers
    // o3. Two spaces before the argument become one in the inserted text, and a line break in the
    // argument turns the suggestions off.
    for (auto& test : std::vector<Case>{
             {"/mo", {"/model", "/mode"}},
             {"/Mo", {}},
             {"/", {"/model", "/mode"}},
             {"/model ", {"/model gpt", "/model o3"}},
             {"/model  g", {"/model gpt", "/model o3"}},
             {"/model x\ny", {}},
             {"/mode ", {}},
             {"/nosuch x", {}},
             {"hello", {}},
             {"", {}},
         }) {
        EXPECT_EQ(inserts(test.text), test.inserts) << test.text;
    }
    completion::Completion dismissed;
    dismissed.dismissed = true;
    EXPECT_EQ(inserts("/mo", dismissed), std::vector<std::string>{});
}

TEST_F(CompletionTest, EnterAcceptsUnlessAnArgumentIsStillEmpty) {
    completion::Completion c;
    // Only a command followed by nothing but spaces refuses, so that Enter does not pick an
    // argument the user never began to type.
    for (auto [text, accepts] : std::vector<std::pair<std::string, bool>>{{"", true},
                                                                          {"hi", true},
                                                                          {"/", true},
                                                                          {"/mo", true},
                                                                          {"/model ", false},
                                                                          {"/model   ", false},
                                                                          {"/model g", true}}) {
        EXPECT_EQ(c.completes_on_submit(text), accepts) << text;
    }
    // With navigated set, the same empty argument is accepted.
    c.navigated = true;
    EXPECT_TRUE(c.completes_on_submit("/model "));
}

TEST_F(CompletionTest, AResetStartsOnAnExactMatch) {
    completion::Completion c;
    c.reset("/mode", 1, commands, infos);
    // Both names start with /mode, but the exact match at index 1 wins over the first entry; /mo
    // matches neither exactly and falls back to 0.
    EXPECT_EQ(c.selected, 1u);
    c.reset("/mo", 2, commands, infos);
    EXPECT_EQ(c.selected, 0u);
    auto list = c.suggestions("/mo", commands, infos);
    editor::Editor editor;
    editor.set("/mo");
    // The hint is the rest of the selected /model after the typed /mo, and it is given only while
    // the cursor is at the end.
    EXPECT_EQ(list->hint(editor), "del");
    editor.move_to(editor::motion::Motion::Left, false);
    EXPECT_EQ(list->hint(editor), std::nullopt);
}

TEST_F(CompletionTest, ACommandCompletesEachTextOnce) {
    // The cast holds because the fixture puts a Fixed at index 0.
    auto& model = static_cast<Fixed&>(*commands[0]);
    completion::Completion c;
    EXPECT_EQ(c.suggestions("/model g", commands, infos)->selected, 0u);
    c.selected = 1;
    // The selection is read anew on each call, while the items come from the first one, so the
    // command is not asked again.
    EXPECT_EQ(c.suggestions("/model g", commands, infos)->selected, 1u);
    EXPECT_EQ(model.asked, 1);
    c.dismissed = true;
    EXPECT_EQ(c.suggestions("/model g", commands, infos), std::nullopt);
    c.dismissed = false;
    EXPECT_EQ(inserts("/model o"), (std::vector<std::string>{"/model gpt", "/model o3"}));
    EXPECT_EQ(c.suggestions("/model o", commands, infos)->items.size(), 2u);
    // One request for the first text, one by the fresh completion inside inserts, and one when c
    // itself meets the new text.
    EXPECT_EQ(model.asked, 3);
}

TEST(AttachmentsTest, LabelsAreNeverReusedWhileTheirImageIsHeld) {
    core::session::File png{"image/png", {1}};
    attachments::Attachments held;
    EXPECT_EQ(held.add(png, ""), "[Image #1]");
    // The text does not mention the first image, yet its number stays taken because the image is
    // still held.
    EXPECT_EQ(held.add(png, "text without it"), "[Image #2]");

    attachments::Attachments typed;
    // The lowest number that is neither in the text nor held is used: 2 is in the text, so 1 is
    // free, and the next call finds 1 and 2 taken and gives 3.
    EXPECT_EQ(typed.add(png, "see [Image #2]"), "[Image #1]");
    EXPECT_EQ(typed.add(png, "see [Image #2] [Image #1]"), "[Image #3]");

    std::vector<core::session::File> attached;
    // Fills the list with the images whose labels are still in the text, here one of two.
    typed.sync("only [Image #3]", attached);
    EXPECT_EQ(attached.size(), 1u);
    attached.clear();
    typed.sync("only [Image #3]", attached);  // unchanged labels: left alone
    EXPECT_TRUE(attached.empty());

    attachments::Attachments restored;
    // Each restored image gets a label at the end of the text, followed by a space; with empty
    // text no space comes first.
    EXPECT_EQ(restored.restore("look", {png, png}), "look [Image #1] [Image #2] ");
    EXPECT_EQ(attachments::Attachments().restore("", {png}), "[Image #1] ");
}

TEST(QueueTest, LeadingPromptsLeaveTogetherAndTasksKeepTheirPlace) {
    queue::Queue queue;
    queue::Texts list;
    int ran = 0;
    queue.push_prompt(list, "a");
    queue.push_prompt(list, "b");
    queue.push_task([&](reply::Reply) { ++ran; });
    queue.push_prompt(list, "c");
    // Takes the prompts up to the first task, so c, queued behind the task, has to wait.
    EXPECT_EQ(queue.pop_prompts(list), (queue::Texts{"a", "b"}));
    auto task = queue.pop(list);
    ASSERT_TRUE(task && std::holds_alternative<reply::Handler>(*task));
    auto last = queue.pop(list);
    ASSERT_TRUE(last && std::holds_alternative<queue::Texts>(*last));
    EXPECT_EQ(std::get<queue::Texts>(*last), queue::Texts{"c"});
    EXPECT_EQ(queue.pop(list), std::nullopt);

    queue.push_prompt(list, "x");
    queue.push_task([&](reply::Reply) { ++ran; });
    queue.push_prompt(list, "y");
    list.clear();  // the running reply took them
    // The list is now empty, so the queue drops its entries for x and y and keeps the task that
    // stood between them.
    queue.reconcile(list.size());
    ASSERT_EQ(queue.entries().size(), 1u);
    EXPECT_TRUE(std::holds_alternative<queue::Queued::Task>(queue.entries()[0].kind));

    queue.push_prompt(list, "p");
    queue.push_prompt(list, "q");
    // Recall takes back the newest prompt. Unlike pop_prompts, take_prompts then reaches p
    // although a task stands before it.
    EXPECT_EQ(queue.recall(list), "q");
    EXPECT_EQ(queue.take_prompts(list), queue::Texts{"p"});
    EXPECT_EQ(queue.entries().size(), 1u);
}

TEST(WindowTest, ScrollsWithinItsContent) {
    window::Window window{{core::Span::text("x")}};
    // With 100 rows of content and 20 visible, the largest offset is 80. The window keeps these
    // sizes, and handle, which gets only a key, relies on them, so this call has to come first.
    EXPECT_EQ(window.offset_for(100, 20), 0u);
    struct Case {
        Key key;
        std::size_t offset;
    };
    // The keys act on one window in turn, each from the offset the last one left. A page is 19
    // rows, one less than the view, so PageUp goes from 79 to 60. Ctrl+C with Shift and a plain q
    // change nothing.
    for (auto [key, offset] : std::vector<Case>{
             {Key::of(KeyCode::PageDown), 19},
             {Key::of(KeyCode::End), 80},
             {Key::of(KeyCode::Down), 80},
             {Key::of(U'p').with_ctrl(), 79},
             {Key::of(KeyCode::PageUp), 60},
             {Key::of(KeyCode::Home), 0},
             {Key::of(KeyCode::Up), 0},
             {Key::of(U'n').with_ctrl(), 1},
             {Key::of(U'c').with_ctrl().with_shift(), 1},
             {Key::of(U'q'), 1},
         }) {
        EXPECT_FALSE(window.handle(key));
        EXPECT_EQ(window.offset, offset);
    }
    // A true result sets these keys apart from those that scroll or do nothing. Shift does not
    // matter for Esc, though it does for Ctrl+C.
    EXPECT_TRUE(window.handle(Key::of(U'c').with_ctrl()));
    EXPECT_TRUE(window.handle(Key::of(KeyCode::Esc).with_shift()));
    window.offset = 500;  // after a resize
    // An offset beyond the end is pulled back to the last full view, 30 - 20 = 10.
    EXPECT_EQ(window.offset_for(30, 20), 10u);
    EXPECT_EQ(window::failure("bad"),
              (core::Spans{core::Span::text("bad", core::Style{.color = core::Color::Red})}));
}

}  // namespace
}  // namespace tui::app
