#include <latch>

#include <gtest/gtest.h>

#include "tui/src/app/app.hpp"
#include "tui/tests/harness.hpp"

namespace tui::app {
namespace {

using event::Key;
using event::KeyCode;
using testing::Harness;

// A command that records its runs and offers fixed completions.
class Recorder : public command::Command {
  public:
    Recorder(std::string name, std::vector<std::string>* runs, std::vector<std::string> values = {})
        : name_(std::move(name)), runs_(runs), values_(std::move(values)) {}
    std::string name() const override { return name_; }
    std::string description() const override { return ""; }
    void run(const std::string& arguments, command::Context&) override {
        runs_->push_back(name_ + "(" + arguments + ")");
    }
    std::vector<core::extension::command::Completion> complete(const std::string&) override {
        std::vector<core::extension::command::Completion> out;
        for (auto& value : values_)
            out.push_back({value, ""});
        return out;
    }

  private:
    std::string name_;
    std::vector<std::string>* runs_;
    std::vector<std::string> values_;
};

struct AppKeysTest : ::testing::Test {
    std::vector<std::string> runs;
    app::Setup setup() {
        app::Setup setup;
        setup.commands.push_back(std::make_unique<Recorder>("model", &runs));
        setup.commands.push_back(std::make_unique<Recorder>("mode", &runs));
        setup.commands.push_back(
            std::make_unique<Recorder>("copy", &runs, std::vector<std::string>{"1", "2"}));
        return setup;
    }
};

TEST_F(AppKeysTest, SubmittedSlashTextsRunCommands) {
    struct Case {
        std::string typed;
        std::vector<std::string> runs;
    };
    for (auto& test : std::vector<Case>{
             {"/model  gpt ", {"model(gpt)"}},
             {"/model", {"model()"}},
             {"/model ", {"model()"}},
             {"/mode", {"mode()"}},
             {"/mo", {"model()"}},  // the first suggestion is accepted
             {"/copy 2", {"copy(2)"}},
             {"/copy 3", {"copy(1)"}},  // a typed argument accepts the selected suggestion
         }) {
        runs.clear();
        Harness h(setup());
        h.submit(test.typed);
        EXPECT_EQ(runs, test.runs) << test.typed;
        EXPECT_EQ(h.app->editor().text(), "") << test.typed;
        EXPECT_TRUE(h.app->take_output().empty()) << test.typed;
    }
}

TEST_F(AppKeysTest, NavigatingTheListPicksTheSuggestion) {
    Harness h(setup());
    h.type("/mo");
    h.press(KeyCode::Down);
    h.press(KeyCode::Enter);
    h.type("/copy ");
    h.press(KeyCode::Enter);  // a blank argument runs without one
    h.type("/copy ");
    h.press(KeyCode::Up);  // wraps to the last
    h.press(KeyCode::Enter);
    EXPECT_EQ(runs, (std::vector<std::string>{"mode()", "copy()", "copy(2)"}));
}

TEST_F(AppKeysTest, AnUnknownCommandOpensTheWindow) {
    Harness h(setup());
    h.submit("/nosuch arg");
    ASSERT_TRUE(h.app->window().has_value());
    EXPECT_EQ(h.app->window()->view,
              window::failure("Unknown command /nosuch. Type / to see the available commands."));
    EXPECT_TRUE(runs.empty());
    h.type("abc");  // keys go to the window
    EXPECT_EQ(h.app->editor().text(), "");
    h.press(KeyCode::Esc);
    EXPECT_FALSE(h.app->window().has_value());
    h.press(KeyCode::Up);
    EXPECT_EQ(h.app->editor().text(), "/nosuch arg");
}

TEST_F(AppKeysTest, BlankTextClearsAndSendsNothing) {
    Harness h(setup());
    h.submit("   ");
    EXPECT_EQ(h.app->editor().text(), "");
    EXPECT_TRUE(h.app->take_output().empty());
    h.press(KeyCode::Up);
    EXPECT_EQ(h.app->editor().text(), "");
}

TEST_F(AppKeysTest, ExitNeedsTwoPressesInARow) {
    struct Case {
        std::vector<Key> keys;
        bool quit;
        std::optional<std::string> hint;
    };
    Key c = Key::of(U'c').with_ctrl();
    Key d = Key::of(U'd').with_ctrl();
    Key left = Key::of(KeyCode::Left);
    for (auto& test : std::vector<Case>{
             {{c}, false, "Press Ctrl+C again to exit"},
             {{c, c}, true, std::nullopt},
             {{c, left, c}, false, "Press Ctrl+C again to exit"},
             {{d}, false, "Press Ctrl+D again to exit"},
             {{d, c}, true, std::nullopt},
             {{c, d}, true, std::nullopt},
         }) {
        Harness h;
        for (auto& key : test.keys)
            h.app->handle(key);
        EXPECT_EQ(h.app->quit(), test.quit);
        if (!test.quit) {
            EXPECT_EQ(h.app->hint(), test.hint);
        }
    }
    Harness h;
    h.app->handle(c);
    h.app->advance(std::chrono::seconds(2));
    EXPECT_EQ(h.app->hint(), std::nullopt);
    h.app->handle(c);
    EXPECT_FALSE(h.app->quit());
}

TEST_F(AppKeysTest, CtrlCCopiesASelectionWhileAReplyRuns) {
    auto gate = std::make_shared<std::latch>(1);
    app::Setup s;
    s.handlers.on_prompt =
        std::make_shared<Handlers::OnPrompt>([gate](reply::Prompt, reply::Reply) { gate->wait(); });
    Harness h(std::move(s));
    h.submit("go");
    h.type("abc");
    h.app->handle(Key::of(KeyCode::Left).with_shift());
    h.app->handle(Key::of(KeyCode::Left).with_shift());
    h.ctrl(U'c');
    EXPECT_EQ(h.app->take_copy(), "bc");
    EXPECT_TRUE(h.app->running());
    h.press(KeyCode::Esc);  // with a selection: only clears it
    EXPECT_TRUE(h.app->running());
    EXPECT_EQ(h.app->editor().text(), "abc");
    h.ctrl(U'a');
    h.ctrl(U'd');  // with text: deletes forward, the reply keeps running
    EXPECT_EQ(h.app->editor().text(), "bc");
    EXPECT_TRUE(h.app->running());
    h.press(KeyCode::Esc);
    EXPECT_FALSE(h.app->running());
    gate->count_down();
    h.settle();
}

TEST_F(AppKeysTest, TabRunsItsShortcutOnlyWithoutAList) {
    auto s = setup();
    int tabs = 0;
    s.handlers.shortcuts.emplace_back(Key::of(KeyCode::Tab), [&](command::Context& context) {
        ++tabs;
        context.state.mode = "next";
    });
    Harness h(std::move(s));
    h.press(KeyCode::Tab);
    EXPECT_EQ(tabs, 1);
    EXPECT_EQ(h.app->state().mode, "next");
    h.type("/mo");
    h.press(KeyCode::Tab);
    EXPECT_EQ(tabs, 1);
    EXPECT_EQ(h.app->editor().text(), "/model");
}

TEST_F(AppKeysTest, PromptsTypedWhileAReplyRunsAreQueuedAndRecalled) {
    auto gate = std::make_shared<std::latch>(1);
    std::vector<std::string> prompts;
    app::Setup s;
    s.handlers.on_prompt =
        std::make_shared<Handlers::OnPrompt>([gate, &prompts](reply::Prompt prompt, reply::Reply) {
            prompts.push_back(prompt.text);
            if (prompt.text == "go") gate->wait();
        });
    Harness h(std::move(s));
    h.submit("go");
    h.submit("a");
    h.submit("b");
    EXPECT_EQ(h.app->state().queued, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(h.app->queue().entries().size(), 2u);
    h.press(KeyCode::Up);  // an empty editor recalls the newest queued prompt
    EXPECT_EQ(h.app->editor().text(), "b");
    EXPECT_EQ(h.app->state().queued, std::vector<std::string>{"a"});
    h.press(KeyCode::Enter);
    gate->count_down();
    h.settle();
    EXPECT_EQ(prompts, (std::vector<std::string>{"go", "a\n\nb"}));
}

TEST_F(AppKeysTest, UpMovesInsideTextAndBrowsesAtItsStart) {
    Harness h;
    h.submit("first");
    h.type("one");
    h.ctrl(U'j');
    h.type("two");
    h.press(KeyCode::Up);
    EXPECT_EQ(h.app->editor().text(), "one\ntwo");
    EXPECT_EQ(h.app->editor().cursor(), 3u);
    h.ctrl(U'a');
    h.press(KeyCode::Up);
    EXPECT_EQ(h.app->editor().text(), "first");
    h.press(KeyCode::Down);
    EXPECT_EQ(h.app->editor().text(), "one\ntwo");
}

TEST_F(AppKeysTest, CommandsActThroughTheirContext) {
    class Acting : public command::Command {
      public:
        std::string name() const override { return "act"; }
        std::string description() const override { return ""; }
        void run(const std::string& arguments, command::Context& context) override {
            if (arguments == "show") context.show({core::Span::text("out")});
            if (arguments == "copy") context.copy("copied");
            if (arguments == "text") context.state.prompt = "replaced";
            if (arguments == "exit") context.exit = true;
            if (arguments == "reply")
                context.reply([](reply::Reply reply) { reply.view({core::Span::text("v")}); });
        }
    };
    app::Setup s;
    s.commands.push_back(std::make_unique<Acting>());
    Harness h(std::move(s));
    h.submit("/act show");
    ASSERT_TRUE(h.app->window().has_value());
    h.press(KeyCode::Esc);
    h.submit("/act copy");
    EXPECT_EQ(h.app->take_copy(), "copied");
    h.submit("/act text");
    EXPECT_EQ(h.app->editor().text(), "replaced");
    h.app->apply(keymap::Cancel{});
    h.submit("/act reply");
    ASSERT_TRUE(h.app->running());
    EXPECT_FALSE(h.app->running()->prompt);
    h.settle();
    EXPECT_EQ(h.app->take_output(), (std::vector<entry::Output>{entry::Output::Entry{
                                        entry::Entry::View{{core::Span::text("v")}}}}));
    h.submit("/act exit");
    EXPECT_TRUE(h.app->quit());
}

}  // namespace
}  // namespace tui::app
