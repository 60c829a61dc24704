/*
 * Exercises starting, of_mode and the shared configuration against files and a credential store in
 * a temporary folder. The fixture points the data and configuration variables there before a test
 * touches the store, so the user's own logins and settings play no part. Results hinge on whether
 * login ran: without it, starting turns a configured model down while of_mode still returns it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include <fmt/core.h>
#include <random>

#include "bin/modes/model.hpp"
#include "bin/modes/resolve.hpp"
#include "bin/store/shared.hpp"
#include "platform/env.hpp"

namespace {

using korvel::modes::config::Mode;
using korvel::modes::config::Modes;
using korvel::modes::model::of_mode;
using korvel::modes::model::starting;

// Each test runs in its own process; its data folder is a fresh temporary one.
class StartingModel : public ::testing::Test {
  protected:
    // The variables must be set before the first call of shared(), which resolves the
    // configuration once per process and keeps the result.
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() /
               ("korvel-model-" + std::to_string(std::random_device{}()));
        std::filesystem::create_directories(dir_);
        platform::env::set("XDG_DATA_HOME", dir_.string());
        // This folder is not created here; the test that needs configuration files makes it.
        platform::env::set("XDG_CONFIG_HOME", (dir_ / "config").string());
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    // A failed assertion in here returns from login only, and the calling test goes on.
    void login(const std::string& provider) {
        auto store = korvel::store::shared();
        ASSERT_TRUE(store);
        ASSERT_TRUE((*store)->save_credential(provider, std::nullopt, "api-key",
                                              core::provider::Credential::ApiToken{"k"}));
    }

    std::filesystem::path dir_;
};

// Chat has no model and so falls back on the argument, while Plan has its own.
Modes with_plan_model(std::optional<std::string> config_model) {
    Modes m;
    m.modes = {{"Chat", Mode{}}, {"Plan", Mode{.model = "anthropic/claude:high"}}};
    m.model = std::move(config_model);
    return m;
}

TEST_F(StartingModel, AnExplicitModelIsParsedAndRemembered) {
    auto chosen = starting(with_plan_model(std::nullopt), "openai/gpt:low", std::nullopt);
    ASSERT_TRUE(chosen);
    EXPECT_TRUE(chosen->remember);
    EXPECT_EQ(korvel::modes::model::identifier(chosen->choice.account, chosen->choice.model),
              "openai/gpt:low");

    // Command-line text that does not parse comes back as an error, with no fallback to the
    // configuration or the default.
    testing::internal::CaptureStderr();
    auto bad = starting(with_plan_model(std::nullopt), "nope", std::nullopt);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "no warning for the command line";
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().render(),
              "invalid model `nope` (expected `[<account>@]<provider>/<model-name>:<variant>`)");
}

TEST_F(StartingModel, TheModesModelWhenItsAccountIsLoggedIn) {
    login("anthropic");
    // The padded upper-case name reaches Plan because get trims and folds it, and Plan's model is
    // taken ahead of `openai/x:y`.
    auto chosen = starting(with_plan_model("openai/x:y"), std::nullopt, "  PLAN ");
    ASSERT_TRUE(chosen) << chosen.error().render();
    EXPECT_FALSE(chosen->remember);
    EXPECT_EQ(chosen->choice.model.name, "claude");
}

TEST_F(StartingModel, AConfiguredModelThatIsNotLoggedInWarnsAndFallsBack) {
    testing::internal::CaptureStderr();
    // No login has run, so `openai/x:y` parses but fails the account check; the default model is
    // tried next and fails too, which is why a warning and an error both appear.
    auto chosen = starting(with_plan_model("openai/x:y"), std::nullopt, "Chat");
    std::string warning = testing::internal::GetCapturedStderr();
    EXPECT_EQ(warning,
              "Warning: the model `openai/x:y` of the config is not used: openai: not logged in "
              "(run `korvel auth login --provider openai`)\n");
    ASSERT_FALSE(chosen);
    EXPECT_EQ(chosen.error().render(),
              "no provider is configured (log in with `korvel auth login`)");
}

TEST_F(StartingModel, SwitchingModesPicksTheModeConfigurationOrNothing) {
    auto plan = of_mode(with_plan_model("openai/x:y"), " plan");
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->model.name, "claude");
    auto chat = of_mode(with_plan_model("openai/x:y"), "Chat");
    ASSERT_TRUE(chat);
    EXPECT_EQ(chat->model.name, "x");
    EXPECT_FALSE(of_mode(with_plan_model(std::nullopt), "Chat")) << "nothing remembered";
    // Text that does not parse gives none at once, without asking for the last used model.
    EXPECT_FALSE(of_mode(with_plan_model("broken"), "Chat"));
}

}  // namespace

namespace {

TEST_F(StartingModel, TheSharedConfigurationWarnsOnceInOrder) {
    auto config = dir_ / "config" / "korvel";
    std::filesystem::create_directories(config / "agents");
    // Three files for three warnings: an unknown starting mode, a second configuration file, and
    // an agent file that is refused.
    std::ofstream(config / "korvel.yml") << "mode: Nope\n";
    std::ofstream(config / "korvel.yaml") << "titles: false\n";
    std::ofstream(config / "agents" / "Review.md") << "---\ncolor: pink\n---\nreview\n";

    // Capturing has to start before the first call, the only one that prints.
    testing::internal::CaptureStderr();
    const auto& first = korvel::modes::config::shared();
    const auto& second = korvel::modes::config::shared();
    std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_EQ(&first, &second);
    EXPECT_TRUE(first.titles) << "korvel.yaml is not read while korvel.yml exists";
    auto lines = printed;
    EXPECT_TRUE(lines.starts_with("Warning: the agent file is ignored: ")) << printed;
    auto there = lines.find(
        "Warning: there is no mode `Nope` for new sessions, so they start in "
        "`Chat`\n");
    auto ignored = lines.find(fmt::format("Warning: `{}` is ignored because `{}` exists\n",
                                          (config / "korvel.yaml").string(),
                                          (config / "korvel.yml").string()));
    EXPECT_NE(there, std::string::npos) << printed;
    EXPECT_NE(ignored, std::string::npos) << printed;
    // resolve adds the mode warning, and resolve_user appends the ignored files after it.
    EXPECT_LT(there, ignored);
    EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 3) << printed;
}

}  // namespace
