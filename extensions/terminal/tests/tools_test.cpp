#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <limits>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/tool.hpp"
#include "extensions/terminal/executable.hpp"
#include "extensions/terminal/terminals.hpp"
#include "platform/process.hpp"
#include "platform/tests/marked_processes.hpp"
#include "platform/thread.hpp"

namespace {

using namespace std::chrono_literals;
using core::session::ToolOutcome;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

struct Called {
    ToolOutcome outcome = ToolOutcome::NotRun{"never ended"};
    core::Spans view;
    int advances = 0;
    Clock::duration took{};

    json object() const {
        const auto* output = std::get_if<ToolOutcome::Output>(&outcome.kind);
        if (!output || output->contents.size() != 1) return json();
        return std::get<core::session::Content::Json>(output->contents[0].kind).value;
    }
    std::string failure() const {
        if (const auto* failure = std::get_if<ToolOutcome::Failure>(&outcome.kind))
            return failure->message;
        if (const auto* not_run = std::get_if<ToolOutcome::NotRun>(&outcome.kind))
            return "not run: " + not_run->reason;
        return "<an output>";
    }
    // The texts of the view's spans after the header, an elapsed time as "<duration>".
    std::string details() const {
        std::string text;
        bool header = true;
        for (const auto& span : view) {
            if (const auto* t = std::get_if<core::Span::Text>(&span.kind)) {
                if (t->text == " \u00b7 ") header = false;
                if (!header) text += t->text;
            } else if (std::holds_alternative<core::Span::Elapsed>(span.kind)) {
                text += "<duration>";
            }
        }
        return text;
    }
    std::string text() const {
        std::string text;
        for (const auto& span : view)
            if (const auto* t = std::get_if<core::Span::Text>(&span.kind)) text += t->text;
        return text;
    }
    bool shows(std::string_view text) const {
        for (const auto& span : view)
            if (const auto* t = std::get_if<core::Span::Text>(&span.kind); t && t->text == text)
                return true;
        return false;
    }
};

// The five tools of one extension, driven as the agent loop drives them.
struct Terminal {
    terminal::Terminals terminals;
    std::map<std::string, std::shared_ptr<core::extension::tool::Tool>> tools;
    core::session::Session session;

    Terminal() {
        for (const auto& item : terminals.extension().items)
            if (const auto* tool =
                    std::get_if<std::shared_ptr<core::extension::tool::Tool>>(&item.kind))
                tools[(*tool)->info().name] = *tool;
    }

    std::unique_ptr<core::extension::tool::ToolTask> invoke(const std::string& name,
                                                            const json& arguments) {
        return tools.at(name)->invoke(arguments, session);
    }

    static Called drive(core::extension::tool::ToolTask& task, Clock::duration limit = 30s) {
        Called called;
        auto started = Clock::now();
        while (Clock::now() - started < limit) {
            ++called.advances;
            if (auto outcome = task.advance()) {
                called.outcome = std::move(*outcome);
                break;
            }
        }
        called.took = Clock::now() - started;
        called.view = task.render();
        return called;
    }

    Called call(const std::string& name, const json& arguments) {
        auto task = invoke(name, arguments);
        return drive(*task);
    }

    Called run(const json& arguments) { return call("terminal", arguments); }
};

TEST(TerminalTool, AnswersWithTheExitAndTheOutput) {
    Terminal terminal;
    auto failed = terminal.run({{"command", "echo hi; exit 3"}});
    EXPECT_EQ(failed.object().dump(),
              R"({"exitStatus":3,"interrupted":false,"stderr":"","stderrLines":0,)"
              R"("stderrTruncated":false,"stdout":"hi\n","stdoutLines":1,)"
              R"("stdoutTruncated":false,"success":false,"timedOut":false})");
    EXPECT_EQ(failed.details(), " \u00b7 \u2717 exit 3 \u00b7 <duration>\nhi");

    auto succeeded = terminal.run({{"command", "echo fine"}, {"timeoutMs", "5000"}});
    EXPECT_EQ(succeeded.object()["success"], true);
    EXPECT_EQ(succeeded.details(), " \u00b7 \u2713 \u00b7 <duration>") << "no rows on success";

    auto timed_out = terminal.run({{"command", "sleep 5"}, {"timeoutMs", 200}});
    auto object = timed_out.object();
    EXPECT_EQ(object["timedOut"], true);
    EXPECT_EQ(object["exitStatus"], 1);
    EXPECT_EQ(object["hint"],
              "The command timed out after 200 ms; run it again with `background: true` and wait "
              "for it with `terminal_wait` if it takes longer or keeps running, such as a server.");
    EXPECT_LT(timed_out.took, 3s);
    EXPECT_TRUE(timed_out.shows("\u2717 timed out"));

    auto detached = terminal.run({{"command", "sleep 60 & echo $$"}});
    EXPECT_LT(detached.took, 3s);
    int group = std::stoi(detached.object()["stdout"].get<std::string>());
    EXPECT_FALSE(platform::process::group_alive(group)) << "the sleep is left";

    auto limited = terminal.run({{"command", "seq 1 10"}, {"head", 2}, {"tail", "2"}});
    EXPECT_EQ(limited.object()["stdout"], "1\n2\n[\u2026 6 lines omitted \u2026]\n9\n10\n");

    auto unbounded = terminal.run(
        {{"command", "exit 0"}, {"timeoutMs", std::numeric_limits<std::uint64_t>::max()}});
    EXPECT_EQ(unbounded.object()["success"], true) << "a huge timeout means no limit";

    auto merged = terminal.run({{"command", "echo a; echo b >&2; echo c"}, {"stderr", "merge"}});
    EXPECT_EQ(merged.object()["stdout"], "a\nb\nc\n");
    EXPECT_FALSE(merged.object().contains("stderrLines"));
}

TEST(TerminalTool, RefusesBadCallsInOrder) {
    const std::vector<std::pair<json, std::string>> cases = {
        {{{"command", "  "}, {"timeoutMs", 0}}, "command cannot be empty"},
        {{{"command", "x"}, {"timeoutMs", 0}, {"head", 0}}, "timeoutMs must be greater than zero"},
        {{{"command", "x"}, {"tail", 0}, {"stdout", "merge"}},
         "head and tail must be greater than zero"},
        {{{"command", "x"}, {"stdout", "merge"}, {"workdir", "/nonexistent"}},
         "only stderr can be merged"},
        {{{"command", "x"}, {"stdout", "discard"}, {"stderr", "merge"}},
         "stderr can only be merged into a captured stdout"},
        {{{"command", "x"}, {"workdir", "/etc/hostname"}, {"env", {{"", "1"}}}},
         "workdir `/etc/hostname` is not a directory"},
        {{{"command", "x"}, {"env", {{"A=B", "1"}, {"", "2"}}}},
         "environment variable `` is invalid"},
        {{{"command", "x"}, {"timeoutMs", -1}},
         "invalid terminal parameters: timeoutMs: invalid value: integer `-1`, expected u64"},
        {{{"command", "x"}, {"stderr", "both"}},
         "invalid terminal parameters: stderr: unknown variant `both`, expected one of "
         "`capture`, `discard`, `merge`"},
        {{{"command", "x"}, {"cwd", "/"}},
         "invalid terminal parameters: cwd: unknown field `cwd`, expected one of `command`, "
         "`timeoutMs`, `workdir`, `env`, `stdin`, `stdout`, `stderr`, `head`, `tail`, "
         "`background`"},
    };
    Terminal terminal;
    for (const auto& [arguments, message] : cases)
        EXPECT_EQ(terminal.run(arguments).failure(), message) << arguments.dump();

    for (const json& arguments : {json{{"command", "touch never"}}, json{{"bad", true}}}) {
        auto task = terminal.invoke("terminal", arguments);
        task->cancel();
        auto called = Terminal::drive(*task);
        EXPECT_EQ(called.failure(), "not run: the call was cancelled before it started");
        EXPECT_EQ(called.advances, 1);
    }
}

TEST(TerminalTool, RunsInTheWorkspace) {
    auto workspace = std::filesystem::temp_directory_path() /
                     ("korvel-terminal-" + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(workspace / "sub");
    Terminal terminal;
    terminal.session.events.emplace_back(
        core::Time{}, core::session::Event::WorkspaceChanged{{workspace, std::nullopt}});
    EXPECT_EQ(terminal.run({{"command", "pwd"}}).object()["stdout"], workspace.string() + "\n");
    EXPECT_EQ(terminal.run({{"command", "pwd"}, {"workdir", "sub"}}).object()["stdout"],
              (workspace / "sub").string() + "\n");
    EXPECT_EQ(terminal.run({{"command", "pwd"}, {"workdir", "/"}}).object()["stdout"], "/\n");
    EXPECT_EQ(terminal.run({{"command", "pwd"}, {"workdir", "gone"}}).failure(),
              "workdir `" + (workspace / "gone").string() + "` is not a directory");
    std::filesystem::remove_all(workspace);
}

TEST(TerminalTool, ACancelledCommandIsInterrupted) {
    Terminal terminal;
    auto task = terminal.invoke("terminal", {{"command", "sleep 30"}});
    EXPECT_FALSE(task->advance());
    EXPECT_FALSE(task->advance());
    task->cancel();
    auto called = Terminal::drive(*task);
    EXPECT_EQ(called.object()["interrupted"], true);
    EXPECT_EQ(called.object()["exitStatus"], 1);
    EXPECT_TRUE(called.shows("\u2717 interrupted"));
}

// Processes that leave the command's group or session end with it all the same, however the
// command ends, and the call answers when the command's own process is done.
TEST(TerminalTool, EveryProcessTheCommandStartedEndsWithIt) {
    struct Escape {
        const char* name;
        const char* command;  // `{}` is the duration of the sleep that escapes
    };
    const std::vector<Escape> escapes = {
        {"a new session", "setsid -f sleep {}"},
        {"job control", "set -m; sleep {} &"},
        {"a group of its own", "perl -e 'setpgrp(0, 0); exec \"sleep\", \"{}\"' &"},
        {"a double fork",
         "perl -MPOSIX -e 'fork and exit; POSIX::setsid(); fork and exit; exec \"sleep\", \"{}\"'"},
    };
    enum class End { Itself, TimedOut, Interrupted, Stopped };
    const std::vector<std::pair<End, const char*>> ends = {{End::Itself, "its own end"},
                                                           {End::TimedOut, "a timeout"},
                                                           {End::Interrupted, "an interrupt"},
                                                           {End::Stopped, "terminal_stop"}};
    int tag = 0;
    for (const auto& escape : escapes) {
        for (const auto& [end, end_name] : ends) {
            auto marker = platform::tests::sleep_marker(++tag);
            auto started = fmt::format(fmt::runtime(escape.command), marker);
            // The escape is in place before the command's own end, which comes after 0.3 s.
            auto text = started + (end == End::Itself ? "\nsleep 0.3; echo done" : "\nsleep 30");
            auto label = fmt::format("{} ended by {}", escape.name, end_name);
            Terminal terminal;
            Clock::duration answered{};
            json object;
            if (end == End::Itself) {
                auto called = terminal.run({{"command", text}});
                answered = called.took - 300ms;
                object = called.object();
                EXPECT_EQ(object["stdout"], "done\n") << label;
            } else if (end == End::TimedOut) {
                auto called = terminal.run({{"command", text}, {"timeoutMs", 500}});
                answered = called.took - 500ms;
                object = called.object();
                EXPECT_EQ(object["timedOut"], true) << label;
            } else if (end == End::Interrupted) {
                auto task = terminal.invoke("terminal", {{"command", text}});
                for (auto until = Clock::now() + 500ms; Clock::now() < until;)
                    EXPECT_FALSE(task->advance()) << label;
                task->cancel();
                auto called = Terminal::drive(*task);
                answered = called.took;
                object = called.object();
                EXPECT_EQ(object["interrupted"], true) << label;
            } else {
                auto job = terminal.run({{"command", text}, {"background", true}});
                std::this_thread::sleep_for(500ms);
                auto called = terminal.call("terminal_stop", {{"jobId", job.object()["jobId"]}});
                answered = called.took;
                object = called.object();
                EXPECT_EQ(object["status"], "stopped") << label;
            }
            EXPECT_EQ(platform::tests::marked(marker), std::vector<int>{}) << label;
            EXPECT_LT(answered, 1s) << label << ": " << object.dump();
            platform::tests::kill_marked(marker);
        }
    }
}

TEST(TerminalJobs, RunInTheBackgroundAndAnswerTheJobTools) {
    Terminal terminal;
    auto server =
        terminal.run({{"command", "echo 'Listening on 8080'; sleep 30"}, {"background", "true"}});
    auto object = server.object();
    EXPECT_EQ(object["jobId"], "1");
    EXPECT_EQ(object["status"], "running");
    EXPECT_TRUE(server.shows("bg #1"));
    EXPECT_LT(server.took, 2s);

    auto quick = terminal.run({{"command", "exit 2"}, {"background", true}});
    EXPECT_EQ(quick.object()["jobId"], "2");

    // The line was printed before the wait began.
    std::this_thread::sleep_for(200ms);
    auto ready = terminal.call("terminal_wait", {{"jobIds", {"1"}}, {"until", "Listening on"}});
    EXPECT_EQ(ready.object()["matched"], json({{"jobId", "1"}, {"line", "Listening on 8080"}}));
    EXPECT_GE(ready.advances, 2) << "the first advance never answers";
    EXPECT_TRUE(ready.shows("matched"));

    for (const auto* id : {"+2", "02", " 2 "})
        EXPECT_EQ(terminal.call("terminal_status", {{"jobId", id}}).object()["jobId"], "2") << id;
    EXPECT_EQ(terminal.call("terminal_status", {{"jobId", "7"}}).failure(),
              "job `7` does not exist");
    EXPECT_EQ(terminal.call("terminal_status", {{"jobId", " 7"}}).failure(),
              "job ` 7` does not exist");
    EXPECT_EQ(terminal.call("terminal_wait", {{"until", "("}})
                  .failure()
                  .rfind("invalid until pattern: ", 0),
              0u);
    EXPECT_EQ(terminal.call("terminal_wait", {{"jobIds", {"1", "9"}}}).failure(),
              "job `9` does not exist");

    auto stop_started = Clock::now();
    auto stopped = terminal.call("terminal_stop", {{"jobId", " 1 "}});
    EXPECT_LT(Clock::now() - stop_started, 5s);
    EXPECT_EQ(stopped.object()["status"], "stopped");
    EXPECT_EQ(stopped.object()["interrupted"], true);
    EXPECT_EQ(stopped.object()["exitStatus"], 1);
    EXPECT_TRUE(stopped.shows("\u25a0"));

    // Without ids the wait covers every job, finished ones too.
    auto all = terminal.call("terminal_wait", json::object());
    EXPECT_EQ(all.object()["jobs"].size(), 2u);
    EXPECT_EQ(all.object()["timedOut"], false);
    EXPECT_EQ(all.object()["jobs"][1]["status"], "failed");
    EXPECT_EQ(all.details(), " \u00b7 2/2 done");
}

TEST(TerminalJobs, AFailedStartUsesNoId) {
    auto jobs = terminal::jobs::Jobs::make();
    terminal::process::Request request;
    request.command = "true";
    auto missing = jobs->start("/nonexistent/bash", request, std::nullopt, 2000ms);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().render(), "No such file or directory");
    EXPECT_EQ(jobs->start(terminal::executable::default_(), request, std::nullopt, 2000ms), 1u);

    Terminal terminal;
    auto none = terminal.invoke("terminal_wait", {{"jobIds", json::array()}});
    auto called = Terminal::drive(*none);
    EXPECT_EQ(called.object(),
              json({{"interrupted", false}, {"jobs", json::array()}, {"timedOut", false}}));
    EXPECT_EQ(called.advances, 2);
    EXPECT_EQ(called.text().rfind("\u29d7 Wait for jobs \u00b7 ", 0), 0u) << called.text();
}

// Every thread that a job start needs (the readers, the input writer, the job's own) may fail
// to start: the start then fails, and an id it took stays spent.
TEST(TerminalJobs, AThreadThatCannotStartFailsTheStartAndSpendsItsId) {
    auto jobs = terminal::jobs::Jobs::make();
    terminal::process::Request request;
    request.command = "sleep 30";
    auto bash = terminal::executable::default_();
    ASSERT_EQ(jobs->start(bash, request, std::nullopt, 2000ms), 1u);
    std::size_t failing = 1;
    core::Result<std::uint64_t> started = core::fail("not started");
    for (; failing <= 10; ++failing) {
        platform::thread::testing::fail_start(failing);
        started = jobs->start(bash, request, std::nullopt, 2000ms);
        platform::thread::testing::fail_start(0);
        if (started) break;
        EXPECT_EQ(started.error().render().rfind("failed to start a thread: ", 0), 0u)
            << started.error().render();
    }
    EXPECT_GE(failing, 3u);  // at least one reader and the job's own thread
    ASSERT_TRUE(started);
    EXPECT_EQ(*started, 3u);  // the job whose own thread failed took 2
    EXPECT_EQ(jobs->ids(), (std::vector<std::uint64_t>{1, 3}));
    jobs->stop_all(jobs->ids());
}

TEST(TerminalJobs, TakeInputUntilItIsClosed) {
    Terminal terminal;
    terminal.run({{"command", "cat"}, {"background", true}});
    auto echoed = terminal.call("terminal_input", {{"jobId", "1"}, {"text", "hello\n"}});
    EXPECT_EQ(echoed.object()["stdout"], "hello\n");
    EXPECT_EQ(echoed.object()["status"], "running");

    auto closed = terminal.call("terminal_input", {{"jobId", "1"}, {"close", true}});
    EXPECT_EQ(closed.failure(), "<an output>");
    auto done = terminal.call("terminal_wait", {{"jobIds", {"1"}}, {"timeoutMs", 5000}});
    EXPECT_EQ(done.object()["jobs"][0]["status"], "completed");
    EXPECT_EQ(terminal.call("terminal_input", {{"jobId", "1"}, {"text", "more"}}).failure(),
              "job 1 has finished");
    EXPECT_EQ(terminal.call("terminal_input", {{"jobId", "1"}, {"close", "true"}})
                  .failure()
                  .rfind("invalid terminal_input parameters: close: invalid type", 0),
              0u);

    // A wait that runs out, and one that is cancelled, leave the job running.
    terminal.run({{"command", "sleep 30"}, {"background", true}});
    auto timed_out = terminal.call("terminal_wait", {{"jobIds", {"2"}}, {"timeoutMs", 0}});
    EXPECT_EQ(timed_out.object()["timedOut"], true);
    EXPECT_TRUE(timed_out.shows("timed out"));
    auto task = terminal.invoke("terminal_wait", {{"jobIds", {"2"}}});
    EXPECT_FALSE(task->advance());
    task->cancel();
    auto interrupted = Terminal::drive(*task);
    EXPECT_EQ(interrupted.object()["interrupted"], true);
    EXPECT_EQ(interrupted.object()["jobs"][0]["status"], "running");
    terminal::jobs::shutdown();
}

TEST(TerminalJobs, InputAJobDoesNotReadWaitsUpToABoundThenIsRefused) {
    Terminal terminal;
    terminal.run({{"command", "sleep 30"}, {"background", true}});
    const std::string piece(1 << 20, 'x');
    std::string refused;
    int taken = 0;
    for (; taken < 20 && refused.empty(); ++taken) {
        auto sent = terminal.call("terminal_input", {{"jobId", "1"}, {"text", piece}});
        if (sent.failure() != "<an output>") refused = sent.failure();
    }
    // The pipe takes its own share before anything waits.
    EXPECT_GE(taken, 8);
    EXPECT_LT(taken, 12);
    EXPECT_EQ(refused.rfind("job 1 has not read the ", 0), 0u) << refused;
    EXPECT_NE(refused.find("send more once it has read them (at most 8 MiB wait at a time)"),
              std::string::npos)
        << refused;
    terminal::jobs::shutdown();
}

}  // namespace
