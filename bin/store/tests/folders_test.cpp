/*
 * Checks how the paths of the database, the configuration file and the agents folder follow from
 * HOME and the two XDG variables, and which inputs are reported as ignored. The fixture points
 * HOME at a temporary folder and unsets the XDG variables before each test, which then changes
 * only what it is about. The lookups see a change at their next call, so one test can go through
 * several settings in turn.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "bin/store/folders.hpp"
#include "platform/env.hpp"

namespace {

namespace fs = std::filesystem;
using platform::env::set;

class Folders : public ::testing::Test {
  protected:
    // The environment belongs to the whole process, so all three variables are set anew here,
    // whatever an earlier test left in them.
    void SetUp() override {
        fs::create_directories(root_);
        set("HOME", root_.string());
        set("XDG_CONFIG_HOME", std::nullopt);
        set("XDG_DATA_HOME", std::nullopt);
    }
    void TearDown() override { fs::remove_all(root_); }

    fs::path root_ =
        fs::temp_directory_path() / ("korvel-folders-" + std::to_string(std::random_device{}()));
};

TEST_F(Folders, XdgVariablesCountOnlyWhenAbsolute) {
    set("XDG_CONFIG_HOME", "conf");
    // `conf` is relative, so the lookup falls back to HOME, while the value passed over is still
    // reported.
    auto config = korvel::store::config_directory();
    ASSERT_TRUE(config);
    EXPECT_EQ(config->path, root_ / ".config" / "korvel");
    EXPECT_EQ(config->variable, "HOME");
    EXPECT_EQ(korvel::store::ignored_config_home(), "conf");

    set("XDG_DATA_HOME", "");
    EXPECT_EQ(korvel::store::location()->path, root_ / ".local/share" / "korvel" / "korvel.db");
    EXPECT_FALSE(korvel::store::ignored_data_home()) << "an empty value is not reported";

    set("XDG_DATA_HOME", "/data");
    set("XDG_CONFIG_HOME", "/conf");
    EXPECT_EQ(korvel::store::location()->path, "/data/korvel/korvel.db");
    EXPECT_EQ(korvel::store::location()->variable, "XDG_DATA_HOME");
    EXPECT_EQ(korvel::store::config_location()->path, "/conf/korvel/korvel.yml");
    EXPECT_EQ(korvel::store::agents_location()->path, "/conf/korvel/agents");
    EXPECT_FALSE(korvel::store::ignored_config_home());
}

TEST_F(Folders, WithoutHomeNothingIsFound) {
    set("HOME", std::nullopt);
    set("XDG_CONFIG_HOME", "relative");
    // A relative XDG_CONFIG_HOME does not stand in for HOME, so both lookups fail; the two list
    // functions give an empty list instead of an error.
    EXPECT_EQ(korvel::store::location().error(),
              "cannot locate the database because HOME is not set");
    EXPECT_EQ(korvel::store::config_location().error(),
              "cannot locate the config because HOME is not set");
    EXPECT_TRUE(korvel::store::ignored_config_files().empty());
    EXPECT_TRUE(korvel::store::agents().empty());
}

TEST_F(Folders, TheFileNotChosenIsIgnored) {
    auto folder = root_ / ".config" / "korvel";
    fs::create_directories(folder / "agents");
    EXPECT_TRUE(korvel::store::ignored_config_files().empty());
    std::ofstream(folder / "korvel.yaml") << "";
    EXPECT_TRUE(korvel::store::ignored_config_files().empty());
    EXPECT_EQ(korvel::store::config_location()->path, folder / "korvel.yaml");
    // With both spellings present `korvel.yml` wins, so the `korvel.yaml` chosen a moment ago
    // becomes the ignored one.
    std::ofstream(folder / "korvel.yml") << "";
    EXPECT_EQ(korvel::store::ignored_config_files(), std::vector<fs::path>{folder / "korvel.yaml"});

    std::ofstream(folder / "agents" / "review.md") << "Review.";
    auto agents = korvel::store::agents();
    ASSERT_EQ(agents.size(), 1u);
    // The mode takes its name from the file name without `.md`.
    EXPECT_EQ(std::get<local::config::agents::NamedMode>(agents[0]).first, "review");
}

}  // namespace
