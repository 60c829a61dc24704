// Another connection that holds the store's write lock, or a store that refuses events, in the
// middle of a turn, in every mode that runs turns: the events wait in the process and reach the
// store, in order, once it answers; a process that ends with events still waiting says so and
// fails.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "bin/run/tests/answers.hpp"
#include "bin/run/tests/binary.hpp"
#include "platform/process.hpp"
#include "providers/anthropic/tests/fake_api.hpp"
#include "tui/tests/tmux.hpp"

namespace {

using binary::Home;
using binary::lines;
using binary::sqlite;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

const std::string model = "anthropic/claude-test:default";

// The sqlite3 shell in a write transaction on the database for `seconds`, from the moment the
// first Messages request of the fake arrives: the turn is then under way.
struct Locker {
    fs::path database;
    fs::path marker;
    int seconds = 8;
    std::optional<platform::process::Child> shell;

    void start() {
        auto script = marker.string() + ".sql";
        {
            std::ofstream out(script);
            out << "BEGIN IMMEDIATE;\n.shell touch " << marker.string() << "; sleep " << seconds
                << "\nCOMMIT;\n";
        }
        platform::process::Command command{
            "sh",
            {"-c", "exec sqlite3 " + binary::shell_words({database.string()}) + " < " +
                       binary::shell_words({script})}};
        command.input = platform::process::Stdio::Null;
        command.output = platform::process::Stdio::Null;
        auto child = platform::process::Child::spawn(command);
        ASSERT_TRUE(child) << child.error().message();
        shell = std::move(*child);
        for (int i = 0; i < 200 && !fs::exists(marker); ++i)
            std::this_thread::sleep_for(25ms);
        ASSERT_TRUE(fs::exists(marker)) << "the lock was not taken";
    }
    bool held() const { return fs::exists(marker); }
    void wait() {
        if (shell) (void)shell->wait(platform::process::Clock::now() + 30s);
    }
};

struct Place {
    Home home;
    fake::AnthropicApi api;

    Place() {
        home.log_in("anthropic");
        home.write("config/korvel/korvel.yml", "titles: false\n");
        home.write("work/notes.txt", "alpha\nbeta\n");
    }

    // A turn that reads a file and answers, then a turn that answers.
    void script() {
        api.on_messages(fake::stream_of(
            answers::tool_call("toolu_1", "fs_read", {{"paths", {{{"path", "notes.txt"}}}}})));
        api.on_messages(fake::stream_of(answers::text({"Read it."})));
        api.on_messages(fake::stream_of(answers::text({"Second."})));
    }

    // Takes the write lock at the first Messages request.
    void lock_at_first_request(std::shared_ptr<Locker> locker) {
        api.check_messages([locker](const std::string&) -> std::optional<fake::Answer> {
            if (!locker->shell) locker->start();
            return std::nullopt;
        });
    }

    binary::Outcome korvel(std::vector<std::string> arguments) {
        return binary::korvel(home, std::move(arguments), std::nullopt,
                              {{"ANTHROPIC_BASE_URL", api.base()}});
    }

    std::string session_id() {
        auto ids = lines(sqlite(home.database(), "SELECT id FROM sessions"));
        return ids.size() == 1 ? ids[0] : std::string();
    }

    // The stored events as "position type", in the store's order, and whether their times
    // keep that order.
    std::vector<std::string> stored() {
        return lines(sqlite(home.database(),
                            "SELECT position || ' ' || json_extract(event, '$.type') FROM events "
                            "ORDER BY position"));
    }
    bool times_in_order() {
        return sqlite(home.database(),
                      "SELECT count(*) FROM events a JOIN events b ON a.session = b.session AND "
                      "b.position = a.position + 1 WHERE b.time < a.time") == "0\n";
    }
    std::vector<std::string> prompts() {
        return lines(sqlite(home.database(),
                            "SELECT json_extract(event, '$.text') FROM events WHERE "
                            "json_extract(event, '$.type') = 'prompt' ORDER BY position"));
    }
};

// korvel in a private tmux server, interactive in the work folder; the shell says "DONE" and
// korvel's exit status when it has ended.
struct Interactive {
    Place& at;
    tui::testing::Tmux tmux;

    void start() {
        std::string line;
        for (const auto& [name, value] : at.home.environment())
            line += value ? name + "='" + *value + "' " : "";
        line +=
            "ANTHROPIC_BASE_URL='" + at.api.base() + "' KORVEL_DOWNLOAD_URL='http://127.0.0.1:9' ";
        at.home.write("session.sh", "cd '" + at.home.work().string() + "'\nenv -u USERPROFILE " +
                                        line + KORVEL_EXECUTABLE + " -m " + model +
                                        "\necho \"DONE $?\"\nsleep 60\n");
        tmux.run({"new-session", "-d", "-x", "160", "-y", "50",
                  "sh " + at.home.root.string() + "/session.sh"});
        tmux.wait_for("Send a message to start");
    }
    // The pane once `shown` is in it, waiting up to `limit`.
    std::string wait_for(const std::string& shown, std::chrono::seconds limit = 20s) {
        auto until = std::chrono::steady_clock::now() + limit;
        std::string pane;
        do {
            pane = tmux.wait_for(shown);
            if (pane.find(shown) != std::string::npos) return pane;
        } while (std::chrono::steady_clock::now() < until);
        return pane;
    }
    std::string send(const std::string& text, const std::string& shown) {
        tmux.run({"send-keys", "-l", text});
        tmux.run({"send-keys", "Enter"});
        return wait_for(shown);
    }
    std::string leave() {
        std::this_thread::sleep_for(300ms);
        tmux.run({"send-keys", "C-c"});
        tmux.run({"send-keys", "C-c"});
        return wait_for("DONE");
    }
};

enum class Mode { Text, Events, Continued, Interactive };

struct Row {
    const char* name;
    Mode mode;
};

const Row rows[] = {
    {"run", Mode::Text},
    {"run --format events", Mode::Events},
    {"session -p", Mode::Continued},
    {"interactive", Mode::Interactive},
};

// Runs the row's two turns, the first under `locker` when there is one; what korvel wrote.
std::string two_turns(Place& at, const Row& row, std::shared_ptr<Locker> locker) {
    if (row.mode == Mode::Continued) at.api.on_messages(fake::stream_of(answers::text({"First."})));
    at.script();
    std::string shown;
    auto turn = [&](std::vector<std::string> arguments) {
        auto outcome = at.korvel(std::move(arguments));
        EXPECT_EQ(outcome.status, 0) << row.name << "\n" << outcome.err;
        shown += outcome.out + outcome.err;
    };
    if (row.mode == Mode::Interactive) {
        Interactive screen{at, {}};
        screen.start();
        if (locker) at.lock_at_first_request(locker);
        auto pane = screen.send("read the notes", "Read it.");
        if (locker) pane = screen.wait_for("The session is saved again");
        pane = screen.send("more", "Second.");
        pane = screen.leave();
        EXPECT_NE(pane.find("DONE 0"), std::string::npos) << pane;
        return pane;
    }
    if (row.mode == Mode::Continued) {
        // A saved session, continued while the store is locked.
        turn({"run", "-m", model, "--no-tools", "hello"});
        if (locker) at.lock_at_first_request(locker);
        turn({"session", at.session_id(), "-p", "read the notes"});
    } else {
        if (locker) at.lock_at_first_request(locker);
        std::vector<std::string> first{"run", "-m", model};
        if (row.mode == Mode::Events) first.insert(first.end(), {"--format", "events"});
        first.push_back("read the notes");
        turn(first);
    }
    at.api.check_messages({});
    turn({"session", at.session_id(), "-p", "more", "--no-tools"});
    return shown;
}

TEST(BusyStoreBinary, ATurnUnderAnotherConnectionsWriteLockIsStoredWholeAndInOrder) {
    for (const auto& row : rows) {
        // The same turns without a lock give the events the store must end up with.
        Place plain;
        two_turns(plain, row, nullptr);
        auto expected = plain.stored();
        ASSERT_GT(expected.size(), 10u) << row.name;

        Place busy;
        auto locker = std::make_shared<Locker>();
        locker->database = busy.home.database();
        locker->marker = busy.home.root / "locked";
        auto started = std::chrono::steady_clock::now();
        auto shown = two_turns(busy, row, locker);
        locker->wait();
        ASSERT_TRUE(locker->held()) << row.name << ": the store was never locked";
        EXPECT_GE(std::chrono::steady_clock::now() - started, 8s) << row.name;

        EXPECT_EQ(busy.stored(), expected) << row.name << "\n" << shown;
        EXPECT_TRUE(busy.times_in_order()) << row.name;
        auto prompts = busy.prompts();
        ASSERT_FALSE(prompts.empty()) << row.name;
        EXPECT_EQ(prompts.back(), "more") << row.name;
        EXPECT_NE(shown.find("The session is saved again"), std::string::npos) << row.name << "\n"
                                                                               << shown;
        if (row.mode == Mode::Events) {
            std::vector<std::string> told;
            for (const auto& text : lines(shown)) {
                auto parsed = nlohmann::json::parse(text, nullptr, false);
                if (parsed.is_object() && !parsed.contains("index"))
                    told.push_back(parsed["type"].get<std::string>());
            }
            EXPECT_EQ(told, (std::vector<std::string>{"not_saved", "saved"})) << shown;
        }
    }
}

// A store that refuses every model invocation of the session: the rest of the turn waits behind
// it until the process ends, which then says so, once, and fails.
TEST(BusyStoreBinary, AProcessThatEndsWithEventsStillWaitingSaysSoAndFails) {
    const std::string refuse =
        "CREATE TRIGGER refuse BEFORE INSERT ON events WHEN json_extract(NEW.event, '$.type') = "
        "'invocation' BEGIN SELECT RAISE(FAIL, 'no room'); END;";
    for (const auto& row : rows) {
        Place at;
        at.api.on_messages(fake::stream_of(answers::text({"First."})));
        at.api.on_messages(fake::stream_of(answers::text({"Second."})));
        std::string said;
        if (row.mode == Mode::Interactive) {
            sqlite(at.home.database(), refuse);
            Interactive screen{at, {}};
            screen.start();
            screen.send("hello", "First.");
            said = screen.leave();
            EXPECT_NE(said.find("DONE 1"), std::string::npos) << said;
        } else {
            std::vector<std::string> arguments{"run", "-m", model, "--no-tools", "hello"};
            if (row.mode == Mode::Events)
                arguments.insert(arguments.begin() + 1, {"--format", "events"});
            if (row.mode == Mode::Continued) {
                ASSERT_EQ(at.korvel(arguments).status, 0);
                arguments = {"session", at.session_id(), "-p", "more", "--no-tools"};
            }
            sqlite(at.home.database(), refuse);
            auto outcome = at.korvel(arguments);
            EXPECT_EQ(outcome.status, 1) << row.name << "\n" << outcome.err;
            auto err = lines(outcome.err);
            ASSERT_FALSE(err.empty()) << row.name;
            said = err.back();
            EXPECT_TRUE(said.starts_with("Error: ")) << row.name << "\n" << outcome.err;
            if (row.mode == Mode::Events) {
                EXPECT_EQ(err.size(), 1u) << outcome.err;
            }
        }
        auto id = at.session_id();
        EXPECT_NE(said.find("events of session `" + id + "` could not be saved: "),
                  std::string::npos)
            << row.name << "\n"
            << said;
        EXPECT_NE(said.find("no room"), std::string::npos) << row.name << "\n" << said;
    }
}

}  // namespace
