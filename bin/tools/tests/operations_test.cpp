/*
 * Drives a tool set's run, compact, title, flush and close operations against fake tools and
 * scripted model replies. A run test enables some of the tools through `Settings`, then checks
 * what the provider was offered, what the session recorded and whether the tool list came back as
 * it was. Background events enter through `tasks.alongside`, and a test that needs one to be
 * pending waits on `Wakes` before it goes on, because the job finishes in its own time. The
 * fixture for titles replaces the global provider backing and restores it after the test.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include "bin/agent/recording.hpp"
#include "bin/agent/tests/fakes.hpp"
#include "bin/modes/resolve.hpp"
#include "bin/modes/settings.hpp"
#include "bin/provider/backing.hpp"
#include "bin/provider/model.hpp"
#include "bin/tasks/tests/wakes.hpp"
#include "bin/tools/tests/workspace.hpp"
#include "bin/tools/tools.hpp"

namespace {

using namespace agent_test;
using korvel::modes::config::Modes;
using korvel::modes::settings::Names;
using korvel::modes::settings::Settings;
using korvel::tasks::Tasks;
using korvel::tools::Tools;
using Set = std::set<std::string>;

// Limits the wait in `close`, so a side job that hangs fails the test and does not block it for
// good.
constexpr auto bounded = std::chrono::seconds(5);

// Resolves a default Config with an empty first argument, so the tests see the built-in modes
// alone.
Modes builtin() {
    return korvel::modes::config::resolve({}, korvel::modes::config::Config{}).modes;
}

korvel::provider::account::Account account(std::string_view text) {
    auto parsed = korvel::provider::parse_account(text);
    EXPECT_TRUE(parsed) << text;
    return *parsed;
}

// `trace` is declared first and so destroyed last, after the tools that were built with it.
struct ToolSet {
    Trace trace;
    Tools tools{
        {}, {}, "extension text", {}, {}, {}, Tasks::with(nullptr, 0, std::nullopt, {}, nullptr)};
    // The same objects as in `tools.tools`, in the same order, but under their concrete type so
    // that a test can read their recorded arguments. In a set of a, b and c, `fakes[2]` is c.
    std::vector<std::shared_ptr<FakeTool>> fakes;

    explicit ToolSet(std::vector<std::string> names) {
        for (auto& name : names) {
            fakes.push_back(std::make_shared<FakeTool>(name, trace));
            tools.tools.push_back(fakes.back());
        }
    }
};

// Fills in only the set of enabled tools; the first two fields stay blank, as the run and compact
// tests need no mode.
Settings enabling(Set tools) {
    return Settings{"", std::nullopt, std::move(tools)};
}

TEST(ModeSettings, TheBuiltInConfigurationOverAToolSet) {
    auto modes = builtin();
    tools_test::Folder folder;
    // Takes the names from the real bundled tools, so renaming one that a mode enables shows up
    // here.
    auto bundled = korvel::tools::bundled(folder.workspace().directory);
    ASSERT_TRUE(bundled) << bundled.error().render();
    const Names workspace = korvel::tools::names(bundled->tools);
    auto chat = Settings::initial(modes, workspace);
    EXPECT_EQ(chat.mode, "Chat");
    EXPECT_EQ(chat.tools, (Set{"exec_js", "goal_create", "goal_update", "goal_list"}));
    EXPECT_TRUE(chat.prompt.starts_with("The session is in Chat mode")) << chat.prompt;

    // Two more names join the workspace's tools. Chat picks up `skill` but leaves `task` off, so a
    // tool being present does not by itself enable it.
    auto full = workspace;
    full.insert(full.end(), {"skill", "task"});
    EXPECT_EQ(Settings::initial(modes, full).tools,
              (Set{"exec_js", "goal_create", "goal_update", "goal_list", "skill"}));

    auto work = Settings::initial(modes, workspace);
    ASSERT_TRUE(work.apply(modes, "Work", workspace));
    EXPECT_EQ(work.tools.size(), workspace.size());
    EXPECT_EQ(work.name(modes, workspace, "anthropic/m:v"), "Work");
    // `turn` returns how many tools it switched. With `fs_write` off the settings no longer match
    // Work and the name becomes Custom; switching it on again restores Work, so the name follows
    // the current tools and not the last mode applied.
    EXPECT_EQ(work.turn({"fs_write"}, false), 1u);
    EXPECT_EQ(work.name(modes, workspace, "anthropic/m:v"), "Custom");
    EXPECT_EQ(work.turn({"fs_write"}, true), 1u);
    EXPECT_EQ(work.name(modes, workspace, "anthropic/m:v"), "Work");
}

TEST(ToolSetRun, OffersOnlyTheEnabledToolsAndPutsThemBack) {
    // The tool left out later is the middle one, so putting it back at the end of the list would
    // not pass the comparison with `before`.
    ToolSet set({"a", "b", "c"});
    const auto before = set.tools.tools;
    // The first reply calls tool c and the second ends the turn with text, which is why the
    // provider is invoked twice for one run.
    ScriptedProvider provider({{invocation(), call("1", "c"), arguments("1", "{}"), done()},
                               {invocation(), text("done"), done()}});
    TraceObserver observer(set.trace);
    core::session::Session session;
    auto result = set.tools.run(enabling({"a", "c"}), account("work@anthropic"), provider,
                                {"m", "v"}, session, "turn text", observer);
    ASSERT_TRUE(result) << result.error().render();
    EXPECT_FALSE(*result);
    ASSERT_EQ(provider.seen.size(), 2u);
    EXPECT_EQ(provider.seen[0].tools, (std::vector<std::string>{"a", "c"}));
    EXPECT_EQ(provider.seen[0].system, "turn text");
    EXPECT_EQ(set.fakes[2]->arguments.size(), 1u);
    EXPECT_EQ(set.tools.tools, before);
    // Unlike the tool list, these two outlast the run: the task state keeps the enabled names and
    // the full model identifier, here `work@anthropic` joined with m and v as
    // `work@anthropic/m:v`.
    EXPECT_EQ(set.tools.tasks.offered(), (std::vector<std::string>{"a", "c"}));
    EXPECT_EQ(set.tools.tasks.model(), "work@anthropic/m:v");
    EXPECT_EQ(korvel::agent::final_response(session), "done");
}

TEST(ToolSetRun, NoEnabledToolAndBackgroundEventsRecordedInTheTurn) {
    ToolSet set({"a", "b"});
    const auto before = set.tools.tools;
    // Has to exist before the job starts, or the wake-up could pass uncounted.
    tools_test::Wakes wakes(set.tools.tasks);
    set.tools.tasks.alongside([](const auto&) {
        return std::optional<Event>(Event::Title{"A title", std::nullopt});
    });
    // Makes sure the title is already pending when the run begins; otherwise it could arrive later
    // and not be the first event.
    ASSERT_TRUE(wakes.wait_for(1));

    ScriptedProvider provider({{invocation(), text("hi"), done()}});
    TraceObserver observer(set.trace);
    core::session::Session session;
    auto result = set.tools.run(enabling({}), account("anthropic"), provider, {"m", "v"}, session,
                                std::nullopt, observer);
    ASSERT_TRUE(result) << result.error().render();
    EXPECT_TRUE(provider.seen[0].tools.empty());
    EXPECT_TRUE(set.tools.tasks.offered().empty());
    EXPECT_EQ(set.tools.tasks.model(), "anthropic/m:v");
    EXPECT_EQ(set.tools.tools, before);
    EXPECT_EQ(kinds(session)[0], "title") << "pending events come first in the turn";
    EXPECT_EQ(korvel::agent::session_title(session), "A title");
}

TEST(ToolSetCompact, UsesTheEnabledToolsAndLeavesTheTasksAlone) {
    ToolSet set({"a", "b"});
    // Plants a value that differs from the enabled tools, so the last checks would notice if
    // compacting replaced it.
    set.tools.tasks.limit({"x"});
    ScriptedProvider provider({{invocation(), text("summary"), done()}});
    TraceObserver observer(set.trace);
    core::session::Session session;
    // Gives the session one recorded prompt for the compaction to work on.
    korvel::agent::record(session, korvel::agent::prompt("fake", {"m", "v"}, {}, "fix it", {}));
    auto result = set.tools.compact(enabling({"b"}), provider, "fake", {"m", "v"}, session,
                                    std::nullopt, std::nullopt, observer);
    ASSERT_TRUE(result) << result.error().render();
    ASSERT_TRUE(*result);
    EXPECT_EQ(provider.seen[0].tools, std::vector<std::string>{"b"});
    EXPECT_EQ(set.tools.tasks.offered(), std::vector<std::string>{"x"});
    EXPECT_FALSE(set.tools.tasks.model());
}

// Counts how often anything asks the provider registry for the store, i.e. how often an
// account's login is checked.
class CountedBacking : public ::testing::Test {
  protected:
    // Both lookups fail on purpose, and the one for the store counts its calls. The backing is
    // global, so the replaced one is kept for TearDown.
    void SetUp() override {
        previous = korvel::provider::use_backing(
            {[this]() -> core::Result<std::shared_ptr<core::store::Store>> {
                 ++asked;
                 return core::fail("no store here");
             },
             []() -> core::Result<std::filesystem::path> { return core::fail("no folder"); }});
    }
    void TearDown() override { korvel::provider::use_backing(std::move(previous)); }

    // Atomic because the title job may raise it from another thread while the test goes on.
    std::atomic<int> asked = 0;
    korvel::provider::Backing previous;
};

TEST_F(CountedBacking, ATitleStartsOnlyWhenTitlesAreOnAndTheMessageIsNotBlank) {
    auto on = builtin();
    ASSERT_TRUE(on.titles);
    auto off = on;
    off.titles = false;
    ToolSet set({});
    auto anthropic = account("anthropic");

    EXPECT_FALSE(set.tools.title_with(off, anthropic, nullptr, {"m", "v"}, "Fix the build"));
    // The message is made up of a space, a newline, a tab and the wide space U+3000, so blank
    // covers more than ASCII whitespace.
    EXPECT_FALSE(set.tools.title_with(on, anthropic, nullptr, {"m", "v"}, " \n\t\u3000"));
    // Waits for any job that did start, so the zero that follows is final and not just early.
    EXPECT_TRUE(set.tools.tasks.close(bounded).empty());
    EXPECT_EQ(asked, 0) << "no title job ran";

    // True means that a job was started, not that a title came out of it: the store lookup fails,
    // so the job ends without an event.
    EXPECT_TRUE(set.tools.title_with(on, anthropic, nullptr, {"m", "v"}, "Fix the build"));
    EXPECT_TRUE(set.tools.tasks.close(bounded).empty()) << "a job that fails gives nothing";
    EXPECT_EQ(asked, 1) << "the job checked the account";
}

TEST(ToolSetRecording, FlushAndCloseRecordWhatWasDelivered) {
    ToolSet set({});
    core::session::Session session;
    EXPECT_TRUE(set.tools.flush(session));
    EXPECT_TRUE(session.events.empty()) << "nothing finished, nothing recorded";

    tools_test::Wakes wakes(set.tools.tasks);
    set.tools.tasks.alongside([](const auto&) {
        return std::optional<Event>(Event::Title{"one", std::nullopt});
    });
    // `flush` records what has been delivered so far, so the job must have finished first. The
    // `close` further down needs no such wait because it waits for the job itself.
    ASSERT_TRUE(wakes.wait_for(1));
    ASSERT_TRUE(set.tools.flush(session));
    EXPECT_EQ(korvel::agent::session_title(session), "one");

    set.tools.tasks.alongside([](const auto&) {
        return std::optional<Event>(Event::Title{"two", std::nullopt});
    });
    ASSERT_TRUE(set.tools.close(session));
    EXPECT_EQ(korvel::agent::session_title(session), "two");
    // One event from `flush` and one from `close`; a title that was flushed is not recorded a
    // second time.
    EXPECT_EQ(session.events.size(), 2u);
}

TEST(ToolSetRecording, TheFirstRecordingErrorIsReturned) {
    auto store = std::make_shared<FailingStore>(1);
    UseStore use(store);
    ToolSet set({});
    auto session = *store->create_session();

    // The two jobs may finish in either order, so the checks below count events and do not look at
    // which title came first.
    for (const char* title : {"a", "b"})
        set.tools.tasks.alongside([title](const auto&) {
            return std::optional<Event>(Event::Title{title, std::nullopt});
        });
    auto closed = set.tools.close(session);
    ASSERT_FALSE(closed);
    EXPECT_TRUE(closed.error().render().starts_with("The session is not saved: "))
        << closed.error().render();
    EXPECT_EQ(session.events.size(), 2u) << "the second event is recorded all the same";
    EXPECT_EQ(session.waiting.events, 2u) << "and waits behind the first";
}

}  // namespace
