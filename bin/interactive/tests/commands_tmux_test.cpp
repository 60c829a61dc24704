#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "bin/agent/recording.hpp"
#include "bin/run/tests/answers.hpp"
#include "bin/run/tests/binary.hpp"
#include "net/tests/loopback.hpp"
#include "platform/process.hpp"
#include "providers/anthropic/tests/fake_api.hpp"
#include "stores/local/local.hpp"
#include "tui/tests/tmux.hpp"

namespace {

using binary::Home;
using binary::sqlite;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

const std::string listing =
    R"({"data":[{"id":"claude-test","max_input_tokens":200000,"max_tokens":8192}],"has_more":false})";
const fake::Answer refused{
    400,
    R"({"type":"error","error":{"type":"invalid_request_error","message":"refused"}})",
    "application/json",
    {}};

std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

std::string contents(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// A logged-in home without titles whose Anthropic requests go to a fake, and korvel running in
// its work folder inside a private tmux server.
struct Session {
    Home home;
    fake::AnthropicApi api;
    tui::testing::Tmux tmux;
    std::string command = "-m anthropic/claude-test:default";  // what `start` runs, before `extra`

    Session() {
        home.log_in("anthropic");
        home.write("config/korvel/korvel.yml", "titles: false\n");
        for (int i = 0; i < 10; ++i)
            api.on_listing({200, listing});
    }

    // `extra` goes on korvel's command line. With `exec`, korvel takes the place of the shell
    // and so leads the window's session, and its process id is in the file "pid" of the home.
    void start(const std::string& extra = "", bool exec = false) {
        std::string line;
        for (const auto& [name, value] : home.environment())
            line += value ? name + "='" + *value + "' " : "";
        line += "ANTHROPIC_BASE_URL='" + api.base() + "' KORVEL_DOWNLOAD_URL='http://127.0.0.1:9' ";
        std::string run = line + KORVEL_EXECUTABLE + " " + command + " " + extra;
        home.write("session.sh",
                   "cd '" + home.work().string() + "'\n" +
                       (exec ? "echo $$ >'" + (home.root / "pid").string() +
                                   "'\nexec env -u USERPROFILE " + run + "\n"
                             : "env -u USERPROFILE " + run + "\necho DONE\nsleep 60\n"));
        tmux.run({"new-session", "-d", "-x", "160", "-y", "50",
                  "sh " + home.root.string() + "/session.sh"});
        tmux.run({"set", "-s", "set-clipboard", "on"});
        tmux.wait_for("Send a message to start");
        tmux.wait_for("Chat");
    }

    // As `start`, but typed at an interactive bash, whose job control then holds korvel; its
    // process id is in the file "pid" of the home.
    void start_in_shell() {
        std::string line;
        for (const auto& [name, value] : home.environment())
            line += value ? name + "='" + *value + "' " : "";
        line += "ANTHROPIC_BASE_URL='" + api.base() + "' KORVEL_DOWNLOAD_URL='http://127.0.0.1:9' ";
        home.write("session.sh", "cd '" + home.work().string() + "'\necho $$ >'" +
                                     (home.root / "pid").string() + "'\nexec env -u USERPROFILE " +
                                     line + KORVEL_EXECUTABLE +
                                     " -m anthropic/claude-test:default\n");
        tmux.run({"new-session", "-d", "-x", "160", "-y", "50", "env", "PS1=$ ", "bash", "--norc",
                  "--noprofile", "-i"});
        tmux.run({"send-keys", "-l", "sh " + home.root.string() + "/session.sh"});
        tmux.run({"send-keys", "Enter"});
        tmux.wait_for("Send a message to start");
        tmux.wait_for("Chat");
    }

    // Types the line and sends it; the pane once `shown` is in it.
    std::string send(const std::string& text, const std::string& shown) {
        tmux.run({"send-keys", "-l", text});
        tmux.run({"send-keys", "Enter"});
        return tmux.wait_for(shown);
    }
    // Waits until the reply of the last prompt has ended, counting its summary rows.
    void answered(std::size_t turns) {
        for (int i = 0; i < 100; ++i) {
            auto pane = tmux.run({"capture-pane", "-p", "-J", "-S", "-"});
            std::size_t rows = 0;
            for (auto at = pane.find("✓ "); at != std::string::npos; at = pane.find("✓ ", at + 1))
                ++rows;
            if (rows >= turns) break;
            std::this_thread::sleep_for(50ms);
        }
        std::this_thread::sleep_for(200ms);
    }
    // Types the line and sends it, for a command that shows nothing.
    void quietly(const std::string& text) {
        tmux.run({"send-keys", "-l", text});
        tmux.run({"send-keys", "Enter"});
        std::this_thread::sleep_for(500ms);
    }
    // The clipboard once it holds `expected`, or what it holds after five seconds.
    std::string buffer(const std::string& expected) {
        std::string held;
        for (int i = 0; i < 100 && held != expected; ++i) {
            held = tmux.run({"show-buffer"});
            if (held != expected) std::this_thread::sleep_for(50ms);
        }
        return held;
    }
    // Closes what the last command showed. korvel takes an Escape followed within 100 ms by
    // another key as Alt with that key, so the next key waits well past that.
    void close() {
        tmux.run({"send-keys", "Escape"});
        std::this_thread::sleep_for(300ms);
    }
    void leave() {
        tmux.run({"send-keys", "C-c"});
        tmux.run({"send-keys", "C-c"});
        tmux.wait_for("DONE");
    }
    std::string count(const std::string& where) {
        return sqlite(home.database(), "SELECT count(*) FROM events WHERE " + where);
    }
};

TEST(CommandsTmux, StoppedByJobControlAndBroughtBackItSendsAndAnswersPrompts) {
    Session s;
    s.api.on_messages(fake::stream_of(answers::text({"Back ", "after the stop"})));
    s.start_in_shell();
    std::ifstream file(s.home.root / "pid");
    std::string pid;
    file >> pid;
    ASSERT_FALSE(pid.empty());
    platform::process::Command kill;
    kill.program = "kill";
    kill.arguments = {"-TSTP", pid};
    auto child = platform::process::Child::spawn(kill);
    ASSERT_TRUE(child);
    (void)child->wait();
    ASSERT_NE(s.tmux.wait_for("Stopped").find("Stopped"), std::string::npos);
    s.quietly("fg");
    auto pane = s.send("hello again", "after the stop");
    EXPECT_NE(pane.find("Back after the stop"), std::string::npos) << pane;
    s.answered(1);
    s.tmux.run({"send-keys", "C-c"});
    s.tmux.run({"send-keys", "C-c"});
    std::this_thread::sleep_for(500ms);
}

std::string pid_of(const Home& home) {
    std::ifstream file(home.root / "pid");
    std::string pid;
    file >> pid;
    return pid;
}

void signal(const std::string& name, const std::string& pid) {
    platform::process::Command kill;
    kill.program = "kill";
    kill.arguments = {"-" + name, pid};
    auto child = platform::process::Child::spawn(kill);
    ASSERT_TRUE(child);
    (void)child->wait();
}

// The settings of the pane's terminal, as `stty -a` shows them.
std::string pane_settings(tui::testing::Tmux& tmux) {
    auto tty = tmux.run({"display-message", "-p", "#{pane_tty}"});
    tty.erase(tty.find_last_not_of('\n') + 1);
    platform::process::Command stty;
    stty.program = "stty";
    stty.arguments = {"-a", "-F", tty};
    return tui::testing::output_of(stty);
}

// Run by `exec` as the window's command, korvel leads its session, where the kernel drops every
// stop: a request to stop leaves the terminal as korvel set it, and prompts go on.
TEST(CommandsTmux, LeadingItsSessionARequestToStopKeepsTheTerminal) {
    Session s;
    s.api.on_messages(fake::stream_of(answers::text({"Still ", "here"})));
    s.start("", true);
    auto pid = pid_of(s.home);
    ASSERT_FALSE(pid.empty());
    auto raw = pane_settings(s.tmux);
    ASSERT_NE(raw.find("-icanon"), std::string::npos) << raw;
    signal("TSTP", pid);
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(pane_settings(s.tmux), raw);
    auto pane = s.send("are you there", "Still here");
    EXPECT_NE(pane.find("Still here"), std::string::npos) << pane;
    s.answered(1);
    EXPECT_EQ(pane_settings(s.tmux), raw);
}

std::size_t threads_of(const std::string& pid) {
    return static_cast<std::size_t>(
        std::distance(fs::directory_iterator("/proc/" + pid + "/task"), fs::directory_iterator()));
}

// Esc reaches an MCP call that its server never answers: the turn ends at once, the next prompt
// is answered at once, and interrupted calls hold no threads.
TEST(CommandsTmux, AnInterruptReachesAnMcpCallThatNeverEnds) {
    Session s;
    constexpr int interrupts = 5;
    for (int i = 0; i < interrupts; ++i)
        s.api.on_messages(fake::stream_of(answers::tool_call(
            "toolu_" + std::to_string(i), "silent_echo", {{"n", std::to_string(i)}})));
    s.api.on_messages(fake::stream_of(answers::text({"Answered ", "at once"})));
    s.home.write("config/korvel/korvel.yml", "titles: false\nmode: Work\n");
    s.home.write("servers.json", R"({"mcpServers": {"silent": {"command": ")" MCP_FAKE_SERVER
                                 R"(", "args": ["silent-call"]}}})");
    s.start("--mcp-config '" + (s.home.root / "servers.json").string() + "'", true);
    auto pid = pid_of(s.home);
    ASSERT_FALSE(pid.empty());
    std::size_t threads = 0;
    for (int i = 0; i < interrupts; ++i) {
        SCOPED_TRACE(i);
        auto pane = s.send("call it " + std::to_string(i), "n: " + std::to_string(i));
        ASSERT_NE(pane.find("Call silent/echo n: " + std::to_string(i)), std::string::npos) << pane;
        std::this_thread::sleep_for(300ms);
        s.tmux.run({"send-keys", "Escape"});
        for (int tries = 0; tries < 100; ++tries) {
            pane = s.tmux.run({"capture-pane", "-p", "-J", "-S", "-"});
            if (occurrences(pane, "Interrupted") > static_cast<std::size_t>(i)) break;
            std::this_thread::sleep_for(50ms);
        }
        ASSERT_EQ(occurrences(pane, "Interrupted"), static_cast<std::size_t>(i + 1)) << pane;
        std::this_thread::sleep_for(300ms);
        if (i == 0) threads = threads_of(pid);
    }
    // threads that others start for a moment may still be there: wait for them to go
    for (int tries = 0; tries < 40 && threads_of(pid) > threads; ++tries)
        std::this_thread::sleep_for(50ms);
    EXPECT_LE(threads_of(pid), threads);
    auto started = std::chrono::steady_clock::now();
    auto pane = s.send("hello", "Answered at once");
    EXPECT_NE(pane.find("Answered at once"), std::string::npos) << pane;
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
}

TEST(CommandsTmux, UndoCopyExportAndClear) {
    Session s;
    s.api.on_messages(fake::stream_of(answers::text({"Hello ", "from the model"})));
    s.api.on_messages(fake::stream_of(answers::text({"Again"})));
    s.start();
    s.send("hello there", "from the model");
    s.answered(1);

    s.quietly("/copy");
    EXPECT_EQ(s.buffer("Hello from the model"), "Hello from the model");

    auto work = s.home.work().string();
    auto pane = s.send("/export", "Exported the transcript to");
    EXPECT_NE(pane.find("Exported the transcript to " + work + "/session-"), std::string::npos)
        << pane;
    EXPECT_NE(pane.find(".md"), std::string::npos) << pane;
    s.close();
    pane = s.send("/export json out", "Exported the transcript to " + work + "/out");
    EXPECT_NE(pane.find("Exported the transcript to " + work + "/out"), std::string::npos) << pane;
    s.close();
    pane = s.send("/export out.md", "Exported the transcript to " + work + "/out.md");
    EXPECT_NE(pane.find("Exported the transcript to " + work + "/out.md"), std::string::npos)
        << pane;
    s.close();
    std::ifstream json(s.home.work() / "out");
    EXPECT_EQ(json.get(), '{');

    pane = s.send("/undo", "Rolled back the last turn");
    EXPECT_NE(pane.find("Rolled back the last turn"), std::string::npos) << pane;
    EXPECT_EQ(s.count("event LIKE '%\"rollback\"%'"), "1\n");
    // The prompt is back in the editor, beside the transcript's: Enter sends it again.
    for (int i = 0; i < 100 && occurrences(pane, "hello there") < 2; ++i) {
        std::this_thread::sleep_for(50ms);
        pane = s.tmux.run({"capture-pane", "-p", "-J", "-S", "-"});
    }
    EXPECT_GE(occurrences(pane, "hello there"), 2u) << pane;
    s.tmux.run({"send-keys", "Enter"});
    pane = s.tmux.wait_for("Again");
    EXPECT_NE(pane.find("Again"), std::string::npos) << pane;
    s.answered(2);
    EXPECT_EQ(s.count("event LIKE '%\"prompt\"%'"), "2\n");

    auto id = sqlite(s.home.database(), "SELECT id FROM sessions");
    ASSERT_FALSE(id.empty());
    id.pop_back();
    pane = s.send("/clear", "New conversation");
    EXPECT_NE(pane.find("New conversation · continue the previous one with korvel session " + id),
              std::string::npos)
        << pane;
    s.quietly("/clear");
    pane = s.tmux.run({"capture-pane", "-p", "-J", "-S", "-"});
    EXPECT_EQ(occurrences(pane, "New conversation"), 2u) << pane;
    EXPECT_EQ(occurrences(pane, "continue the previous one"), 1u) << pane;
    s.leave();
}

// A stored event that cannot be read is named once in the transcript of the resumed session,
// and in both forms of its export, which hold every other event.
TEST(CommandsTmux, ADamagedEventIsNamedInTheTranscriptAndTheExport) {
    Session s;
    s.api.on_messages(fake::stream_of(answers::text({"Kept ", "answer"})));
    s.api.on_messages(fake::stream_of(answers::text({"Next answer"})));
    s.start();
    s.send("first prompt", "Kept answer");
    s.answered(1);
    s.leave();
    s.tmux.run({"kill-server"});

    auto id = sqlite(s.home.database(), "SELECT id FROM sessions");
    ASSERT_EQ(id.size(), 33u);
    id.pop_back();
    // The response's first delta; the rest of the answer still reads.
    auto position = sqlite(s.home.database(),
                           "SELECT min(position) FROM events WHERE json_extract(event, '$.type') "
                           "= 'response'");
    ASSERT_FALSE(position.empty());
    position.pop_back();
    sqlite(s.home.database(), "UPDATE events SET event = 'not json' WHERE position = " + position);

    s.command = "session " + id;
    s.start();
    auto named =
        "Warning: session `" + id + "`: event " + position + " cannot be read and is left out: ";
    auto pane = s.tmux.wait_for(named);
    EXPECT_EQ(occurrences(pane, named), 1u) << pane;
    EXPECT_NE(pane.find("first prompt"), std::string::npos) << pane;

    auto work = s.home.work().string();
    s.send("/export json out.json", "Exported the transcript to " + work + "/out.json");
    s.close();
    s.send("/export out.md", "Exported the transcript to " + work + "/out.md");
    s.close();
    auto json = nlohmann::json::parse(contents(s.home.work() / "out.json"));
    ASSERT_EQ(json["unreadable"].size(), 1u) << json.dump();
    EXPECT_EQ(json["unreadable"][0]["storedPosition"].dump(), position);
    EXPECT_TRUE(json["unreadable"][0]["reason"].get<std::string>().starts_with("expected"))
        << json.dump();
    EXPECT_NE(json.dump().find("first prompt"), std::string::npos) << json.dump();
    auto markdown = contents(s.home.work() / "out.md");
    EXPECT_EQ(occurrences(markdown, "- Left out: stored event " + position + " cannot be read: "),
              1u)
        << markdown;
    EXPECT_NE(markdown.find("first prompt"), std::string::npos) << markdown;

    // The conversation goes on without it.
    s.send("second prompt", "Next answer");
    s.answered(2);
    s.leave();
}

// A damaged row after a finished turn, then the conversation continued without a prompt and
// undone: the continued answer is kept when the session loads again, and the undo is stored at
// the continued turn's store position.
TEST(CommandsTmux, ATurnContinuedAfterADamagedRowIsKeptAndItsUndoStored) {
    const std::pair<std::string, std::string> cases[] = {
        {"a damaged title", "'not json'"},
        {"a row of a kind not known here", "'{\"type\":\"later_kind\"}'"},
    };
    for (const auto& [name, damage] : cases) {
        SCOPED_TRACE(name);
        Session s;
        s.api.on_messages(fake::stream_of(answers::text({"Kept answer"})));
        s.api.on_messages(fake::stream_of(answers::text({"Continued answer"})));
        s.start();
        s.send("first prompt", "Kept answer");
        s.answered(1);
        s.leave();
        s.tmux.run({"kill-server"});

        auto id = sqlite(s.home.database(), "SELECT id FROM sessions");
        ASSERT_EQ(id.size(), 33u);
        id.pop_back();
        auto renamed = binary::korvel(s.home, {"session", id, "--title", "Named"});
        ASSERT_EQ(renamed.status, 0) << renamed.err;
        sqlite(s.home.database(), "UPDATE events SET event = " + damage +
                                      " WHERE json_extract(event, '$.type') = 'title'");

        s.command = "session " + id;
        s.start();
        s.tmux.wait_for("cannot be read and is left out");
        s.send("/continue", "Continued answer");
        s.answered(2);
        auto store = local::Local::open(s.home.database());
        ASSERT_TRUE(store) << store.error().message;
        auto loaded = store->load_readable(id);
        ASSERT_TRUE(loaded && *loaded);
        EXPECT_EQ(korvel::agent::final_response((*loaded)->session), "Continued answer");

        auto pane = s.send("/undo", "Rolled back the last turn");
        EXPECT_EQ(pane.find("not saved"), std::string::npos) << pane;
        // The damaged row is no JSON: rows are told apart by their texts' start.
        const std::string rollback = "event LIKE '{\"type\":\"rollback\"%'";
        for (int i = 0; i < 100 && s.count(rollback) != "1\n"; ++i)
            std::this_thread::sleep_for(50ms);
        EXPECT_EQ(
            sqlite(s.home.database(),
                   "SELECT json_extract(event, '$.to') FROM events WHERE " + rollback),
            sqlite(
                s.home.database(),
                "SELECT max(position) FROM events WHERE event LIKE '{\"type\":\"invocation\"%'"));
        s.leave();
    }
}

// A session stored before its first prompt (its process was killed at once) opens as a new one
// would and keeps what the user then asks.
TEST(CommandsTmux, ASessionStoredBeforeItsFirstPromptGoesOnAsANewOne) {
    Session s;
    s.api.on_messages(fake::stream_of(answers::text({"Fresh answer"})));
    auto id = binary::stored_session(s.home.database());
    ASSERT_FALSE(id.empty());
    s.command = "session " + id;
    s.start();
    s.send("hello", "Fresh answer");
    s.answered(1);
    s.leave();
    EXPECT_EQ(sqlite(s.home.database(),
                     "SELECT json_extract(event, '$.text') FROM events WHERE session = '" + id +
                         "' AND json_extract(event, '$.type') = 'prompt'"),
              "hello\n");
}

// A Messages endpoint whose first answer waits until it is let go, so that another program can
// store an event while the first turn runs; it keeps the requests' bodies.
class HeldFirstAnswer {
  public:
    explicit HeldFirstAnswer(std::vector<std::string> answers) : answers_(std::move(answers)) {
        server_->Get(".*", [](const httplib::Request& request, httplib::Response& response) {
            loopback::reply(response, {200, request.path.ends_with("/models")
                                                ? listing
                                                : R"({"id":"claude-test","max_tokens":8192})"});
        });
        server_->Post(".*", [this](const httplib::Request& request, httplib::Response& response) {
            std::unique_lock lock(mutex_);
            bodies_.push_back(request.body);
            auto index = bodies_.size() - 1;
            changed_.wait_for(lock, 30s, [&] { return index > 0 || released_; });
            if (index >= answers_.size()) {
                loopback::reply(response, refused);
                return;
            }
            loopback::reply(response, fake::stream_of(answers_[index]));
        });
    }

    std::string base() const { return server_.url(""); }
    void release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }
    std::vector<std::string> bodies() {
        std::lock_guard lock(mutex_);
        return bodies_;
    }

  private:
    std::vector<std::string> answers_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> bodies_;
    bool released_ = false;
    loopback::HttpServer server_;
};

TEST(CommandsTmux, UndoAfterAnEventStoredBesideTheTurnKeepsThePreviousAnswer) {
    Home home;
    home.log_in("anthropic");
    home.write("config/korvel/korvel.yml", "titles: false\n");
    HeldFirstAnswer api({answers::text({"Answer one"}), answers::text({"Answer two"}),
                         answers::text({"Answer three"})});
    std::string line;
    for (const auto& [name, value] : home.environment())
        line += value ? name + "='" + *value + "' " : "";
    line += "ANTHROPIC_BASE_URL='" + api.base() + "' KORVEL_DOWNLOAD_URL='http://127.0.0.1:9' ";
    home.write("session.sh", "cd '" + home.work().string() + "'\nenv -u USERPROFILE " + line +
                                 KORVEL_EXECUTABLE +
                                 " -m anthropic/claude-test:default\necho DONE\nsleep 60\n");
    tui::testing::Tmux tmux;
    tmux.run(
        {"new-session", "-d", "-x", "160", "-y", "50", "sh " + home.root.string() + "/session.sh"});
    tmux.wait_for("Send a message to start");
    tmux.wait_for("Chat");
    auto send = [&](const std::string& text) {
        tmux.run({"send-keys", "-l", text});
        tmux.run({"send-keys", "Enter"});
    };

    send("first");
    auto invocations = [&] {
        return sqlite(home.database(),
                      "SELECT count(*) FROM events WHERE json_extract(event, "
                      "'$.type') = 'invocation'");
    };
    for (int i = 0; i < 400 && invocations() != "1\n"; ++i)
        std::this_thread::sleep_for(50ms);
    ASSERT_EQ(invocations(), "1\n") << "the first turn never asked the model";
    auto id = sqlite(home.database(), "SELECT id FROM sessions");
    ASSERT_EQ(id.size(), 33u);
    id.pop_back();
    // Another program, which takes no writer's claim, stores an event while the turn runs.
    sqlite(home.database(),
           "INSERT INTO events (session, position, time, event) SELECT id, (SELECT max(position) "
           "+ 1 FROM events WHERE session = id), 1, '{\"type\":\"title\",\"title\":\"Else\"}' "
           "FROM sessions");
    api.release();
    tmux.wait_for("Answer one");
    std::this_thread::sleep_for(500ms);
    send("second");
    tmux.wait_for("Answer two");
    std::this_thread::sleep_for(500ms);
    send("/undo");
    tmux.wait_for("Rolled back the last turn");
    // The undone prompt comes back to the editor, which a first Ctrl+C may empty.
    for (int i = 0; i < 20; ++i) {
        if (tmux.run({"capture-pane", "-p"}).find("DONE") != std::string::npos) break;
        tmux.run({"send-keys", "C-c"});
        std::this_thread::sleep_for(300ms);
    }

    // The rollback starts at the second prompt, as the store numbers it.
    EXPECT_EQ(sqlite(home.database(),
                     "SELECT json_extract(event, '$.to') FROM events WHERE json_extract(event, "
                     "'$.type') = 'rollback'"),
              sqlite(home.database(),
                     "SELECT position FROM events WHERE json_extract(event, '$.text') = "
                     "'second'"));
    auto next = binary::korvel(home, {"session", id, "--no-tools", "--prompt", "third"},
                               std::nullopt, {{"ANTHROPIC_BASE_URL", api.base()}});
    EXPECT_EQ(next.status, 0) << next.err;
    EXPECT_EQ(next.out, "Answer three\n");
    auto bodies = api.bodies();
    ASSERT_EQ(bodies.size(), 3u);
    auto messages = nlohmann::json::parse(bodies[2])["messages"];
    ASSERT_EQ(messages.size(), 3u) << messages.dump();
    EXPECT_NE(messages[1].dump().find("Answer one"), std::string::npos) << messages.dump();
    EXPECT_NE(messages[2].dump().find("third"), std::string::npos) << messages.dump();
}

TEST(CommandsTmux, CopyNumbersCountPromptsFromTheEnd) {
    Session s;
    s.api.on_messages(refused);
    s.api.on_messages(refused);
    s.start();
    s.send("first", "refused");
    std::this_thread::sleep_for(300ms);
    s.tmux.run({"send-keys", "-l", "second 2"});
    s.tmux.run({"send-keys", "Enter"});
    for (int i = 0; i < 100; ++i) {
        auto pane = s.tmux.run({"capture-pane", "-p", "-J", "-S", "-"});
        if (occurrences(pane, "refused") == 2) break;
        std::this_thread::sleep_for(50ms);
    }
    std::this_thread::sleep_for(300ms);
    auto pane = s.send("/copy", "There is no response to copy");
    EXPECT_NE(pane.find("There is no response to copy"), std::string::npos) << pane;
    s.close();
    s.quietly("/copy 1");
    EXPECT_EQ(s.buffer("second 2"), "second 2");
    s.quietly("/copy 2");
    EXPECT_EQ(s.buffer("first"), "first");
    s.leave();
}

TEST(CommandsTmux, ModesModelsAccountsAndTools) {
    Session s;
    s.start();
    auto pane = s.send("/mode", "Modes");
    EXPECT_NE(pane.find("● Chat"), std::string::npos) << pane;
    s.close();
    s.tmux.run({"send-keys", "Tab"});
    s.tmux.wait_for("Plan");
    std::this_thread::sleep_for(300ms);
    s.quietly("/disable fs_read");
    pane = s.send("/mode", "The settings of Plan with your changes");
    EXPECT_NE(pane.find("● Custom"), std::string::npos) << pane;
    EXPECT_NE(pane.find("The settings of Plan with your changes"), std::string::npos) << pane;
    s.close();

    pane = s.send("/tools", "✗ fs_read");
    EXPECT_NE(pane.find("✗ fs_read"), std::string::npos) << pane;
    EXPECT_NE(pane.find("✓ fs_glob"), std::string::npos) << pane;
    EXPECT_TRUE(std::regex_search(pane, std::regex("[0-9]+/[0-9]+ on"))) << pane;
    s.close();

    pane = s.send("/model", "Available models");
    EXPECT_NE(pane.find("● anthropic/claude-test:default"), std::string::npos) << pane;
    s.close();
    pane = s.send("/model x:y", "has no model");
    EXPECT_NE(pane.find("`anthropic` has no model `x:y`. Type `/model` to list the available "
                        "models."),
              std::string::npos)
        << pane;
    s.close();
    pane = s.send("/account", "Log in to another account");
    EXPECT_NE(pane.find("Accounts of anthropic"), std::string::npos) << pane;
    EXPECT_NE(pane.find("Log in to another account with korvel auth login --provider anthropic"),
              std::string::npos)
        << pane;
    s.close();

    fs::create_directories(s.home.work() / "sub");
    s.quietly("/cd sub");
    pane = s.send("/pwd", (s.home.work() / "sub").string());
    EXPECT_NE(pane.find((s.home.work() / "sub").string()), std::string::npos) << pane;
    s.close();
    pane = s.send("/cd nowhere", "is not a directory");
    EXPECT_NE(pane.find("`" + (s.home.work() / "sub/nowhere").string() + "` is not a directory"),
              std::string::npos)
        << pane;
    s.close();
    s.leave();
}

}  // namespace
