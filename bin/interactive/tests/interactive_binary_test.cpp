/*
 * Runs the built executable from outside: first as a plain child process without a terminal, then
 * inside tmux panes where the tests send keys and read the screen. A tmux test prepares a home
 * folder with a stored login, writes a shell script into it and starts that script in a detached
 * tmux session. The script points the program at a local server and echoes a marker such as DONE
 * after it, so the marker on the screen means that the program has exited. What was saved is then
 * read from the home's database. Replies of the fake API are queued before the program starts, in
 * the order in which the program will ask for them.
 */
#include <atomic>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "bin/run/tests/answers.hpp"
#include "bin/run/tests/binary.hpp"
#include "net/tests/loopback.hpp"
#include "platform/tcp.hpp"
#include "providers/anthropic/tests/fake_api.hpp"
#include "tui/tests/tmux.hpp"

namespace {

using binary::Home;
using binary::korvel;
using binary::sqlite;
using namespace std::chrono_literals;

// Provider, model and variant in one string. The model's name has to match the id in `listing`,
// and several expected messages repeat it.
const std::string model = "anthropic/claude-test:default";
const std::string listing =
    R"({"data":[{"id":"claude-test","max_input_tokens":200000,"max_tokens":8192}],"has_more":false})";

// A logged-in home whose Anthropic requests go to a fake, without titles.
struct Fixture {
    Home home;
    fake::AnthropicApi api;

    // Titles are off so that the queued replies go to the prompts and the number of model requests
    // stays predictable.
    Fixture() {
        home.log_in("anthropic");
        home.write("config/korvel/korvel.yml", "titles: false\n");
    }
    binary::Outcome run(std::vector<std::string> arguments) {
        return korvel(
            home, std::move(arguments), std::nullopt,
            {{"ANTHROPIC_BASE_URL", api.base()}, {"KORVEL_DOWNLOAD_URL", "http://127.0.0.1:9"}});
    }
};

// Each refusal has to exit with 1, leave standard output empty and name the command that fits how
// the program was started: `run` for a new conversation, `session <ID> --prompt` for an existing
// one.
TEST(InteractiveBinary, WithoutATerminalEachEntryNamesItsOneShotCommand) {
    Fixture f;
    auto fresh = f.run({"-m", "anthropic/m:v"});
    EXPECT_EQ(fresh.status, 1);
    EXPECT_EQ(fresh.err,
              "Error: an interactive terminal is required (use `korvel run` for a single "
              "prompt)\n");
    EXPECT_EQ(fresh.out, "");

    // A one-shot run stores the session that the three resuming forms below refer to.
    f.api.on_messages(fake::stream_of(answers::text({"saved"})));
    ASSERT_EQ(f.run({"run", "-m", model, "hello"}).status, 0);
    auto id = sqlite(f.home.database(), "SELECT id FROM sessions");
    ASSERT_FALSE(id.empty());
    // Drops the newline that ends the sqlite output. The check before it matters, because
    // `pop_back` on an empty string is undefined.
    id.pop_back();
    const std::string resume =
        "Error: an interactive terminal is required (use `korvel session <ID> --prompt <PROMPT>` "
        "for a single prompt; `korvel session` lists the IDs)\n";
    for (const auto& arguments :
         std::vector<std::vector<std::string>>{{"-c"}, {"--continue"}, {"session", id}}) {
        auto outcome = f.run(arguments);
        EXPECT_EQ(outcome.status, 1) << arguments[0];
        EXPECT_EQ(outcome.err, resume) << arguments[0];
        EXPECT_EQ(outcome.out, "") << arguments[0];
    }
}

// The shell line that runs korvel in the fixture's folders.
std::string command_line(const Fixture& f, const std::string& arguments) {
    // Builds assignments in front of the command, so HOME with the value /tmp/h becomes
    // `HOME='/tmp/h' `. A variable without a value is skipped, and a value must not hold a single
    // quote, which would end the quoting. `env -u` removes USERPROFILE from what the shell
    // inherited.
    std::string line;
    for (const auto& [name, value] : f.home.environment())
        line += value ? name + "='" + *value + "' " : "";
    line += "ANTHROPIC_BASE_URL='" + f.api.base() + "' KORVEL_DOWNLOAD_URL='http://127.0.0.1:9' ";
    return "env -u USERPROFILE " + line + KORVEL_EXECUTABLE + " " + arguments;
}

// Covers a whole life of a session: a failed first attempt, the retried answer, the mode switch,
// leaving, and a second run that picks the conversation up again.
TEST(InteractiveTmux, APromptStreamsItsAnswerAndTheSessionContinuesLater) {
    Fixture f;
    f.api.on_listing({200, listing});
    // The first model request is answered with an overload error, so the retry notice appears. The
    // second gets the answer.
    f.api.on_messages({529,
                       R"({"type":"error","error":{"type":"overloaded_error","message":"x"}})",
                       "application/json",
                       {}});
    f.api.on_messages(fake::stream_of(answers::text({"Hello ", "from the model"})));
    auto root = f.home.root.string();
    // `stty -g` prints the terminal's settings in a comparable form, before and after the first
    // run. `read line` holds the second run back until the test presses Enter, and the final sleep
    // keeps the pane open so that its last screen can still be read.
    f.home.write("session.sh", "cd '" + f.home.work().string() + "'\n" + "stty -g > '" + root +
                                   "/before'\n" + command_line(f, "-m " + model) + "\n" +
                                   "stty -g > '" + root + "/after'\n" +
                                   "echo FIRST-DONE\nread line\n" + command_line(f, "-c") +
                                   "\necho SECOND-DONE\nsleep 60\n");
    tui::testing::Tmux tmux;
    tmux.run({"new-session", "-d", "-x", "140", "-y", "40", "sh " + root + "/session.sh"});

    auto pane = tmux.wait_for("Send a message to start");
    EXPECT_NE(pane.find("korvel v0.0.87"), std::string::npos) << pane;
    EXPECT_NE(pane.find("Send a message to start, or type / for commands."), std::string::npos);
    EXPECT_NE(pane.find("Shift+Enter or Ctrl+J adds a line · Ctrl+V pastes an image · Tab switches "
                        "the mode · Ctrl+T the thinking level · Esc interrupts"),
              std::string::npos)
        << pane;
    EXPECT_NE(tmux.wait_for("Chat").find("Chat"), std::string::npos);

    // With `-l` tmux types the text literally instead of looking for key names in it. Enter is
    // such a key name and therefore goes in a call of its own.
    tmux.run({"send-keys", "-l", "hello there"});
    tmux.run({"send-keys", "Enter"});
    pane = tmux.wait_for("Retrying in 1s");
    EXPECT_NE(pane.find("Retrying in 1s"), std::string::npos) << pane;
    // Saved at the prompt, before the model answered.
    EXPECT_EQ(sqlite(f.home.database(), "SELECT count(*) FROM sessions"), "1\n");
    // The tick opens the summary line below a finished reply, so the answer is complete once it
    // shows.
    pane = tmux.wait_for("✓ ");
    EXPECT_NE(pane.find("Hello from the model"), std::string::npos) << pane;
    std::smatch summary;
    // The duration is required, the token rate and the cost are optional. Both `✓ 0.4s` and `✓
    // 1.2s · 35 tok/s · <$0.01` match, and a cost may carry a trailing plus.
    const std::regex row(
        "✓ [0-9]+\\.[0-9]s( · [0-9]+ tok/s)?( · (<\\$0\\.01|\\$[0-9]+\\.[0-9]{2})\\+?)?");
    EXPECT_TRUE(std::regex_search(pane, summary, row)) << pane;

    tmux.run({"send-keys", "Tab"});
    EXPECT_NE(tmux.wait_for("Plan").find("Plan"), std::string::npos);

    // The reply may still be closing after its summary shows (a slow, instrumented build): a
    // Ctrl+C then interrupts it, and only one pressed while idle arms the exit.
    for (int tries = 0; tries < 3; ++tries) {
        tmux.run({"send-keys", "C-c"});
        if (tmux.wait_for("Press Ctrl+C again to exit").find("Press Ctrl+C again to exit") !=
            std::string::npos)
            break;
    }
    tmux.run({"send-keys", "C-c"});
    pane = tmux.wait_for("FIRST-DONE");
    // The database holds a single session here, so the output is one ID and a newline.
    auto id = sqlite(f.home.database(), "SELECT id FROM sessions");
    ASSERT_FALSE(id.empty());
    id.pop_back();
    EXPECT_NE(pane.find("Continue this session with: korvel session " + id), std::string::npos)
        << pane;
    // A file that cannot be opened reads as an empty string. Two missing files would compare
    // equal, which is why `before` is also checked not to be empty.
    auto read = [&](const char* name) {
        std::ifstream in(f.home.root / name);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    EXPECT_EQ(read("before"), read("after"));
    EXPECT_FALSE(read("before").empty());

    tmux.run({"send-keys", "Enter"});  // the second run: `korvel -c`
    std::string second;
    // The first run printed the same answer, so only the text from FIRST-DONE on counts. `-S -`
    // captures from the start of the scrollback and `-J` joins wrapped lines. The sleeps add up to
    // at most 100 × 50 ms, 5 seconds.
    for (int i = 0; i < 100 && second.find("Hello from the model") == std::string::npos; ++i) {
        std::this_thread::sleep_for(50ms);
        pane = tmux.run({"capture-pane", "-p", "-J", "-S", "-"});
        second = pane.substr(pane.find("FIRST-DONE"));
    }
    EXPECT_NE(second.find("hello there"), std::string::npos) << pane;
    EXPECT_NE(second.find("Hello from the model"), std::string::npos) << pane;
    // The resumed conversation has no reply running, so the first key arms the exit and the second
    // leaves.
    tmux.run({"send-keys", "C-c"});
    tmux.run({"send-keys", "C-c"});
    pane = tmux.wait_for("SECOND-DONE");
    EXPECT_NE(pane.find("SECOND-DONE"), std::string::npos) << pane;
}

// A server on 127.0.0.1 that accepts connections and never answers them.
class Silent {
  public:
    // The thread starts in the constructor's body, when the members it uses already exist.
    Silent() : listener_(*platform::tcp::Listener::loopback()) {
        thread_ = std::thread([this] {
            // `accept` waits at most 50 ms at a time, so the loop notices `stop_` soon after it is
            // set.
            while (!stop_)
                if (auto connection = listener_.accept(50ms))
                    held_.push_back(std::move(*connection));
        });
    }
    // The thread has to be joined before the members go: it uses the listener and the list, and
    // destroying a joinable `std::thread` ends the process.
    ~Silent() {
        stop_ = true;
        thread_.join();
    }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(listener_.port()); }

  private:
    platform::tcp::Listener listener_;
    // Keeps accepted connections open. Dropping one would close it, and the client would see an
    // error instead of silence.
    std::vector<platform::tcp::Connection> held_;
    std::atomic<bool> stop_ = false;
    std::thread thread_;
};

// A request without any response must not hold up the exit, and the terminal settings have to come
// back as they were.
TEST(InteractiveTmux, CtrlCTwiceLeavesAtOnceWhileTheServerNeverAnswers) {
    Home home;
    home.log_in("anthropic");
    home.write("config/korvel/korvel.yml", "titles: false\n");
    Silent server;
    auto root = home.root.string();
    std::string line = "env -u USERPROFILE ";
    for (const auto& [name, value] : home.environment())
        line += value ? name + "='" + *value + "' " : "";
    line += "ANTHROPIC_BASE_URL='" + server.base() + "' KORVEL_DOWNLOAD_URL='http://127.0.0.1:9' ";
    home.write("session.sh", "cd '" + home.work().string() + "'\nstty -g > '" + root +
                                 "/before'\n" + line + KORVEL_EXECUTABLE + " -m " + model +
                                 "\nstty -g > '" + root + "/after'\necho DONE\nsleep 60\n");
    tui::testing::Tmux tmux;
    tmux.run({"new-session", "-d", "-x", "140", "-y", "40", "sh " + root + "/session.sh"});
    tmux.wait_for("Send a message to start");
    tmux.run({"send-keys", "-l", "hello there"});
    tmux.run({"send-keys", "Enter"});
    tmux.wait_for("hello there");
    // Gives the request time to go out, so that the interrupt meets a reply in progress.
    std::this_thread::sleep_for(300ms);
    // The first Ctrl+C interrupts the reply, the next arms the exit, the last leaves.
    tmux.run({"send-keys", "C-c"});
    tmux.wait_for("Interrupted");
    // A key pressed while the interrupted reply is still closing does not arm the exit, so the key
    // is repeated until the hint shows, at most 20 times.
    for (int i = 0; i < 20; ++i) {
        tmux.run({"send-keys", "C-c"});
        if (tmux.wait_for("Press Ctrl+C again to exit").find("Press Ctrl+C again to exit") !=
            std::string::npos)
            break;
    }
    // The clock starts before the last key, so the 2 seconds cover the key, the exit and noticing
    // the marker on the screen.
    auto before = std::chrono::steady_clock::now();
    tmux.run({"send-keys", "C-c"});
    auto pane = tmux.wait_for("DONE");
    ASSERT_NE(pane.find("DONE"), std::string::npos) << pane;
    EXPECT_LT(std::chrono::steady_clock::now() - before, 2s) << pane;
    auto read = [&](const std::string& name) {
        std::ifstream file(home.root / name);
        return std::string(std::istreambuf_iterator<char>(file), {});
    };
    EXPECT_EQ(read("before"), read("after")) << "the terminal is restored";
    EXPECT_FALSE(read("before").empty());
}

// An Anthropic fake that answers prompts and lists the model, and holds every title request
// until it is destroyed.
class HangingTitles {
  public:
    HangingTitles() {
        // The list path returns the whole listing; every other GET gets the single model's
        // description.
        server_->Get(".*", [](const httplib::Request& request, httplib::Response& response) {
            if (request.path == "/v1/models")
                loopback::reply(response, {200, listing});
            else
                loopback::reply(response, {200, R"({"id":"claude-test","max_tokens":8192})"});
        });
        // Title requests are told apart by a phrase of their instructions in the body. If that
        // phrase changes in the program, they would be answered as prompts and the counter would
        // stay at 0.
        server_->Post(".*", [this](const httplib::Request& request, httplib::Response& response) {
            if (request.body.find("You name conversations") == std::string::npos) {
                loopback::reply(response, fake::stream_of(answers::text({"Hello back"})));
                return;
            }
            // Counted before the wait, so a test can see that the request has arrived while it is
            // still held.
            ++titles_;
            // Holds the request for at most 600 × 50 ms, 30 seconds, far beyond the limits the
            // tests set. The flag ends the wait earlier.
            for (int i = 0; i < 600 && !released_; ++i)
                std::this_thread::sleep_for(50ms);
            loopback::reply(response, fake::stream_of(answers::text({"A late title"})));
        });
    }
    // The body runs before the members are destroyed, so a held handler sees the flag within about
    // 50 ms and can return while the server is being stopped.
    ~HangingTitles() { released_ = true; }
    std::string base() const { return server_.url(""); }
    int titles() const { return titles_; }

  private:
    std::atomic<bool> released_ = false;
    std::atomic<int> titles_ = 0;
    // Members are destroyed in reverse order, so the flag and the counter that the handlers use
    // outlive the server.
    loopback::HttpServer server_;  // last, so that it stops first
};

// Starts korvel in tmux and has it answer one prompt, whose title request then hangs.
void answer_with_a_hanging_title(Home& home, const HangingTitles& api, tui::testing::Tmux& tmux) {
    // The home must already be logged in, and unlike in the fixture its titles must stay on, since
    // the title request is the point here.
    std::string line = "env -u USERPROFILE ";
    for (const auto& [name, value] : home.environment())
        line += value ? name + "='" + *value + "' " : "";
    line += "ANTHROPIC_BASE_URL='" + api.base() + "' KORVEL_DOWNLOAD_URL='http://127.0.0.1:9' ";
    home.write("session.sh", "cd '" + home.work().string() + "'\n" + line + KORVEL_EXECUTABLE +
                                 " -m " + model + "\necho DONE\nsleep 60\n");
    tmux.run(
        {"new-session", "-d", "-x", "140", "-y", "40", "sh " + home.root.string() + "/session.sh"});
    tmux.wait_for("Send a message to start");
    tmux.run({"send-keys", "-l", "hello there"});
    tmux.run({"send-keys", "Enter"});
    auto answered = tmux.wait_for("Hello back");
    // The answer can be on the screen before the title request reaches the server, so this waits
    // for it, up to 5 seconds.
    for (int i = 0; i < 100 && api.titles() == 0; ++i)
        std::this_thread::sleep_for(50ms);
    // A failed ASSERT returns from this helper alone. The callers check `HasFatalFailure` to stop
    // as well.
    ASSERT_EQ(api.titles(), 1) << "the title request is out\n" << answered;
}

TEST(InteractiveTmux, LeavingDoesNotWaitForATitleRequestThatHangs) {
    Home home;
    home.log_in("anthropic");
    HangingTitles api;
    tui::testing::Tmux tmux;
    answer_with_a_hanging_title(home, api, tmux);
    if (HasFatalFailure()) return;
    for (int i = 0; i < 20; ++i) {
        tmux.run({"send-keys", "C-c"});
        if (tmux.wait_for("Press Ctrl+C again to exit").find("Press Ctrl+C again to exit") !=
            std::string::npos)
            break;
    }
    auto before = std::chrono::steady_clock::now();
    tmux.run({"send-keys", "C-c"});
    auto pane = tmux.wait_for("DONE");
    ASSERT_NE(pane.find("DONE"), std::string::npos) << pane;
    EXPECT_LT(std::chrono::steady_clock::now() - before, 2s) << pane;
    EXPECT_NE(pane.find("Continue this session with: korvel session"), std::string::npos) << pane;
    // The session itself is saved and its title column is still NULL, although the request was
    // under way at the exit.
    EXPECT_EQ(sqlite(home.database(), "SELECT count(*) FROM sessions WHERE title IS NULL"), "1\n")
        << "the abandoned title is not stored";
}

// A new conversation or another folder waits a moment for a title, not for one that hangs.
TEST(InteractiveTmux, GoingOnDoesNotWaitLongForATitleRequestThatHangs) {
    // Each command starts from a fresh home, server and terminal, so the first round's session
    // cannot affect the second. The `sub` folder is there for `/cd`.
    for (std::string command : {"/clear", "/cd sub"}) {
        SCOPED_TRACE(command);
        Home home;
        home.log_in("anthropic");
        std::filesystem::create_directories(home.work() / "sub");
        HangingTitles api;
        tui::testing::Tmux tmux;
        answer_with_a_hanging_title(home, api, tmux);
        if (HasFatalFailure()) return;
        auto before = std::chrono::steady_clock::now();
        tmux.run({"send-keys", "-l", command});
        tmux.run({"send-keys", "Enter"});
        // Any command queued behind the first shows when it is done.
        tmux.run({"send-keys", "-l", "/title"});
        tmux.run({"send-keys", "Enter"});
        // The reply to `/title` serves as the end marker: it is handled after the command in front
        // of it, so the measured time includes that command's wait for the title.
        auto pane = tmux.wait_for("The session has no title yet");
        EXPECT_NE(pane.find("The session has no title yet"), std::string::npos) << pane;
        EXPECT_LT(std::chrono::steady_clock::now() - before, 2500ms) << pane;  // a second's grace
    }
}

TEST(InteractiveTmux, LeavingBeforeTheFirstPromptPrintsNoContinuation) {
    Fixture f;
    f.api.on_listing({200, listing});
    f.home.write("session.sh", "cd '" + f.home.work().string() + "'\n" +
                                   command_line(f, "-m " + model) + "\necho DONE\nsleep 60\n");
    tui::testing::Tmux tmux;
    tmux.run({"new-session", "-d", "-x", "140", "-y", "40",
              "sh " + f.home.root.string() + "/session.sh"});
    tmux.wait_for("Send a message to start");
    // The catalogue's listing has a single variant of the model.
    std::this_thread::sleep_for(500ms);
    std::string shown;
    // The variants are known only once the listing has been loaded in the background, so the key
    // is repeated until the message shows.
    for (int i = 0; i < 50 && shown.find("no other variants") == std::string::npos; ++i) {
        tmux.run({"send-keys", "C-t"});
        shown = tmux.wait_for("no other variants");
    }
    EXPECT_NE(shown.find("`anthropic/claude-test` has no other variants"), std::string::npos)
        << shown;
    tmux.run({"send-keys", "Escape"});
    // Terminals send Alt combinations as an escape byte followed by the key. The pause keeps
    // Escape and the next Ctrl+C from being read as one.
    std::this_thread::sleep_for(200ms);
    tmux.run({"send-keys", "C-c"});
    tmux.run({"send-keys", "C-c"});
    auto pane = tmux.wait_for("DONE");
    EXPECT_NE(pane.find("DONE"), std::string::npos) << pane;
    EXPECT_EQ(pane.find("Continue this session"), std::string::npos) << pane;
    // Merely opening the program creates no session row, so there is no ID to continue with.
    EXPECT_EQ(sqlite(f.home.database(), "SELECT count(*) FROM sessions"), "0\n");
}

}  // namespace

namespace {

TEST(InteractiveTmux, AResumedSessionWhoseModelIsUnusableContinuesInAnotherWithOneWarning) {
    Fixture f;
    // The session's model belongs to a provider without a login; its prompt is saved all the
    // same.
    ASSERT_EQ(f.run({"run", "--format", "events", "-m", "openai/gpt-test:high", "earlier"}).status,
              1);
    f.api.on_listing({200, listing});  // the default model
    f.api.on_listing({200, listing});  // the catalogue
    f.home.write("session.sh", "cd '" + f.home.work().string() + "'\n" + command_line(f, "-c") +
                                   "\necho DONE\nsleep 60\n");
    tui::testing::Tmux tmux;
    tmux.run({"new-session", "-d", "-x", "140", "-y", "40",
              "sh " + f.home.root.string() + "/session.sh"});
    auto pane = tmux.wait_for("continuing with");
    // The 140 columns of the pane leave room for this whole sentence on one row.
    const std::string warning =
        "Warning: openai: not logged in (run `korvel auth login --provider openai`); continuing "
        "with `anthropic/claude-test:default`";
    auto at = pane.find(warning);
    EXPECT_NE(at, std::string::npos) << pane;
    // Searches again one character after the first match, so a second copy of the warning fails
    // the test.
    EXPECT_EQ(pane.find(warning, at + 1), std::string::npos) << pane;
    // The old prompt has to stand above the warning. If it is missing, `find` returns the largest
    // value and this check fails too.
    EXPECT_LT(pane.find("earlier"), at) << pane;
    tmux.run({"send-keys", "C-c"});
    tmux.run({"send-keys", "C-c"});
    tmux.wait_for("DONE");
}

}  // namespace

namespace {

// The script changes to the work folder and passes a bare file name. The absolute path in the
// error shows against which folder the name was resolved, and the program exits by itself, without
// any keys.
TEST(InteractiveTmux, TheMcpConfigurationFilesAreTakenFromTheStartDirectory) {
    Fixture f;
    f.home.write("session.sh", "cd '" + f.home.work().string() + "'\n" +
                                   command_line(f, "-m " + model + " --mcp-config missing.json") +
                                   "\necho DONE\nsleep 60\n");
    tui::testing::Tmux tmux;
    tmux.run({"new-session", "-d", "-x", "140", "-y", "40",
              "sh " + f.home.root.string() + "/session.sh"});
    auto pane = tmux.wait_for("DONE");
    EXPECT_NE(pane.find("Error: failed to read MCP config `" +
                        (f.home.work() / "missing.json").string() + "`"),
              std::string::npos)
        << pane;
}

}  // namespace
