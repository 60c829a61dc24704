/*
 * Tests how a delegated task is started, takes its turns and reports to its parent. A `Runner`
 * checks the model identifier and the login, then hands back a `Task` with a session of its own;
 * `send` runs a turn there through a scripted provider. What that session records is forwarded
 * through a `Control` to the parent `Tasks`, wrapped with the task's id, and the tests read it
 * back with `drain`. Logins have to be in the store before a start can succeed. `Progress`, which
 * turns tool calls and recorded events into reports to the control, is also tested by itself.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "bin/agent/tests/fakes.hpp"
#include "bin/provider/account.hpp"
#include "bin/provider/choice.hpp"
#include "bin/provider/model.hpp"
#include "bin/provider/tests/support.hpp"
#include "bin/tasks/tests/wakes.hpp"
#include "bin/tools/runner.hpp"
#include "bin/tools/tests/workspace.hpp"

namespace {

using namespace agent_test;
using korvel::tasks::Control;
using korvel::tasks::Tasks;
using korvel::tools::runner::Progress;
using korvel::tools::runner::Runner;
using korvel::tools::runner::Task;

// A new flag, initially false. Ownership is shared so that a test can keep a handle and flip the
// flag after a control has been given it.
korvel::tasks::Flag flag() {
    return std::make_shared<std::atomic<bool>>(false);
}

// A control that keeps what a task reports of its tool calls.
class Reporting : public Control {
  public:
    using Control::Control;
    // Mutable because the two reporting methods they are filled from are const in `Control`.
    mutable std::vector<std::string> started;
    mutable std::vector<bool> finished;
    void tool_started(std::string_view text) const override { started.emplace_back(text); }
    void tool_finished(bool success) const override { finished.push_back(success); }
};

// Lends a test's scripted provider to one turn.
class Lent : public core::provider::ModelProvider {
  public:
    explicit Lent(ScriptedProvider& inner) : inner_(inner) {}
    std::expected<std::vector<core::provider::ModelInfo>, core::provider::ModelProviderError>
    list_models() override {
        return inner_.list_models();
    }
    core::IteratorPtr<Event> invoke(const core::provider::ModelInfo& model,
                                    const core::session::Session& session,
                                    const std::optional<std::string>& system,
                                    const std::vector<core::extension::tool::ToolInfo>& tools,
                                    core::provider::CancellationCheck cancelled) override {
        return inner_.invoke(model, session, system, tools, std::move(cancelled));
    }
    // Answered here with an empty list; the other calls go on to the scripted provider.
    std::vector<core::provider::LoginMethodInfo> login_methods() override { return {}; }
    std::expected<core::IteratorPtr<core::provider::LoginItem>, core::provider::ModelProviderError>
    login(const std::string& method, core::provider::LoginMethod input) override {
        return inner_.login(method, std::move(input));
    }

  private:
    // Not owned, so the test's provider must outlive this object. Because the script stays with
    // the test, a later turn carries on where the last one stopped, and `seen` can still be read
    // once the turn is over.
    ScriptedProvider& inner_;
};

class TaskRunner : public korvel::provider::testing::Backed {
  protected:
    void SetUp() override {
        // The base set-up comes first, as the tests add their logins through the store it
        // provides.
        Backed::SetUp();
        // The same words are used twice: as a file for the scripted `fs_read` call, and as the
        // instruction text passed to `load`, which is expected at the start of a task's system
        // prompt.
        workspace.write("work/AGENTS.md", "Task rules.");
        std::vector<std::string> warnings;
        auto loaded =
            korvel::tools::Extensions::load(workspace.workspace().directory, "Task rules.",
                                            korvel::tools::Sources::Files{}, warnings);
        // A fatal failure in SetUp makes gtest skip the test body, so no test runs with a null
        // `extensions`.
        ASSERT_TRUE(loaded) << loaded.error().render();
        extensions = std::make_unique<korvel::tools::Extensions>(std::move(loaded->extensions));
    }
    // Swaps the real provider for the scripted one but keeps the login check, so an account that
    // is not configured still gives an error. The lambda holds `provider` by reference, so it must
    // outlive the runner.
    Runner scripted(ScriptedProvider& provider) {
        return Runner(*extensions, workspace.workspace(),
                      [&provider](const korvel::provider::account::Account& account)
                          -> core::Result<std::unique_ptr<core::provider::ModelProvider>> {
                          TRY_VOID(account.require_configured());
                          return std::make_unique<Lent>(provider);
                      });
    }

    tools_test::Folder workspace;
    std::unique_ptr<korvel::tools::Extensions> extensions;
    // The top of the chain, at depth 0. As a fixture member it outlives the nested `Tasks` that
    // the test bodies create with a pointer to it.
    Tasks parent = Tasks::with(nullptr, 0, std::nullopt, {}, nullptr);
};

TEST_F(TaskRunner, ResolveChecksTheIdentifierAndTheLogin) {
    Runner runner(*extensions, workspace.workspace());
    // Compared with the parser's own message, which shows that the runner passes it on unchanged.
    EXPECT_EQ(runner.resolve("nothing").error(),
              korvel::provider::model("nothing").error().render());
    EXPECT_EQ(runner.resolve("anthropic/m:v").error(),
              "anthropic: not logged in (run `korvel auth login --provider anthropic`)");
    auto own = Tasks::with(nullptr, 1, std::nullopt, {}, &parent);
    EXPECT_EQ(runner.start({"anthropic/m:v", {}, false}, own).error(),
              "anthropic: not logged in (run `korvel auth login --provider anthropic`)");
    // The account is not logged in here either, yet the error is about the identifier, which names
    // no model: the form is checked before the login.
    EXPECT_EQ(runner.start({"anthropic", {}, false}, own).error(),
              korvel::provider::model("anthropic").error().render());

    // The runner is the one built before this login, so it looks at the store on each call and not
    // just when it is constructed.
    store->login("anthropic", std::nullopt);
    EXPECT_EQ(runner.resolve("anthropic/m:v"), "anthropic/m:v");
    EXPECT_TRUE(runner.start({"anthropic/m:v", {}, false}, own));
}

TEST_F(TaskRunner, ATurnForwardsEverythingItRecords) {
    store->login("anthropic", std::nullopt);
    ScriptedProvider provider({{invocation(), call("1", "fs_read"),
                                arguments("1", R"({"paths": ["AGENTS.md"]})"), done()},
                               {invocation(), text("The rules say so."), done()}});
    auto runner = scripted(provider);
    auto own = Tasks::with(nullptr, 1, std::nullopt, {}, &parent);
    // No tool is called `missing`. The start succeeds all the same, and the provider is later
    // offered `fs_read` alone.
    auto started = runner.start({"anthropic/m:v", {"fs_read", "missing"}, false}, own);
    ASSERT_TRUE(started) << started.error();
    // A cast to a reference throws if the runner returned some other type, so the test fails here
    // and does not go on with a null pointer.
    auto& task = dynamic_cast<Task&>(**started);
    ASSERT_TRUE(task.system());
    EXPECT_TRUE(task.system()->starts_with("Task rules.\n\n---\n\n")) << *task.system();
    EXPECT_EQ(task.system()->find("Delegate"), std::string::npos);
    // Starting a task already records one event, before anything is sent. It moves the prompt to
    // index 1.
    EXPECT_EQ(kinds(task.session()), std::vector<std::string>{"workspace_changed"});
    EXPECT_TRUE(task.session().id.empty());

    // The last argument is the task's number, which comes back as the string "4" in the forwarded
    // events.
    Reporting control(parent, flag(), flag(), 4);
    auto answer = task.send("Read the rules", control);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, "The rules say so.");
    ASSERT_EQ(provider.seen.size(), 2u);
    EXPECT_EQ(provider.seen[0].tools, std::vector<std::string>{"fs_read"});
    EXPECT_EQ(provider.seen[0].system, task.system());
    EXPECT_EQ(provider.seen[0].prompt, "Read the rules");
    ASSERT_EQ(control.started.size(), 1u);
    EXPECT_TRUE(control.started[0].starts_with("Read")) << control.started[0];
    EXPECT_EQ(control.finished, std::vector<bool>{true});

    auto forwarded = parent.drain();
    // The session's count includes the workspace change from the start, so the first turn also
    // forwards what was recorded before it.
    ASSERT_EQ(forwarded.size(), task.session().events.size()) << "each event forwarded once";
    for (std::size_t i = 0; i < forwarded.size(); ++i) {
        const auto& wrapped = std::get<Event::Task>(forwarded[i].second.kind);
        EXPECT_EQ(wrapped.id, "4");
        EXPECT_EQ(kind(*wrapped.event), kind(task.session().events[i].second));
        // The forwarded event keeps the time at which the task recorded it, not the time of
        // forwarding.
        EXPECT_EQ(forwarded[i].first, task.session().events[i].first);
    }
    const auto& prompt = std::get<Event::Prompt>(task.session().events[1].second.kind);
    EXPECT_EQ(prompt.provider, "anthropic");
    // The system text reached the provider with the request, as checked above, but it is not
    // stored in the prompt event.
    EXPECT_FALSE(prompt.system);
}

TEST_F(TaskRunner, ATaskWithoutToolsAndAFailingTurn) {
    store->login("work", std::nullopt);
    store->login("anthropic", "work");
    ScriptedProvider provider({{invocation(), text("no tools"), done()}});
    auto runner = scripted(provider);
    // The nested `Tasks` is a temporary that is gone after this statement, while the turns below
    // run later, so the task cannot depend on the caller's object.
    auto started = runner.start({"work@anthropic/m:v", {}, false},
                                Tasks::with(nullptr, 1, std::nullopt, {}, &parent));
    ASSERT_TRUE(started) << started.error();
    Control control(parent, flag(), flag(), 1);
    EXPECT_EQ((*started)->send("hi", control), "no tools");
    EXPECT_TRUE(provider.seen[0].tools.empty());
    EXPECT_TRUE(provider.seen[0].system) << "the extensions' instructions remain";

    auto failed = (*started)->send("again", control);  // nothing more is scripted
    ASSERT_FALSE(failed);
    // The message starts with the whole account name, so a failure under `work@anthropic` can be
    // told from one under plain `anthropic`.
    EXPECT_TRUE(failed.error().starts_with("work@anthropic: ")) << failed.error();
}

TEST_F(TaskRunner, FlushAndCloseForwardTheTasksOwnDeliveries) {
    store->login("anthropic", std::nullopt);
    // The script is empty because no turn is sent; the events come from the start and from the
    // side jobs.
    ScriptedProvider provider({});
    auto runner = scripted(provider);
    auto own = Tasks::with(nullptr, 1, std::nullopt, {}, &parent);
    auto started = runner.start({"anthropic/m:v", {}, false}, own);
    ASSERT_TRUE(started) << started.error();
    auto& task = dynamic_cast<Task&>(**started);
    Control control(parent, flag(), flag(), 2);

    // Watches the parent although the jobs belong to `own`: a delivery in a nested state wakes the
    // top of the chain.
    tools_test::Wakes wakes(parent);
    own.alongside([](const auto&) { return std::optional<Event>(Event::Interrupt{}); });
    ASSERT_TRUE(wakes.wait_for(1));
    task.flush(control);
    EXPECT_EQ(kinds(task.session()), (std::vector<std::string>{"workspace_changed", "interrupt"}));
    // No wait is needed this time, since closing the task waits for the job before it forwards.
    own.alongside([](const auto&) { return std::optional<Event>(Event::Interrupt{}); });
    task.close(control);
    EXPECT_EQ(task.session().events.size(), 3u);
    EXPECT_EQ(parent.drain().size(), 3u) << "the workspace change and both deliveries";
}

TEST_F(TaskRunner, ModelsOfOneOrEveryAccount) {
    Runner runner(*extensions, workspace.workspace());
    EXPECT_EQ(runner.models("no@such@thing").error(),
              korvel::provider::parse_account("no@such@thing").error().render());
    // Without a name the runner asks for the configured accounts, and with no login at all that
    // lookup's error is returned.
    EXPECT_EQ(runner.models(std::nullopt).error(), korvel::provider::configured().error().render());

    store->login("anthropic", std::nullopt);  // its server is not reachable in tests
    auto one = runner.models("anthropic");
    ASSERT_FALSE(one) << "a named account's error is returned";
    EXPECT_TRUE(one.error().starts_with("anthropic: ")) << one.error();
    // With no account named, a failing one does not fail the call. Its message goes into `errors`,
    // so an unreachable server cannot hide the models of the others.
    auto every = runner.models(std::nullopt);
    ASSERT_TRUE(every) << every.error();
    EXPECT_TRUE(every->models.empty());
    ASSERT_EQ(every->errors.size(), 1u);
    EXPECT_TRUE(every->errors[0].starts_with("anthropic: ")) << every->errors[0];
}

TEST(TaskProgress, ReportsTheFirstLineAndTheOutcomeKind) {
    auto parent = Tasks::with(nullptr, 0, std::nullopt, {}, nullptr);
    auto stop = flag();
    auto detached = flag();
    Reporting control(parent, stop, detached, 1);
    // Belongs to the caller and is updated through `progress`; it holds how many of the session's
    // events have been passed on.
    std::size_t forwarded = 0;
    Progress progress(control, forwarded);

    // The spans are joined before the text is cut. They give "  Read a.txt ", then further lines;
    // the part before the first newline is trimmed to "Read a.txt".
    progress.tool_started("t", {core::Span::text("  Read"), core::Span::text(" a.txt \n more"),
                                core::Span::text("\nrows")});
    progress.tool_started("t", {core::Span::text(" one line ")});
    EXPECT_EQ(control.started, (std::vector<std::string>{"Read a.txt", "one line"}));
    progress.tool_finished("t", {}, core::session::ToolOutcome::Output{});
    progress.tool_finished("t", {}, core::session::ToolOutcome::Failure{"x"});
    // A call that was not run is not reported as finished, so three outcomes leave two entries.
    progress.tool_finished("t", {}, core::session::ToolOutcome::NotRun{"y"});
    EXPECT_EQ(control.finished, (std::vector<bool>{true, false}));

    // The returned check reads the flags whenever it is called, so this one object follows the
    // changes below.
    auto cancelled = progress.cancellation();
    EXPECT_FALSE(cancelled());
    EXPECT_FALSE(progress.is_interrupted());
    stop->store(true);
    EXPECT_TRUE(cancelled());
    EXPECT_TRUE(progress.is_interrupted());
    // Cleared first, to show that the detached flag is enough by itself to cancel.
    stop->store(false);
    detached->store(true);
    EXPECT_TRUE(cancelled());

    core::session::Session session;
    session.events.emplace_back(core::Time{}, Event::Interrupt{});
    // Must be lowered again, because a detached control forwards nothing.
    detached->store(false);
    progress.recorded(session);
    // The counter already stands at 1, equal to the number of events, so this second call has
    // nothing new to forward.
    progress.recorded(session);
    EXPECT_EQ(forwarded, 1u);
    EXPECT_EQ(parent.drain().size(), 1u);
}

}  // namespace
