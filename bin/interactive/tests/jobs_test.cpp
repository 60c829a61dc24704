/*
 * Runs the jobs of a conversation worker inside the test process, against a provider that plays
 * back scripted events. `Served` launches the worker, whose thread builds and owns the
 * conversation; a test then queues jobs with a `Replies` object and compares the messages it has
 * `seen`. Before a test touches the conversation directly, it lets the queued jobs finish, through
 * `seen` or `close`. The undo point is tested as a plain function on hand-made sessions, and the
 * file handling on real files. The temporary folders, the environment and the current directory
 * belong to the whole process, so tests use their own subfolders and put the directory back.
 */
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bin/agent/recording.hpp"
#include "bin/agent/tests/fakes.hpp"
#include "bin/agent/workspace.hpp"
#include "bin/interactive/tests/conversation.hpp"
#include "bin/interactive/tests/folders.hpp"
#include "bin/interactive/tests/replies.hpp"
#include "bin/interactive/worker/history.hpp"
#include "bin/interactive/worker/thread.hpp"
#include "bin/interactive/worker/worker.hpp"
#include "platform/env.hpp"
#include "platform/file_io.hpp"
#include "platform/process.hpp"

namespace {

using namespace std::chrono_literals;
using agent_test::ScriptedProvider;
using core::session::Event;
using interactive_test::Replies;
using korvel::interactive::worker::Conversation;
using korvel::interactive::worker::Links;
using korvel::interactive::worker::Worker;
using korvel::interactive::worker::history::undo_point;
using Attempts = std::vector<std::vector<Event>>;
namespace fs = std::filesystem;

Event prompt(std::string text) {
    return korvel::agent::prompt("anthropic", {"m", "v"}, std::nullopt, std::move(text), {});
}

// The ID `t` pairs this result with the `call("t", "fs_read")` in the table below.
Event tool_result() {
    return Event::ToolResult{"t", core::session::ToolOutcome::Output{{}}};
}

// The order of the events comes from their position in the list; the times are just the moments of
// building it.
core::session::Session session_of(std::vector<Event> events) {
    core::session::Session session{{}, {}, std::chrono::system_clock::now()};
    for (auto& event : events)
        session.events.emplace_back(std::chrono::system_clock::now(), std::move(event));
    return session;
}

TEST(UndoPoint, IsTheFirstEventOfTheLastTurnInEffect) {
    using agent_test::done;
    using agent_test::invocation;
    using agent_test::text;
    // `point` is the index in `events` from which an undo would roll back, or nothing when no turn
    // is left.
    struct Case {
        const char* name;
        std::vector<Event> events;
        std::optional<std::size_t> point;
    };
    // Indexes count from 0. After a finished answer in events 0 to 3, an invocation at 4 opens a
    // turn of its own, so the point is 4. After a tool result, or after a failure that is retried,
    // the invocation carries on the same turn and the point stays 0. An interrupt at 3 ends the
    // retrying, so the invocation at 4 is a new turn again. In the last case `Rollback{4}` takes
    // events 4 to 7 out of effect, which leaves the turn at 0.
    const Case cases[] = {
        {"nothing", {}, std::nullopt},
        {"the prompt", {prompt("a"), invocation(), text("x"), done()}, 0},
        {"a compaction",
         {prompt("a"), invocation(), text("x"), done(), Event::Compaction{.summary = "s"}},
         4},
        {"/continue after an answer without tool results",
         {prompt("a"), invocation(), text("x"), done(), invocation(), text("y"), done()},
         4},
        {"an invocation after tool results",
         {prompt("a"), invocation(), agent_test::call("t", "fs_read"), done(), tool_result(),
          invocation(), text("y"), done()},
         0},
        {"a retried call",
         {prompt("a"), invocation(), agent_test::failed(agent_test::retryable("busy")),
          invocation(), text("y"), done()},
         0},
        {"a retry ended by an interrupt, then /continue",
         {prompt("a"), invocation(), agent_test::failed(agent_test::retryable("busy")),
          Event::Interrupt{}, invocation(), text("y"), done()},
         4},
        {"the second of two undos",
         {prompt("a"), invocation(), text("x"), done(), prompt("b"), invocation(), text("y"),
          done(), Event::Rollback{4}},
         0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(undo_point(session_of(c.events)), c.point) << c.name;
}

// One scripted model call that succeeds: it starts, streams a text and completes. An `Attempts`
// list holds one such vector for each call, in order.
std::vector<Event> answer(std::string text) {
    return {agent_test::invocation(), agent_test::text(std::move(text)), agent_test::done()};
}

// A worker on the scripted provider; `prepare` runs on its thread before it serves.
struct Served {
    // Points at a local variable of the worker's thread, so it is valid only while that thread
    // serves. It is declared before `worker` because members are initialised in order: the other
    // way round, this null could overwrite the pointer that the thread has already stored.
    Conversation* conversation = nullptr;
    Worker worker;

    // The launched function captures `this`, so the object has to stay where it was built. The
    // provider and `prepare` are copied into it, because it runs on another thread.
    explicit Served(std::shared_ptr<ScriptedProvider> provider,
                    std::function<void(Conversation&)> prepare = {})
        : worker(Worker::launch(
              [this, provider, prepare](core::Receiver<korvel::interactive::worker::Job> jobs,
                                        Links links) {
                  auto c = interactive_test::conversation(std::move(links), provider);
                  c.unsaved = true;
                  conversation = &c;
                  // Runs before `select` and before the first job, so the tools, settings or
                  // events it adds are in place when the conversation starts to serve.
                  if (prepare) prepare(c);
                  c.select();
                  korvel::interactive::worker::serve(c, jobs);
              })) {
        // Without this wait a test could read `conversation` while it is still null. The worker
        // goes on taking jobs afterwards.
        worker.close();  // waits until the conversation is set up
    }
    // Reads the session without a lock, so the jobs queued before have to be finished.
    std::vector<std::string> kinds() const { return agent_test::kinds(conversation->session); }
};

TEST(HistoryJobs, UndoRollsBackTurnByTurnAndRestoresThePrompt) {
    interactive_test::folders();
    Served served(std::make_shared<ScriptedProvider>(Attempts{answer("one"), answer("two")}));
    Replies ui;
    served.worker.undo(ui.reply());
    EXPECT_EQ(ui.seen(), std::vector<std::string>{"show: There is no turn to undo"});

    // Two turns are needed to show the order: the undos hand back `second` first and then `first`,
    // each for the input line.
    served.worker.ask({"first", {}}, ui.reply());
    served.worker.ask({"second", {}}, ui.reply());
    (void)ui.seen();
    served.worker.undo(ui.reply());
    EXPECT_EQ(ui.seen(),
              (std::vector<std::string>{"divider: Rolled back the last turn", "restore: second"}));
    served.worker.undo(ui.reply());
    EXPECT_EQ(ui.seen(),
              (std::vector<std::string>{"divider: Rolled back the last turn", "restore: first"}));
    served.worker.undo(ui.reply());
    EXPECT_EQ(ui.seen(), std::vector<std::string>{"show: There is no turn to undo"});
    auto kinds = served.kinds();
    // Undoing appends to the history instead of erasing it. The two undos that found no turn added
    // no event, while the message list, which shows only what is in effect, is empty.
    EXPECT_EQ(std::count(kinds.begin(), kinds.end(), "rollback"), 2);
    EXPECT_TRUE(served.worker.messages()->empty());
}

TEST(HistoryJobs, CompactNeedsAnAnswerAndTitleASavedSession) {
    interactive_test::folders();
    // The single scripted call fails, so the session gets a prompt but never an answer.
    Served served(std::make_shared<ScriptedProvider>(
        Attempts{{agent_test::invocation(),
                  agent_test::failed({core::provider::ModelProviderError::Request{"bad"}})}}));
    Replies ui;
    // Before the first prompt all three are refused: there is nothing to compact, no title to
    // show, and no session that could take a name.
    served.worker.compact("", ui.reply());
    served.worker.title("", ui.reply());
    served.worker.title("  a   name ", ui.reply());
    EXPECT_EQ(ui.seen(),
              (std::vector<std::string>{
                  "show: There is nothing to compact", "show: The session has no title yet",
                  "show: The session has no prompt yet, so it cannot be named"}));
    served.worker.ask({"hello", {}}, ui.reply());
    (void)ui.seen();
    served.worker.compact("", ui.reply());  // the only answer failed
    // Runs of spaces and tabs become one space and the ends are trimmed, so the title reads `a new
    // name`. The blank argument on the next call asks for the current title instead of setting
    // one, which is why a single title message is expected.
    served.worker.title("  a   new\tname ", ui.reply());
    served.worker.title(" ", ui.reply());
    EXPECT_EQ(ui.seen(),
              (std::vector<std::string>{"show: There is nothing to compact", "show: a new name"}));
}

TEST(HistoryJobs, ClearStartsANewConversationNamingTheOldOne) {
    interactive_test::folders();
    // Installed before the worker starts, so the worker finds this store from its first job on,
    // and destroyed after it.
    agent_test::UseStore store(std::make_shared<agent_test::FailingStore>(0));
    Served served(std::make_shared<ScriptedProvider>(Attempts{answer("one")}));
    Replies ui;
    // Without an earlier prompt there is no session to go back to, so the divider names none.
    served.worker.clear(ui.reply());
    EXPECT_EQ(ui.seen(), std::vector<std::string>{"divider: New conversation"});
    served.worker.ask({"hello", {}}, ui.reply());
    // Taken now because clearing empties the shared session ID, and the expected divider has to
    // name the old one.
    auto id = served.worker.shared().session;
    auto answered = ui.seen();
    ASSERT_FALSE(id.empty()) << ::testing::PrintToString(answered);
    served.worker.clear(ui.reply());
    EXPECT_EQ(ui.seen(), std::vector<std::string>{
                             "divider: New conversation · continue the previous one with korvel "
                             "session " +
                             id});
    EXPECT_EQ(served.worker.shared().session, "");
    // The new conversation carries none of the old prompt and answer, just the event that records
    // its workspace.
    EXPECT_EQ(served.kinds(), std::vector<std::string>{"workspace_changed"});
}

// A new conversation would leave the events that wait for the store behind, with nothing to take
// them there: it waits until the store has them all.
TEST(HistoryJobs, ClearWaitsUntilTheStoreHoldsTheConversation) {
    interactive_test::folders();
    // The test keeps its own pointer to the store, to switch the refusal on and off while the
    // worker uses it.
    auto store = std::make_shared<agent_test::FailingStore>(0);
    agent_test::UseStore use(store);
    Served served(std::make_shared<ScriptedProvider>(Attempts{answer("one")}));
    Replies ui;
    served.worker.ask({"hello", {}}, ui.reply());
    auto id = served.worker.shared().session;
    ASSERT_FALSE(id.empty());
    (void)ui.seen();
    store->refusing = true;
    // The new title is an event that the store refuses, so exactly one event waits when the
    // conversation is to be cleared.
    served.worker.title("a name", ui.reply());
    (void)ui.seen();
    served.worker.clear(ui.reply());
    auto seen = ui.seen();
    ASSERT_FALSE(seen.empty());
    // Checks the first message alone, since others may follow it.
    EXPECT_EQ(seen[0], "show: 1 event of session `" + id +
                           "` could not be saved: the disk is full; the conversation stays until "
                           "the store takes it")
        << ::testing::PrintToString(seen);
    // The unchanged ID shows that the old conversation is still the current one.
    EXPECT_EQ(served.worker.shared().session, id);

    // The same job succeeds once the store accepts events again: the waiting title is written and
    // the conversation is replaced.
    store->refusing = false;
    served.worker.clear(ui.reply());
    seen = ui.seen();
    EXPECT_EQ(seen, (std::vector<std::string>{
                        "divider: New conversation · continue the previous one with korvel "
                        "session " +
                            id,
                        "notice: Warning: The session is saved again: the store took the 1 event "
                        "that waited"}));
    // The title reached the old session in the store, so nothing was lost by clearing.
    EXPECT_EQ(korvel::agent::session_title(store->saved(id)), "a name");
}

TEST(HistoryJobs, ExportWritesTheTargetInTheWorkspace) {
    interactive_test::folders();
    auto work = fs::path(interactive_test::folders().work) / "export";
    fs::create_directories(work);
    // Points the conversation at a folder of this test, against which the relative targets below
    // are resolved.
    Served served(std::make_shared<ScriptedProvider>(Attempts{answer("the answer")}),
                  [&](Conversation& c) { c.workspace.directory = work; });
    Replies ui;
    served.worker.ask({"hello", {}}, ui.reply());
    (void)ui.seen();
    // A leading `json` selects the format and the rest is the file name, so this writes `out`. The
    // next target has no such word and gives Markdown.
    served.worker.export_(korvel::export_::target("json out"), ui.reply());
    served.worker.export_(korvel::export_::target("notes.md"), ui.reply());
    EXPECT_EQ(ui.seen(), (std::vector<std::string>{
                             "show: Exported the transcript to " + (work / "out").string(),
                             "show: Exported the transcript to " + (work / "notes.md").string()}));
    std::ifstream json(work / "out");
    std::string text((std::istreambuf_iterator<char>(json)), {});
    EXPECT_NE(text.find("\"events\""), std::string::npos) << text;
    std::ifstream markdown(work / "notes.md");
    std::string document((std::istreambuf_iterator<char>(markdown)), {});
    EXPECT_NE(document.find("the answer"), std::string::npos) << document;

    // The parent folder is not created: the export fails and passes on the system's reason.
    served.worker.export_(korvel::export_::target("missing/x.md"), ui.reply());
    EXPECT_EQ(ui.seen(), std::vector<std::string>{"show: Failed to export the transcript to " +
                                                  (work / "missing/x.md").string() +
                                                  ": No such file or directory"});

    // The system would see the path cut at the NUL and replace `notes.md`.
    served.worker.export_(korvel::export_::target(std::string("notes.md\0.md", 12)), ui.reply());
    EXPECT_EQ(ui.seen(),
              std::vector<std::string>{"show: Failed to export the transcript: path `" +
                                       work.string() + "/notes.md\\u{0}.md` contains a NUL byte"});
    std::ifstream again(work / "notes.md");
    // The file that the shortened path would have named still has its earlier content.
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(again)), {}), document);
}

// Run by the next test in a child whose files may not grow past 4 KiB: exports a large session.
TEST(HistoryJobs, ExportUnderAFileSizeLimit) {
    // The variable is the switch between the two roles: an ordinary run of the suite does not set
    // it and skips this test.
    auto target = platform::env::get("KORVEL_TEST_EXPORT_TARGET");
    if (!target) GTEST_SKIP() << "run by ExportThatFailsMidwayKeepsTheTarget";
    // The events go straight into the session, so no model call is needed. The 100000 characters
    // are far more than the 4096 bytes a file may hold here, so the write fails partway.
    Served served(std::make_shared<ScriptedProvider>(Attempts{}), [](Conversation& c) {
        c.session.events.emplace_back(std::chrono::system_clock::now(), prompt("hello"));
        c.session.events.emplace_back(std::chrono::system_clock::now(),
                                      agent_test::text(std::string(100000, 'x')));
    });
    Replies ui;
    served.worker.export_(korvel::export_::target(*target), ui.reply());
    // Standard output is the way back to the parent test, which looks for the failure message in
    // it.
    for (const auto& line : ui.seen())
        std::printf("%s\n", line.c_str());
}

TEST(HistoryJobs, ExportThatFailsMidwayKeepsTheTarget) {
    // In the child the variable is set. The filter already leaves this test out, and the check
    // also keeps a child from starting further children.
    if (platform::env::get("KORVEL_TEST_EXPORT_TARGET")) GTEST_SKIP();
    auto folder = fs::path(interactive_test::folders().work) / "limited";
    fs::create_directories(folder);
    auto target = folder / "kept.md";
    std::ofstream(target) << "old";
    platform::process::Command command;
    command.program = "/bin/sh";
    // The shell counts the limit in blocks of 512 bytes, so 8 make 4096. Exceeding it normally
    // kills the process with SIGXFSZ; an ignored signal stays ignored across `exec`, so the write
    // returns an error that can be reported. `$0` is the argument after the script, here the path
    // of this very test program.
    command.arguments = {"-c",
                         "ulimit -f 8; trap '' XFSZ; exec \"$0\" "
                         "--gtest_filter=HistoryJobs.ExportUnderAFileSizeLimit",
                         fs::read_symlink("/proc/self/exe").string()};
    command.environment = {{"KORVEL_TEST_EXPORT_TARGET", target.string()}};
    command.input = platform::process::Stdio::Null;
    command.output = platform::process::Stdio::Pipe;
    command.error = platform::process::Stdio::Null;
    auto child = platform::process::Child::spawn(command);
    ASSERT_TRUE(child);
    std::string out;
    char buffer[4096];
    // A read of 0 bytes is the end of the output. The deadline is computed anew on each pass, so
    // the 60 seconds limit a single read and not the whole child. Reading to the end before
    // waiting keeps the child from blocking on a full pipe.
    while (auto got = child->output->read(buffer, platform::process::Clock::now() + 60s)) {
        if (*got == 0) break;
        out.append(buffer, *got);
    }
    (void)child->wait();
    EXPECT_NE(out.find("show: Failed to export the transcript to " + target.string() +
                       ": File too large"),
              std::string::npos)
        << out;
    std::ifstream in(target);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "old");
    // The target is the folder's one entry, so the failed export left no partial file beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
}

// A command of a test extension whose task yields the scripted events after `steps` advances.
class Scripted : public core::extension::command::Command {
  public:
    Scripted(std::vector<Event> events, std::function<void()> on_advance = {})
        : events_(std::move(events)), on_advance_(std::move(on_advance)) {}
    core::extension::command::CommandInfo info() const override { return {"greet", "Greets"}; }
    std::vector<core::extension::command::Completion> complete(const std::string&) override {
        return {};
    }
    std::unique_ptr<core::extension::command::CommandTask> execute(
        const nlohmann::json& arguments, const core::session::Session&) override {
        // The argument has to be a JSON string, as `get` throws for other types. It is kept so
        // that a test can check what the worker passed on.
        argument = arguments.get<std::string>();
        return std::make_unique<Task>(*this);
    }
    std::string argument;

  private:
    // Holds a reference to its command, so the command has to outlive the task. The tests keep it
    // in a shared pointer.
    struct Task : core::extension::command::CommandTask {
        explicit Task(Scripted& owner) : owner(owner) {}
        Scripted& owner;
        bool cancelled = false;
        core::Spans render() const override { return {}; }
        void cancel() override { cancelled = true; }
        // The first call already finishes the task. A cancelled task yields an output without
        // events or view; otherwise it returns the scripted events and the text `view`.
        std::optional<core::extension::command::CommandOutput> advance() override {
            if (owner.on_advance_) owner.on_advance_();
            if (cancelled) return core::extension::command::CommandOutput{{}, {}};
            return core::extension::command::CommandOutput{owner.events_,
                                                           {core::Span::text("view")}};
        }
    };
    std::vector<Event> events_;
    std::function<void()> on_advance_;
};

TEST(ToolJobs, AnExtensionCommandsPromptRunsATurnAndAnEarlyInterruptRecordsNothing) {
    interactive_test::folders();
    // The command returns a prompt and a response. The prompt makes the worker start a turn after
    // the command, for which the provider has one answer ready.
    auto command = std::make_shared<Scripted>(
        std::vector<Event>{prompt("from the command"), agent_test::text("said")});
    Served served(std::make_shared<ScriptedProvider>(Attempts{answer("answered")}),
                  [&](Conversation& c) { c.tools.commands.push_back(command); });
    Replies ui;
    served.worker.command("greet", "a b", ui.reply());
    served.worker.command("other", "", ui.reply());
    auto seen = ui.seen();
    // Guards the fixed indexes below. The messages of the turn itself may vary, so the answer is
    // searched for and not expected at a position.
    ASSERT_GE(seen.size(), 4u);
    EXPECT_EQ(seen[0], "user: from the command");
    EXPECT_EQ(seen[1], "stream: said");
    EXPECT_EQ(seen[2], "show: view");
    EXPECT_NE(std::find(seen.begin(), seen.end(), "stream: answered"), seen.end());
    EXPECT_EQ(seen.back(), "show: The command /other is not available");
    EXPECT_EQ(command->argument, "a b");
    // The first two events come from the command, the other three from the model call that
    // followed.
    EXPECT_EQ(served.kinds(), (std::vector<std::string>{"prompt", "response", "invocation",
                                                        "response", "completion"}));

    Replies early;
    // Set before the job is queued, so the command is interrupted from the start. Its prompt is
    // dropped, and no model call is needed, which is why the provider has no attempts.
    early.interrupt->store(true);
    auto quiet = std::make_shared<Scripted>(std::vector<Event>{prompt("never")});
    Served interrupted(std::make_shared<ScriptedProvider>(Attempts{}),
                       [&](Conversation& c) { c.tools.commands.push_back(quiet); });
    interrupted.worker.command("greet", "", early.reply());
    // This part does not look at the replies, so `close` does the waiting before the session is
    // read.
    interrupted.worker.close();
    EXPECT_TRUE(interrupted.kinds().empty());
}

TEST(ToolJobs, TogglesAndTheSystemPrompt) {
    interactive_test::folders();
    agent_test::Trace trace;
    Served served(std::make_shared<ScriptedProvider>(Attempts{}), [&](Conversation& c) {
        c.tools.tools.push_back(std::make_shared<agent_test::FakeTool>("fs_read", trace));
        c.tools.tools.push_back(std::make_shared<agent_test::FakeTool>("fs_write", trace));
        // The origin ties a tool to its extension, which is what lets `extension:fs` address both
        // tools at once.
        c.tools.origins["fs_read"] = {"fs", std::nullopt};
        c.tools.origins["fs_write"] = {"fs", std::nullopt};
        c.tools.system = "from the tools";
        // The session's settings name the tools that are enabled, so both start switched on.
        c.settings.tools = {"fs_read", "fs_write"};
    });
    Replies ui;
    // Four refusals, each with its own message: no target, an unknown tool, an unknown extension
    // and an unknown MCP server.
    served.worker.toggle(true, "", ui.reply());
    served.worker.toggle(false, "x", ui.reply());
    served.worker.toggle(false, "extension:web", ui.reply());
    served.worker.toggle(false, "mcp:docs", ui.reply());
    EXPECT_EQ(ui.seen(),
              (std::vector<std::string>{
                  "show: Usage: /enable <tool | extension:<name> | mcp:<server>>",
                  "show: The session has no tool `x`. Type /tools to list the tools.",
                  "show: The session has no extension `web` with tools. Type /tools to list the "
                  "tools.",
                  "show: The session has no MCP server `docs` with tools. Type /tools to list the "
                  "tools."}));
    // Disabling the extension turns both tools off, and enabling `fs_write` alone then brings back
    // just that one. Successful toggles send no message.
    served.worker.toggle(false, "extension:fs", ui.reply());
    EXPECT_EQ(served.worker.toggle_targets(false).front().value, "extension:fs");
    served.worker.toggle(true, "fs_write", ui.reply());
    auto tools = served.worker.shared().tools;
    ASSERT_EQ(tools.size(), 2u);
    EXPECT_FALSE(tools[0].enabled);
    EXPECT_TRUE(tools[1].enabled);
    EXPECT_TRUE(ui.seen().empty());

    // The prompt is kept exactly as typed, spaces included. The wait in between is needed because
    // the settings belong to the worker's thread.
    served.worker.change_system("  spaced  ", ui.reply());
    served.worker.close();
    EXPECT_EQ(served.conversation->settings.prompt, "  spaced  ");
    // An empty text removes the session's own prompt. What is shown afterwards still has the part
    // that the tools contribute.
    served.worker.change_system("", ui.reply());
    served.worker.system(ui.reply());
    auto shown = ui.seen();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_NE(shown[0].find("from the tools"), std::string::npos) << shown[0];
    EXPECT_EQ(served.conversation->settings.prompt, "");
}

TEST(ToolJobs, TheToolsListingAndAnEmptyToolSet) {
    interactive_test::folders();
    Served served(std::make_shared<ScriptedProvider>(Attempts{}));
    Replies ui;
    // No tools were added in this setup, so a sentence takes the place of the listing.
    served.worker.tools(ui.reply());
    EXPECT_EQ(ui.seen(), std::vector<std::string>{"show: The session has no tools."});
}

TEST(ToolJobs, ChangingTheDirectoryCommitsOnlyOnceTheToolsAreReady) {
    interactive_test::folders();
    auto base = fs::path(interactive_test::folders().work) / "cd";
    fs::create_directories(base / "sub");
    // The temporary folder may lie behind a symbolic link. The paths compared below are resolved,
    // so the base has to be resolved as well.
    base = fs::canonical(base);
    // The worker changes the current directory of the whole process, so the test remembers it and
    // restores it at the end.
    auto before = fs::current_path();
    Served served(std::make_shared<ScriptedProvider>(Attempts{}), [&](Conversation& c) {
        c.workspace = korvel::agent::workspace::at(base);
        c.mcp.reset();
    });
    Replies ui;
    // Two jobs but one message: a missing folder is refused, while changing to the present folder
    // does nothing and says nothing.
    served.worker.change_directory("missing", ui.reply());
    served.worker.change_directory(".", ui.reply());  // the same directory
    EXPECT_EQ(ui.seen(), std::vector<std::string>{"show: `" + (base / "missing").string() +
                                                  "` is not a directory"});

    served.worker.change_directory("sub", ui.reply());
    EXPECT_EQ(ui.seen(), std::vector<std::string>{"activity: Loading tools"});
    EXPECT_EQ(fs::current_path(), fs::canonical(base / "sub"));
    EXPECT_EQ(served.worker.shared().workspace->directory, fs::canonical(base / "sub"));
    // Now `.` means `sub`, so this is again no change, and the session records one workspace event
    // instead of two.
    served.worker.change_directory(".", ui.reply());
    EXPECT_TRUE(ui.seen().empty());
    EXPECT_EQ(served.kinds(), std::vector<std::string>{"workspace_changed"});

    // A tool set that cannot be prepared leaves everything as it was.
    served.worker.close();
    // This configuration file does not exist, so preparing the tools for the next folder fails.
    served.conversation->mcp = std::vector<fs::path>{base / "absent.json"};
    served.worker.change_directory("..", ui.reply());
    auto seen = ui.seen();
    ASSERT_EQ(seen.size(), 2u);
    // `rfind` from position 0 tests for a prefix; the reason after it is left open. The loading
    // message comes first, so the refusal is the second one.
    EXPECT_EQ(seen[1].rfind("show: The working directory did not change: ", 0), 0u) << seen[1];
    EXPECT_EQ(fs::current_path(), fs::canonical(base / "sub"));
    fs::current_path(before);
}

TEST(ToolJobs, ReplacingAFileKeepsTheOldOneWhenTheWriteFails) {
    auto folder = fs::path(interactive_test::folders().work) / "replace";
    fs::create_directories(folder);
    auto target = folder / "t.md";
    std::ofstream(target) << "old";
    // A folder under the target's name makes the replacement fail, as a file cannot take the place
    // of a directory.
    fs::create_directory(folder / "dir.md");
    // The result is an error, so true means that the write failed and false that it succeeded.
    EXPECT_TRUE(korvel::interactive::worker::history::write_replacing(folder / "dir.md", "new"));
    EXPECT_FALSE(korvel::interactive::worker::history::write_replacing(target, "new"));
    std::ifstream in(target);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "new");
    // Counts names that start with a dot, which is how an unfinished temporary file would show
    // after either call. The iterator leaves out the `.` and `..` entries, so they do not count.
    std::size_t left = 0;
    for (const auto& entry : fs::directory_iterator(folder))
        left += entry.path().filename().string().starts_with(".");
    EXPECT_EQ(left, 0u);
}

}  // namespace
