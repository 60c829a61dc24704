/*
 * Checks that a saved session has one writing process at a time, by holding a first process in the
 * middle of its turn while others come to the same session. The gate is a fake model endpoint that
 * withholds its answer: a test closes it, starts a continuation, waits until its request has
 * arrived and then tries a second prompt, a rename, a delete or a request to the server. Opening
 * the gate lets the first process finish, after which the stored events show whether its turn is
 * whole. The remaining tests cover lock files, killed writers and sessions that hold no prompt or
 * do not load.
 */
#include <gtest/gtest.h>
#include <httplib.h>

#include <nlohmann/json.hpp>

#include <array>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "bin/run/tests/answers.hpp"
#include "bin/run/tests/binary.hpp"
#include "net/tests/loopback.hpp"

namespace {

using binary::Home;
using binary::korvel;
using binary::sqlite;
using namespace std::chrono_literals;

// A Messages endpoint that holds its answers while closed, so that a turn is still running when
// another process comes to its session.
class Gate {
  public:
    Gate() {
        // GET requests are answered even while the gate is closed and are not counted; only a
        // POST, which asks for an answer, is held.
        server_->Get(".*", [](const httplib::Request&, httplib::Response& response) {
            loopback::reply(response, {200, R"({"id":"claude-test","max_tokens":8192})"});
        });
        server_->Post(".*", [this](const httplib::Request&, httplib::Response& response) {
            std::unique_lock lock(mutex_);
            // Counted before the wait, so that `arrived` can see a request that is still being
            // held.
            ++arrived_;
            changed_.notify_all();
            // Waiting releases the mutex, which lets `set_open` and further requests in. After 20
            // seconds the answer is sent even if the gate is still closed, so a test has that long
            // to act on a held turn.
            changed_.wait_for(lock, 20s, [&] { return open_; });
            loopback::reply(response, {200, answers::text({"done"}), "text/event-stream"});
        });
    }

    std::string base() const { return server_.url(""); }
    void set_open(bool open) {
        std::lock_guard lock(mutex_);
        open_ = open;
        // The handlers and `arrived` wait on the same condition, so all are woken and each checks
        // its own predicate again.
        changed_.notify_all();
    }
    // Whether `count` requests have come, waiting a while for them.
    bool arrived(int count) {
        std::unique_lock lock(mutex_);
        // The count runs from the construction of the gate, so it includes the turn made by the
        // fixture: that is request 1, and the first continuation is request 2.
        return changed_.wait_for(lock, 20s, [&] { return arrived_ >= count; });
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int arrived_ = 0;
    // Open from the start, so that the fixture can make its session without being held.
    bool open_ = true;
    // Declared last, so that it is built after the members its handlers use and destroyed before
    // them.
    loopback::HttpServer server_;
};

// A saved session of one turn, and continuations of it against the gate.
struct Fixture {
    Home home;
    Gate gate;
    std::string id;

    Fixture() {
        home.log_in("anthropic");
        home.write("config/korvel/korvel.yml", "titles: false\n");
        auto made = korvel(home, {"run", "-m", "anthropic/claude-test:default", "--no-tools", "P0"},
                           std::nullopt, {{"ANTHROPIC_BASE_URL", gate.base()}});
        EXPECT_EQ(made.status, 0) << made.err;
        // The home is new and holds one session, so the query needs no condition. The cut to 32
        // characters drops the newline.
        id = sqlite(home.database(), "SELECT id FROM sessions").substr(0, 32);
    }

    binary::Environment endpoint() const { return {{"ANTHROPIC_BASE_URL", gate.base()}}; }
    std::vector<std::string> continuation(const std::string& prompt) const {
        return {"session", id, "--no-tools", "--prompt", prompt};
    }
    // A continuation left running, its output thrown away.
    platform::process::Child start(const std::string& prompt) const {
        // Spawned directly because the `korvel` helper returns only when the process has ended,
        // whereas here the test has to go on while the turn is held.
        platform::process::Command command{KORVEL_EXECUTABLE, continuation(prompt)};
        command.environment = home.environment();
        auto variables = endpoint();
        command.environment.insert(command.environment.end(), variables.begin(), variables.end());
        command.directory = home.work();
        // Nobody reads this child's output, and a pipe left unread could fill up and stall it.
        command.input = command.output = command.error = platform::process::Stdio::Null;
        auto child = platform::process::Child::spawn(command);
        EXPECT_TRUE(child) << child.error().message();
        return std::move(*child);
    }
    // Gives one prompt per line in stored order, so a first turn and its continuation read
    // "P0\nA1\n"; a prompt recorded by a refused process would show as a further line.
    std::string prompts() const {
        return sqlite(home.database(),
                      "SELECT json_extract(event, '$.text') FROM events WHERE session = '" + id +
                          "' AND json_extract(event, '$.type') = 'prompt' ORDER BY position");
    }
    // The inner query sorts the events before they are joined, giving the types of the session as
    // one line in stored order.
    std::string types() const {
        return sqlite(home.database(),
                      "SELECT group_concat(json_extract(event, '$.type'), ' ') FROM (SELECT event "
                      "FROM events WHERE session = '" +
                          id + "' ORDER BY position)");
    }
    // Lets the continuation `first` go on and checks that it stored its turn whole: its second
    // turn reads as the first (`turn`) did, nothing of a refused process among it.
    void expect_stored_whole(platform::process::Child& first, const std::string& turn) {
        // The first process is still waiting for its answer and cannot end before the gate opens,
        // so this has to come before the wait.
        gate.set_open(true);
        auto ended = first.wait(platform::process::Clock::now() + 30s);
        ASSERT_TRUE(ended) << ended.error().message();
        EXPECT_EQ(ended->code, 0);
        EXPECT_EQ(prompts(), "P0\nA1\n");
        auto turns = types();
        // The last "prompt " marks where the second turn begins. If the first turn read "x prompt
        // y" and the session now reads "x prompt y prompt y", the part cut out is "prompt y", with
        // which the first turn must end. Comparing ends allows for events stored ahead of the
        // first prompt, such as x, which the second turn need not repeat.
        auto second_turn = turns.rfind("prompt ");
        ASSERT_NE(second_turn, std::string::npos) << turns;
        EXPECT_TRUE(turn.ends_with(turns.substr(second_turn))) << turn << "\n" << turns;
    }
};

TEST(SessionWriterBinary, ASecondWriterIsRefusedBeforeItRecordsAnything) {
    Fixture f;
    // Taken while the session has a single turn, as the pattern for the second one.
    auto turn = f.types();
    f.gate.set_open(false);
    auto first = f.start("A1");
    // Once its request has arrived, the first process is known to be inside its turn; starting the
    // second one earlier would leave open which of them gets the session.
    ASSERT_TRUE(f.gate.arrived(2)) << "the first continuation never asked the model";

    // The gate is still closed, so the refusal has to come without an answer from the model. That
    // B1 was not stored is checked at the end, through the list of prompts.
    auto second = korvel(f.home, f.continuation("B1"), std::nullopt, f.endpoint());
    EXPECT_EQ(second.status, 1);
    EXPECT_EQ(second.err,
              "Error: session `" + f.id + "` is being written by another korvel process (pid " +
                  std::to_string(first.id()) + "); wait until it ends or start a new session\n");
    // Reading is not blocked.
    auto listed = korvel(f.home, {"session"});
    EXPECT_EQ(listed.status, 0) << listed.err;
    EXPECT_NE(listed.out.find(f.id), std::string::npos) << listed.out;

    f.expect_stored_whole(first, turn);
}

TEST(SessionWriterBinary, RenamesAndDeletesWaitForTheWritersTurnToEnd) {
    const std::vector<std::vector<std::string>> changes = {{"--title", "Elsewhere"}, {"--delete"}};
    for (const auto& change : changes) {
        // Each change gets a session of its own, since the delete would leave nothing for another
        // round.
        Fixture f;
        auto turn = f.types();
        f.gate.set_open(false);
        auto first = f.start("A1");
        ASSERT_TRUE(f.gate.arrived(2)) << "the first continuation never asked the model";

        std::vector<std::string> arguments = {"session", f.id};
        arguments.insert(arguments.end(), change.begin(), change.end());
        auto refused = korvel(f.home, arguments);
        EXPECT_EQ(refused.status, 1) << change[0];
        EXPECT_EQ(refused.out, "") << change[0];
        EXPECT_EQ(refused.err,
                  "Error: session `" + f.id + "` is being written by another korvel process (pid " +
                      std::to_string(first.id()) + "); wait until it ends or start a new session\n")
            << change[0];

        SCOPED_TRACE(change[0]);
        f.expect_stored_whole(first, turn);

        // Once the turn has ended, the change goes through.
        auto changed = korvel(f.home, arguments);
        EXPECT_EQ(changed.status, 0) << changed.err;
    }
}

// `korvel serve` on a loopback port of its own, killed at the end.
class Served {
  public:
    explicit Served(const Fixture& f) {
        // Port 0 lets the system choose a free port, so tests running side by side do not collide.
        // The address actually taken is then read from what the server prints.
        platform::process::Command command{KORVEL_EXECUTABLE, {"serve", "--listen", "127.0.0.1:0"}};
        command.environment = f.home.environment();
        auto variables = f.endpoint();
        command.environment.insert(command.environment.end(), variables.begin(), variables.end());
        command.directory = f.home.work();
        command.input = command.output = platform::process::Stdio::Null;
        command.error = platform::process::Stdio::Pipe;
        auto child = platform::process::Child::spawn(command);
        EXPECT_TRUE(child) << child.error().message();
        // Without a child there is nothing to read from; `child_` stays empty and the destructor
        // has nothing to kill.
        if (!child) return;
        child_.emplace(std::move(*child));
        std::string err;
        std::array<char, 4096> buffer{};
        auto deadline = platform::process::Clock::now() + 60s;
        // A read may return part of a line, so pieces are collected until a newline is in. An
        // error, the deadline or the end of the stream stops the loop, and the check of the text
        // below then reports what came.
        while (err.find('\n') == std::string::npos) {
            auto got = child_->error->read(buffer, deadline);
            if (!got || *got == 0) break;
            err.append(buffer.data(), *got);
        }
        const std::string serving = "Serving sessions on http://";
        EXPECT_TRUE(err.starts_with(serving)) << err;
        // What stands between the fixed words and the newline is the host and port, to which the
        // scheme is added again. With any other text `base_` stays empty.
        if (err.starts_with(serving))
            base_ = "http://" + err.substr(serving.size(), err.find('\n') - serving.size());
    }
    ~Served() {
        // The server keeps running until it is stopped, so it is killed here even when an
        // assertion has ended the test early.
        if (child_) child_->kill();
    }
    // The status line's code and the body of curl's answer.
    std::pair<int, std::string> request(const std::string& method, const std::string& path) const {
        // curl is told to write a newline and the status code after the body, so one output
        // carries both.
        auto outcome = binary::spawn(
            {"curl",
             {"-s", "--max-time", "60", "-X", method, "-w", "\n%{http_code}", base_ + path}},
            std::nullopt);
        // Splitting at the last newline keeps any newlines inside the body: "{}\n409" gives 409
        // and "{}". Without a newline the code is 0 and the text holds whatever curl printed, for
        // the failure message.
        auto end = outcome.out.rfind('\n');
        if (end == std::string::npos) return {0, outcome.out + outcome.err};
        return {std::atoi(outcome.out.c_str() + end + 1), outcome.out.substr(0, end)};
    }

  private:
    std::optional<platform::process::Child> child_;
    std::string base_;
};

TEST(SessionWriterBinary, TheServersDeleteWaitsForAnotherProcesssTurn) {
    Fixture f;
    auto turn = f.types();
    Served served(f);
    f.gate.set_open(false);
    auto first = f.start("A1");
    ASSERT_TRUE(f.gate.arrived(2)) << "the first continuation never asked the model";

    auto [status, body] = served.request("DELETE", "/sessions/" + f.id);
    EXPECT_EQ(status, 409);
    // The body is compared as text. nlohmann's `json` sorts object keys, so the expected string
    // puts "error" before "message" whatever the order written here.
    EXPECT_EQ(body, nlohmann::json({{"error", "conflict"},
                                    {"message", "session `" + f.id +
                                                    "` is being written by another korvel "
                                                    "process (pid " +
                                                    std::to_string(first.id()) +
                                                    "); wait until it ends or start a new "
                                                    "session"}})
                        .dump());

    f.expect_stored_whole(first, turn);
    // With the writer gone the same request succeeds, and 204 means that no body comes with it.
    EXPECT_EQ(served.request("DELETE", "/sessions/" + f.id).first, 204);
}

TEST(SessionWriterBinary, ARemovedLockFileLetsNoSecondWriterIn) {
    Fixture f;
    auto lock = f.home.database().parent_path() / "sessions" / (f.id + ".lock");
    f.gate.set_open(false);
    auto first = f.start("A1");
    ASSERT_TRUE(f.gate.arrived(2)) << "the first continuation never asked the model";
    // `remove` returns true only if the file was there, which also proves that the running writer
    // had made it. The process itself goes on with its turn.
    ASSERT_TRUE(std::filesystem::remove(lock));

    auto second = korvel(f.home, f.continuation("B1"), std::nullopt, f.endpoint());
    EXPECT_EQ(second.status, 1);
    // The refusal stands without the file, but unlike in the tests above the message names no pid.
    EXPECT_EQ(second.err, "Error: session `" + f.id +
                              "` is being written by another korvel process; wait until it ends "
                              "or start a new session\n");

    f.gate.set_open(true);
    auto ended = first.wait(platform::process::Clock::now() + 30s);
    ASSERT_TRUE(ended) << ended.error().message();
    EXPECT_EQ(ended->code, 0);
    EXPECT_EQ(f.prompts(), "P0\nA1\n");
}

// Lock files do not pile up: a writer that ends takes its own with it, and a delete takes the one
// a killed writer left.
TEST(SessionWriterBinary, NeitherAnEndedWriterNorADeletedSessionLeavesALockFile) {
    Fixture f;
    auto lock = f.home.database().parent_path() / "sessions" / (f.id + ".lock");
    // The process that made the session has already ended, so its lock file must be gone before
    // the test puts one there by hand.
    EXPECT_FALSE(std::filesystem::exists(lock));
    // Stands in for the file of a killed writer: it exists, but no process holds it, so the delete
    // must go through. The temporary stream closes at the end of the statement, which puts the
    // text on disk before korvel starts.
    std::ofstream(lock) << "4242\n";
    auto deleted = korvel(f.home, {"session", f.id, "--delete"});
    EXPECT_EQ(deleted.status, 0) << deleted.err;
    EXPECT_FALSE(std::filesystem::exists(lock));
    EXPECT_TRUE(std::filesystem::is_empty(lock.parent_path()));
}

TEST(SessionWriterBinary, ContinuingTheNewestSaysWhichSessionItTookAndWhy) {
    Fixture f;
    auto made = korvel(f.home, {"run", "-m", "anthropic/claude-test:default", "--no-tools", "P1"},
                       std::nullopt, f.endpoint());
    ASSERT_EQ(made.status, 0) << made.err;
    // Two sessions exist by now, and the one that is not the fixture's is the newer.
    auto newest = sqlite(f.home.database(), "SELECT id FROM sessions WHERE id <> '" + f.id + "'")
                      .substr(0, 32);
    // Unlike a single damaged event, which is left out, an unreadable time in every event makes
    // the whole session fail to load, so `-c` has to move on to the next one.
    sqlite(f.home.database(), "UPDATE events SET time = 'x' WHERE session = '" + newest + "'");

    auto continued = korvel(f.home, {"-c"}, std::nullopt, f.endpoint());
    // No prompt is given, so the command ends with 1 even though a session was chosen. The choice
    // is therefore read from standard error: first the session skipped, then the one taken.
    EXPECT_EQ(continued.status, 1);
    const std::string skipped = "Warning: session `" + newest + "` cannot be loaded: ";
    EXPECT_TRUE(continued.err.starts_with(skipped)) << continued.err;
    EXPECT_NE(continued.err.find("\nContinuing session `" + f.id +
                                 "`, the newest of this directory that loads\n"),
              std::string::npos)
        << continued.err;
}

// Killed at once, a process leaves its session without any event, or with only the folder it
// worked in.
TEST(SessionWriterBinary, ASessionLeftBeforeItsFirstPromptContinuesAsANewOne) {
    for (bool workspace : {false, true}) {
        SCOPED_TRACE(workspace ? "a workspace event" : "no event");
        Fixture f;
        std::vector<core::session::Event> events;
        if (workspace)
            events.emplace_back(core::session::Event::WorkspaceChanged{{f.home.work(), {}}});
        // The session is written straight into the database, with an empty list or one workspace
        // event, since a normal run would store a prompt too.
        auto id = binary::stored_session(f.home.database(), events);
        ASSERT_FALSE(id.empty());
        auto continued = korvel(f.home, {"session", id, "--no-tools", "--prompt", "hi"},
                                std::nullopt, f.endpoint());
        EXPECT_EQ(continued.status, 0) << continued.err;
        EXPECT_EQ(continued.out, "done\n");
        // The result must be exactly one line, so the prompt is stored once and is the first of
        // its session.
        EXPECT_EQ(sqlite(f.home.database(),
                         "SELECT json_extract(event, '$.text') FROM events WHERE session = '" + id +
                             "' AND json_extract(event, '$.type') = 'prompt'"),
                  "hi\n");
    }
}

TEST(SessionWriterBinary, AKilledWriterFreesItsSessionAtOnce) {
    Fixture f;
    f.gate.set_open(false);
    auto first = f.start("A1");
    ASSERT_TRUE(f.gate.arrived(2)) << "the first continuation never asked the model";
    first.kill();
    // Waiting until the process is really gone keeps the next one from meeting a writer that is
    // still dying.
    ASSERT_TRUE(first.wait(platform::process::Clock::now() + 30s));
    // Reopened before the next run, whose own request would otherwise be held as well.
    f.gate.set_open(true);

    auto next = korvel(f.home, f.continuation("B1"), std::nullopt, f.endpoint());
    EXPECT_EQ(next.status, 0) << next.err;
    // A1 is still there although its turn was never answered: the prompt had been stored before
    // the kill, and the next turn follows it.
    EXPECT_EQ(f.prompts(), "P0\nA1\nB1\n");
}

}  // namespace
