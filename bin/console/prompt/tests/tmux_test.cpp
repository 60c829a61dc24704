#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "bin/console/prompt/tests/tmux.hpp"

namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;

// The prompt program with its arguments.
std::vector<std::string> demo(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), KORVEL_PROMPT_DEMO);
    return arguments;
}

struct Tmux : tmux::Tmux {
    explicit Tmux(const std::vector<std::string>& arguments) : tmux::Tmux(demo(arguments)) {}
};

TEST(PromptTmux, TextInputRefusesBlanksAndTakesPastesOnOneLine) {
    Tmux tmux({"input"});
    ASSERT_THAT(tmux.wait_for("? Name"), HasSubstr("type a name"));
    tmux.keys({"Enter"});
    EXPECT_THAT(tmux.wait_for("cannot be empty"), HasSubstr("? Name    cannot be empty"));
    tmux.keys({"x"});
    EXPECT_THAT(tmux.wait_for("? Name  x"), Not(HasSubstr("cannot be empty")));
    tmux.paste("abc\r\ndef");
    tmux.wait_for("xabcdef");
    tmux.keys({"Enter"});
    EXPECT_EQ(tmux.result(), "entered [xabcdef]\n");
    EXPECT_THAT(tmux.wait_for("✔ Name xabcdef"), HasSubstr("✔ Name xabcdef"));
}

TEST(PromptTmux, EscEmptiesTheTextThenCancels) {
    Tmux tmux({"input"});
    tmux.wait_for("? Name");
    tmux.keys({"ab"});
    tmux.wait_for("? Name  ab");
    tmux.keys({"Escape"});
    EXPECT_THAT(tmux.wait_for("type a name"), Not(HasSubstr("ab")));
    std::this_thread::sleep_for(300ms);
    tmux.keys({"Escape"});
    EXPECT_EQ(tmux.result(), "cancelled\n");
    EXPECT_THAT(tmux.wait_for("✖ Name"), HasSubstr("✖ Name"));
}

TEST(PromptTmux, SecretShowsBulletsAndAMaskedSummary) {
    Tmux tmux({"secret"});
    tmux.wait_for("? API key");
    const std::string key = "sk-ant-0123456789abcdefghijwxyz";
    tmux.keys({"-l", key});
    EXPECT_THAT(tmux.wait_for("••••••••••"), Not(HasSubstr("0123")));
    tmux.keys({"Enter"});
    EXPECT_EQ(tmux.result(), "secret [" + key + "]\n");
    auto pane = tmux.wait_for("✔ API key");
    EXPECT_THAT(pane, HasSubstr("✔ API key sk-ant-…wxyz"));
    EXPECT_THAT(pane, Not(HasSubstr("0123")));
}

TEST(PromptTmux, SelectionFiltersRanksAndScrolls) {
    Tmux tmux({"select", "alpha=x", "beta=alpha release", "Alpine"});
    tmux.wait_for("type to filter");
    tmux.keys({"al"});
    auto pane = tmux.wait_for("? Pick  al");
    auto alpha = pane.find("❯ alpha"), alpine = pane.find("  Alpine"), beta = pane.find("  beta");
    ASSERT_NE(alpha, std::string::npos) << pane;
    EXPECT_LT(alpha, alpine);
    EXPECT_LT(alpine, beta);
    tmux.paste("ph\r\nignored");
    tmux.wait_for("? Pick  alph");
    tmux.keys({"C-d"});
    EXPECT_EQ(tmux.result(), "cancelled\n");

    std::vector<std::string> many{"select"};
    for (int i = 1; i <= 12; ++i)
        many.push_back("item" + std::to_string(i));
    Tmux list(many);
    pane = list.wait_for("1/12");
    EXPECT_THAT(pane, HasSubstr("  ↑↓ move · enter select · esc cancel · 1/12"));
    EXPECT_THAT(pane, HasSubstr("item8"));
    EXPECT_THAT(pane, Not(HasSubstr("item9")));
    list.keys({"End"});
    pane = list.wait_for("12/12");
    EXPECT_THAT(pane, HasSubstr("❯ item12"));
    EXPECT_THAT(pane, Not(HasSubstr("item4\n")));
    list.keys({"Down", "Enter"});
    EXPECT_EQ(list.result(), "chosen 0\n");
}

// A paste or a control string whose end never comes ends at a pause: the paste's text is taken,
// and the keys after the pause are keys again.
TEST(PromptTmux, AnOpenPasteOrStringEndsAtAPause) {
    auto hex = [](const std::string& text) {
        std::vector<std::string> keys{"-H"};
        for (unsigned char c : text) {
            static constexpr char digits[] = "0123456789abcdef";
            keys.push_back({digits[c >> 4], digits[c & 15]});
        }
        return keys;
    };
    Tmux input({"input"});
    input.wait_for("? Name");
    input.keys(hex("\033[200~abc"));
    auto pane = input.wait_for("? Name  abc");
    EXPECT_THAT(pane, HasSubstr("? Name  abc"));
    input.keys({"C-c"});
    EXPECT_EQ(input.result(), "cancelled\n");

    Tmux select({"select", "alpha", "beta"});
    select.wait_for("type to filter");
    select.keys(hex("\033]0;x"));
    std::this_thread::sleep_for(1s);  // past the pause
    select.keys({"b"});
    pane = select.wait_for("? Pick  b");
    EXPECT_THAT(pane, HasSubstr("? Pick  b"));
    select.keys({"Enter"});
    EXPECT_EQ(select.result(), "chosen 1\n");
}

}  // namespace
