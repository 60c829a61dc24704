// Whatever korvel starts ends with it, also what its children leave behind in sessions of their
// own (`setsid`): for each kind of child that may start others, a stand-in leaves a process
// behind, then korvel returns or is ended by SIGTERM.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "bin/run/tests/answers.hpp"
#include "bin/run/tests/binary.hpp"
#include "bin/run/tests/run_fixture.hpp"
#include "platform/process.hpp"
#include "providers/anthropic/tests/fake_api.hpp"

namespace {

namespace fs = std::filesystem;
namespace pp = platform::process;
using nlohmann::json;
using namespace std::chrono_literals;

const std::string model = "anthropic/claude-test:default";

// Whether the process is gone (a zombie runs no more).
bool gone(const std::string& pid) {
    std::ifstream stat("/proc/" + pid + "/stat");
    if (!stat) return true;
    std::string line;
    std::getline(stat, line);
    auto state = line.substr(line.rfind(')') + 2, 1);
    return state == "Z" || state == "X";
}

std::string read_pid(const fs::path& file) {
    std::string pid;
    std::ifstream(file) >> pid;
    return pid;
}

enum class Kind { McpServer, ClaudeCode, Browser, Sandbox };
enum class End { Return, Sigterm };

struct Case {
    std::string name;
    Kind kind;
    End end;
};

struct Leftovers : run_fixture::Fixture {
    fs::path pid_file = home.root / "left.pid";
    fs::path stand_in = home.root / "stand-in.sh";
    std::optional<binary::OwnExecutable> own;
    fs::path program = KORVEL_EXECUTABLE;

    // The stand-in leaves `sleep` in a session of its own, then fails or hangs; it fails only
    // once `setsid` has had time to leave the group, which the stand-in's end kills.
    void write_stand_in(End end) {
        home.write("stand-in.sh",
                   "#!/bin/sh\nsetsid sleep 1000 </dev/null >/dev/null 2>&1 &\necho $! > '" +
                       pid_file.string() + "'\n" +
                       (end == End::Return ? "sleep 0.3; exit 3\n" : "exec sleep 60\n"));
        fs::permissions(stand_in, fs::perms::owner_all);
    }

    // The command line and extra variables that make korvel start the stand-in as `kind`.
    pp::Command command(Kind kind) {
        std::vector<std::string> arguments = {"run", "-m", model, "go"};
        binary::Environment extra = {{"ANTHROPIC_BASE_URL", api.base()}};
        switch (kind) {
            case Kind::McpServer:
                home.write(
                    "cfg.json",
                    json{{"mcpServers", {{"left", {{"command", stand_in.string()}}}}}}.dump());
                arguments = {"run", "--mcp-config", (home.root / "cfg.json").string(),
                             "-m",  model,          "go"};
                break;
            case Kind::ClaudeCode:
                arguments = {"run", "-m", "claude/opus:high", "go"};
                extra.emplace_back("CLAUDE_EXECUTABLE", stand_in.string());
                break;
            case Kind::Browser:
                api.on_messages(fake::stream_of(answers::tool_call(
                    "toolu_1", "browser_navigate", {{"url", "http://127.0.0.1:9/"}})));
                extra.emplace_back("BROWSER_EXECUTABLE", stand_in.string());
                break;
            case Kind::Sandbox: {
                // korvel runs the sandbox program found beside its own executable
                program = own.emplace().path();
                fs::copy_file(stand_in, own->folder / "korvel-sandbox");
                api.on_messages(
                    fake::stream_of(answers::tool_call("toolu_1", "exec_js", {{"code", "1"}})));
                break;
            }
        }
        api.on_messages(fake::stream_of(answers::text({"Done."})));
        pp::Command command{program, std::move(arguments)};
        command.environment = home.environment();
        command.environment.insert(command.environment.end(), extra.begin(), extra.end());
        command.directory = home.work();
        command.input = pp::Stdio::Null;
        command.output = pp::Stdio::Null;
        command.error = pp::Stdio::Null;
        return command;
    }
};

TEST(RunLeftovers, WhatChildrenLeaveInSessionsOfTheirOwnEndsWithKorvel) {
    std::vector<Case> cases;
    for (auto [name, kind] : {std::pair{"MCP server", Kind::McpServer},
                              {"Claude Code", Kind::ClaudeCode},
                              {"browser", Kind::Browser},
                              {"sandbox", Kind::Sandbox}}) {
        cases.push_back({std::string(name) + ", return", kind, End::Return});
        cases.push_back({std::string(name) + ", SIGTERM", kind, End::Sigterm});
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Leftovers fixture;
        fixture.write_stand_in(c.end);
        auto korvel = pp::Child::spawn(fixture.command(c.kind));
        ASSERT_TRUE(korvel) << korvel.error().message();
        std::string left;
        for (auto until = pp::Clock::now() + 20s;
             (left = read_pid(fixture.pid_file)).empty() && pp::Clock::now() < until;)
            std::this_thread::sleep_for(10ms);
        ASSERT_FALSE(left.empty()) << "the stand-in never ran";
        if (c.end == End::Sigterm) {
            // korvel waits on the stand-in, which hangs
            std::this_thread::sleep_for(200ms);
            korvel->terminate();  // its children are in groups of their own
        }
        auto status = korvel->wait(pp::Clock::now() + 30s);
        ASSERT_TRUE(status) << "korvel did not end";
        if (c.end == End::Sigterm) {
            EXPECT_EQ(pp::signal_name(status->signal.value_or(0)), "TERM");
        }
        for (auto until = pp::Clock::now() + 5s; !gone(left) && pp::Clock::now() < until;)
            std::this_thread::sleep_for(10ms);
        EXPECT_TRUE(gone(left)) << "process " << left << " outlived korvel";
        if (!gone(left)) binary::spawn({"kill", {"-9", left}}, std::nullopt);
    }
}

}  // namespace
