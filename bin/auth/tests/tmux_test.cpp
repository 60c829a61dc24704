#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bin/console/prompt/tests/tmux.hpp"
#include "bin/run/tests/binary.hpp"
#include "providers/anthropic/tests/fake_api.hpp"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// korvel in the pane with the folders of `home`, through env(1) so the pane's shell gets them.
std::vector<std::string> korvel_in(const binary::Home& home, std::vector<std::string> arguments,
                                   const binary::Environment& extra = {}) {
    std::vector<std::string> line{"env"};
    auto environment = home.environment();
    environment.insert(environment.end(), extra.begin(), extra.end());
    for (const auto& [name, value] : environment) {
        if (value)
            line.push_back(name + "=" + *value);
        else
            line.insert(line.begin() + 1, {"-u", name});
    }
    line.push_back(KORVEL_EXECUTABLE);
    line.insert(line.end(), arguments.begin(), arguments.end());
    return line;
}

TEST(AuthTmux, ATypedKeyShowsOnlyBulletsAndItsMask) {
    fake::AnthropicApi api;
    api.on_listing({200, R"({"data":[],"has_more":false})"});
    binary::Home home;
    const std::string key = "sk-ant-api03-0123456789abcdefwxyz";
    tmux::Tmux pane(korvel_in(home, {"auth", "login", "--provider", "anthropic"},
                              {{"ANTHROPIC_BASE_URL", api.base()}}),
                    false);
    // One method is still offered for choice.
    ASSERT_THAT(pane.wait_for("? Login method"), HasSubstr("❯ api-key   Anthropic API key"));
    pane.keys({"Enter"});
    ASSERT_THAT(pane.wait_for("? Anthropic API key"), HasSubstr("paste or type it"));
    pane.keys({"-l", key});
    EXPECT_THAT(pane.wait_for("••••••••••"), Not(HasSubstr("0123456789")));
    pane.keys({"Enter"});
    auto shown = pane.wait_for("✔ Logged in to anthropic");
    EXPECT_THAT(shown, HasSubstr("✔ Anthropic API key sk-ant-…wxyz"));
    EXPECT_THAT(shown, HasSubstr("✔ API key verified"));
    EXPECT_THAT(shown, HasSubstr("✔ Logged in to anthropic"));
    EXPECT_THAT(shown, Not(HasSubstr("0123456789")));
    EXPECT_EQ(binary::sqlite(home.database(),
                             "select count(*) from credentials where "
                             "instr(credential, '0123456789') > 0;"),
              "0\n");
}

TEST(AuthTmux, ARunWithoutAnyLoginOffersTheProviders) {
    binary::Home home;
    tmux::Tmux pane(korvel_in(home, {"run", "hi"}), false);
    auto shown = pane.wait_for("? Provider");
    EXPECT_THAT(shown, HasSubstr("◆ No provider is logged in; log in to one to continue"));
    EXPECT_THAT(shown, HasSubstr("❯ anthropic"));
    EXPECT_THAT(shown, HasSubstr("local · ollama serve"));
    pane.keys({"C-c"});
    EXPECT_THAT(pane.wait_for("Error: login was cancelled"), HasSubstr("✖ Provider"));
}

TEST(AuthTmux, EnterOpensTheBrowserAndEscCancelsTheLogin) {
    binary::Home home;
    // The browser opener of the desktop, faked: it records the URL it was given.
    auto bin = home.root / "bin";
    home.write("bin/xdg-open", "#!/bin/sh\nprintf '%s' \"$1\" > \"$(dirname \"$0\")/opened\"\n");
    std::filesystem::permissions(bin / "xdg-open", std::filesystem::perms::owner_all);
    tmux::Tmux pane(
        korvel_in(home, {"auth", "login", "--provider", "openai", "--method", "chatgpt"},
                  {{"PATH", bin.string() + ":/usr/bin:/bin"}}),
        false);
    auto shown = pane.wait_for("enter opens the URL");
    EXPECT_THAT(shown, HasSubstr("◆ Open this URL in a browser to log in"));
    bool listening = shown.find("Waiting for the browser…") != std::string::npos;
    pane.keys({"Enter"});
    EXPECT_THAT(pane.wait_for("URL opened"), HasSubstr("URL opened · or paste the redirect URL"));
    std::string opened;
    for (int i = 0; i < 100 && opened.empty(); ++i) {
        std::ifstream in(bin / "opened");
        std::getline(in, opened);
        if (opened.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(opened.starts_with("https://")) << opened;
    EXPECT_THAT(shown, HasSubstr(opened.substr(0, 40)));
    pane.keys({"Escape"});
    shown = pane.wait_for("Error: login was cancelled");
    EXPECT_THAT(shown, HasSubstr("✖ Authorization cancelled"));
    if (!listening) GTEST_LOG_(INFO) << "port 1455 was taken: the paste-only prompt ran";
}

}  // namespace
