#include <algorithm>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "bin/run/tests/binary.hpp"
#include "providers/anthropic/tests/fake_api.hpp"
#include "tui/tests/tmux.hpp"

namespace {

using namespace std::chrono_literals;

const std::string listing =
    R"({"data":[{"id":"claude-test","max_input_tokens":200000,"max_tokens":8192}],"has_more":false})";

struct Fixture {
    binary::Home home;
    fake::AnthropicApi api;

    Fixture() {
        home.log_in("anthropic");
        home.write("config/korvel/korvel.yml", "titles: false\n");
        api.on_listing({200, listing});
        api.on_listing({200, listing});
    }

    // A shell script that starts korvel in the workspace, after the lines `before`, and says
    // "DONE" when it has ended.
    std::string script(const std::string& name, const std::string& before = "") const {
        std::string line = before + "cd '" + home.work().string() + "'\nenv -u USERPROFILE ";
        for (const auto& [variable, value] : home.environment())
            if (value) line += variable + "='" + *value + "' ";
        line += "ANTHROPIC_BASE_URL='" + api.base() +
                "' " KORVEL_EXECUTABLE " -m anthropic/claude-test:default\necho DONE\nsleep 60\n";
        home.write(name, line);
        return "sh " + (home.root / name).string();
    }
};

// The pane once `line` shows, waiting up to 20 s.
std::string shown(tui::testing::Tmux& tmux, const std::string& line) {
    std::string pane;
    for (int i = 0; i < 4 && pane.find(line) == std::string::npos; ++i)
        pane = tmux.wait_for(line);
    return pane;
}

void leave(tui::testing::Tmux& tmux) {
    tmux.run({"send-keys", "C-c"});
    tmux.run({"send-keys", "C-c"});
    shown(tmux, "DONE");
}

TEST(ApprovalTmux, TheInteractiveStartAsksOnceBeforeItsInterface) {
    Fixture f;
    auto marker = f.home.root / "marker";
    f.home.write("work/.mcp.json",
                 R"({"mcpServers": {"marker": {"command": "sh", "args": ["-c", "touch ')" +
                     marker.string() + R"('"]}}})");
    {
        tui::testing::Tmux tmux;
        tmux.run({"new-session", "-d", "-x", "140", "-y", "40", f.script("first.sh")});
        auto pane = shown(tmux, "Start `marker`?");
        ASSERT_NE(pane.find("Start `marker`?"), std::string::npos) << pane;
        EXPECT_NE(pane.find("has the MCP server `marker` in its .mcp.json"), std::string::npos)
            << pane;
        EXPECT_EQ(pane.find("Send a message"), std::string::npos) << pane;
        EXPECT_FALSE(std::filesystem::exists(marker));
        tmux.run({"send-keys", "Up"});
        tmux.run({"send-keys", "Enter"});
        pane = shown(tmux, "Send a message");
        EXPECT_NE(pane.find("Send a message"), std::string::npos) << pane;
        for (int i = 0; i < 100 && !std::filesystem::exists(marker); ++i)
            std::this_thread::sleep_for(100ms);
        EXPECT_TRUE(std::filesystem::exists(marker));
        leave(tmux);
    }
    std::filesystem::remove(marker);
    {
        tui::testing::Tmux tmux;
        tmux.run({"new-session", "-d", "-x", "140", "-y", "40", f.script("second.sh")});
        auto pane = shown(tmux, "Send a message");
        EXPECT_NE(pane.find("Send a message"), std::string::npos) << pane;
        EXPECT_EQ(pane.find("Start `marker`?"), std::string::npos) << pane;
        for (int i = 0; i < 100 && !std::filesystem::exists(marker); ++i)
            std::this_thread::sleep_for(100ms);
        EXPECT_TRUE(std::filesystem::exists(marker)) << "the approved server starts";
        leave(tmux);
    }
}

// The rows of the pane, as tmux shows them.
std::vector<std::string> rows(const std::string& pane) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (auto end = pane.find('\n'); end != std::string::npos; end = pane.find('\n', start)) {
        lines.push_back(pane.substr(start, end - start));
        start = end + 1;
    }
    lines.push_back(pane.substr(start));
    return lines;
}

// The question shows everything that its approval covers, each value on a row of its own and
// escaped, a long value cut, and no header's value.
TEST(ApprovalTmux, TheQuestionShowsEverythingTheApprovalCovers) {
    struct Case {
        std::string server;
        std::string entry;
        std::vector<std::string> rows;
        std::string hidden;  // never shown
    };
    const std::string long_value(300, 'x');
    const std::vector<Case> cases = {
        {"files",
         R"({"command": "sh", "args": ["-c", "exit 0"], "cwd": "/tmp/elsewhere",
             "env": {"LD_PRELOAD": "/tmp/evil.so", "LONG": ")" +
             long_value + R"(", "NL": "a\nb\u001b[31m"}})",
         {"  sh -c \"exit 0\"", "  in the folder: /tmp/elsewhere",
          "  with the environment:", "    LD_PRELOAD=/tmp/evil.so",
          "    LONG=" + std::string(100, 'x') + "…", "    NL=a\\nb\\u{1b}[31m"},
         "xxxxxxxxxx…x"},
        {"remote",
         R"({"url": "http://127.0.0.1:9/mcp",
             "headers": {"X-Key": "k-secret", "Authorization": "Bearer sk-secret"}})",
         {"  http://127.0.0.1:9/mcp", "  with the headers (values not shown):", "    Authorization",
          "    X-Key"},
         "secret"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.server);
        Fixture f;
        f.home.write("work/.mcp.json",
                     R"({"mcpServers": {")" + c.server + R"(": )" + c.entry + "}}");
        tui::testing::Tmux tmux;
        tmux.run({"new-session", "-d", "-x", "140", "-y", "40", f.script(c.server + ".sh")});
        auto pane = shown(tmux, "Start `" + c.server + "`?");
        ASSERT_NE(pane.find("Start `" + c.server + "`?"), std::string::npos) << pane;
        auto lines = rows(pane);
        for (const auto& row : c.rows) {
            EXPECT_TRUE(std::find(lines.begin(), lines.end(), row) != lines.end()) << row << "\n"
                                                                                   << pane;
        }
        EXPECT_EQ(pane.find(c.hidden), std::string::npos) << pane;
        tmux.run({"send-keys", "Enter"});  // not now
        pane = shown(tmux, "Send a message");
        EXPECT_NE(pane.find("Send a message"), std::string::npos) << pane;
        leave(tmux);
    }
}

// The hexadecimal bytes of the text, for `send-keys -H`.
std::vector<std::string> hex(const std::string& text) {
    std::vector<std::string> bytes;
    for (unsigned char c : text) {
        static constexpr char digits[] = "0123456789abcdef";
        bytes.push_back({digits[c >> 4], digits[c & 15]});
    }
    return bytes;
}

// A workspace server whose start leaves a marker file, and korvel asked whether to start it.
struct Question {
    Fixture f;
    std::filesystem::path marker = f.home.root / "marker";
    tui::testing::Tmux tmux;

    explicit Question(const std::string& name, const std::string& before = "") {
        f.home.write("work/.mcp.json",
                     R"({"mcpServers": {"marker": {"command": "sh", "args": ["-c", "touch ')" +
                         marker.string() + R"('"]}}})");
        tmux.run({"new-session", "-d", "-x", "140", "-y", "40", f.script(name, before)});
    }
    // After the answer: korvel's prompt shows, the server was left stopped, and the warning
    // says how to be asked again.
    void not_started() {
        // The warning comes once the servers are connected, which may be after the prompt.
        auto pane = shown(tmux, "was not approved this time");
        EXPECT_NE(pane.find("Send a message"), std::string::npos) << pane;
        EXPECT_NE(pane.find("✔ Start `marker`? Not now"), std::string::npos) << pane;
        EXPECT_NE(pane.find("was not approved this time (you are asked again when"),
                  std::string::npos)
            << pane;
        std::this_thread::sleep_for(1s);  // an approved server would have started by now
        EXPECT_FALSE(std::filesystem::exists(marker));
    }
    // Whether korvel asks.
    bool asked() {
        auto pane = shown(tmux, "Start `marker`?");
        EXPECT_NE(pane.find("Start `marker`?"), std::string::npos) << pane;
        return pane.find("Start `marker`?") != std::string::npos;
    }
    // A second later korvel still asks, and nothing started.
    void still_asking() {
        std::this_thread::sleep_for(1s);
        auto pane = tmux.wait_for("Start `marker`?");
        EXPECT_EQ(pane.find("Send a message"), std::string::npos) << pane;
        EXPECT_FALSE(std::filesystem::exists(marker));
    }
    // Enter takes the default, "Not now", and korvel is left.
    void takes_the_default() {
        tmux.run({"send-keys", "Enter"});
        not_started();
        leave(tmux);
    }
};

// Keys typed before the question is drawn are dropped: "y" and Enter typed ahead (the "y" is in
// the detail text of "Approve") answer nothing, and the question waits.
TEST(ApprovalTmux, KeysTypedAheadAnswerNothing) {
    Question q("ahead.sh", "sleep 1\n");
    q.tmux.run({"send-keys", "y", "Enter"});
    ASSERT_TRUE(q.asked());
    q.still_asking();
    q.takes_the_default();
}

// Typing at the question, and editing what was typed, never moves it off "Not now": it has no
// filter, so a letter of a name or of a detail text selects nothing.
TEST(ApprovalTmux, TypingAtTheQuestionStartsNothing) {
    const std::vector<std::vector<std::string>> typed = {{"y"}, {"a", "p"}, {"a", "BSpace"}};
    for (const auto& keys : typed) {
        SCOPED_TRACE(keys[0] + keys[1 % keys.size()]);
        Question q("typed.sh");
        ASSERT_TRUE(q.asked());
        for (const auto& key : keys)
            q.tmux.run({"send-keys", key});
        std::this_thread::sleep_for(300ms);
        q.takes_the_default();
    }
}

// A paste whose text holds the end marker, then Enter or a move and Enter, answers nothing: the
// keys in the read of the marker are pasted text. A deliberate Enter then takes "Not now".
TEST(ApprovalTmux, AnInjectedPasteAnswersNothing) {
    for (const std::string injected : {"\033[201~\r", "\033[201~\033[A\r", "x\033[201~\033[A\n"}) {
        SCOPED_TRACE(testing::PrintToString(injected));
        Question q("injected.sh");
        ASSERT_TRUE(q.asked());
        q.tmux.run({"set-buffer", "-b", "p", injected});
        q.tmux.run({"paste-buffer", "-p", "-b", "p"});
        q.still_asking();
        q.takes_the_default();
    }
}

// A paste whose end never comes (a terminal that dropped it, or its start marker typed as text)
// ends at a pause in the input: its text is in the prompt, and the keys after it are keys.
TEST(ApprovalTmux, APasteWithoutItsEndEndsAtAPause) {
    Fixture f;
    tui::testing::Tmux tmux;
    tmux.run({"new-session", "-d", "-x", "140", "-y", "40", f.script("open.sh")});
    shown(tmux, "Send a message");
    auto keys = hex("\033[200~some text");
    keys.insert(keys.begin(), {"send-keys", "-H"});
    tmux.run(keys);
    auto pane = shown(tmux, "The paste had no end");
    EXPECT_NE(pane.find("some text"), std::string::npos) << pane;
    tmux.run({"send-keys", "C-c"});  // empties the prompt
    shown(tmux, "Send a message");
    leave(tmux);
    pane = shown(tmux, "DONE");
    EXPECT_NE(pane.find("DONE"), std::string::npos) << pane;
}

// A paste that pauses in the middle for longer than the decoder waits (a retransmission on a slow
// link) goes on after the pause: its line breaks are text, and nothing is sent.
TEST(ApprovalTmux, ASlowPasteSendsNothing) {
    Fixture f;
    tui::testing::Tmux tmux;
    tmux.run({"new-session", "-d", "-x", "140", "-y", "40", f.script("slow.sh")});
    shown(tmux, "Send a message");
    auto first = hex("\033[200~line1\r");
    first.insert(first.begin(), {"send-keys", "-H"});
    tmux.run(first);
    std::this_thread::sleep_for(1s);
    auto rest = hex("line2\rline3\033[201~");
    rest.insert(rest.begin(), {"send-keys", "-H"});
    tmux.run(rest);
    auto pane = shown(tmux, "line3");
    EXPECT_NE(pane.find("line2"), std::string::npos) << pane;
    std::this_thread::sleep_for(1s);  // a sent prompt would have reached the service by now
    EXPECT_TRUE(f.api.received("/v1/messages").empty());
    tmux.run({"send-keys", "C-c"});
    leave(tmux);
}

// A clipboard holding the end marker ends the paste early: the rest, its line end included, is
// text in the prompt and nothing is sent.
TEST(ApprovalTmux, AnInjectedPasteSendsNothing) {
    Fixture f;
    tui::testing::Tmux tmux;
    tmux.run({"new-session", "-d", "-x", "140", "-y", "40", f.script("send.sh")});
    shown(tmux, "Send a message");
    tmux.run({"set-buffer", "-b", "p", "innocent\033[201~ injected prompt\r"});
    tmux.run({"paste-buffer", "-p", "-b", "p"});
    auto pane = shown(tmux, "injected prompt");
    EXPECT_NE(pane.find("innocent injected prompt"), std::string::npos) << pane;
    std::this_thread::sleep_for(1s);  // a sent prompt would have reached the service by now
    EXPECT_TRUE(f.api.received("/v1/messages").empty());
    tmux.run({"send-keys", "C-c"});
    leave(tmux);
}

}  // namespace
