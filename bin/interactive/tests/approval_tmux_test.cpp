#include <filesystem>
#include <string>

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

    // A shell script that starts korvel in the workspace and says "DONE" when it has ended.
    std::string script(const std::string& name) const {
        std::string line = "cd '" + home.work().string() + "'\nenv -u USERPROFILE ";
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

}  // namespace
