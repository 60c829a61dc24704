/*
 * Checks, with real directories and environment variables, how a workspace is made from a
 * directory and how entering one is recorded in a session. Each test of the fixture works in a
 * temporary directory of its own, removed afterwards, while `Env` puts the changed variables back
 * when the fixture is destroyed.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "bin/agent/tests/fakes.hpp"
#include "bin/agent/workspace.hpp"
#include "platform/env.hpp"

namespace {

using namespace agent_test;
using namespace korvel::agent;
namespace fs = std::filesystem;

// Sets environment variables for one test and puts the old values back.
class Env {
  public:
    void set(std::string name, std::optional<std::string> value) {
        // Only the first change of a name saves its value; saving again would store the test's own
        // value. A variable that was not set is kept as nullopt and handed back as such.
        if (!saved_.contains(name)) saved_[name] = platform::env::get(name);
        platform::env::set(name, value);
    }
    ~Env() {
        for (auto& [name, value] : saved_)
            platform::env::set(name, value);
    }

  private:
    std::map<std::string, std::optional<std::string>> saved_;
};

class Workspaces : public ::testing::Test {
  protected:
    void SetUp() override {
        // The random number keeps test runs at the same time out of each other's directories.
        dir_ =
            fs::temp_directory_path() / ("korvel-agent-" + std::to_string(std::random_device{}()));
        fs::create_directories(dir_ / "real");
    }
    void TearDown() override { fs::remove_all(dir_); }

    fs::path dir_;
    Env env_;
};

TEST_F(Workspaces, TheDirectoryIsCanonical) {
    // `link/..` is the parent of the link's target, which is `dir_` again, so both spellings lead
    // to `real`. The expected path is canonical as well, since the temporary directory may itself
    // lie behind a link.
    fs::create_directory_symlink(dir_ / "real", dir_ / "link");
    auto canonical = fs::canonical(dir_ / "real");
    EXPECT_EQ(workspace::at(dir_ / "link" / ".." / "real").directory, canonical);
    EXPECT_EQ(workspace::at(dir_ / "link").directory, canonical);
    // A path that cannot be resolved is kept as given.
    EXPECT_EQ(workspace::at(dir_ / "missing").directory, dir_ / "missing");
}

TEST_F(Workspaces, HomeComesFromHomeThenUserProfile) {
    struct Case {
        std::optional<std::string> home;
        std::optional<std::string> profile;
        std::optional<fs::path> expected;
    };
    std::vector<Case> cases{
        {"/home/a", "/profile", fs::path("/home/a")},
        {std::nullopt, "/profile", fs::path("/profile")},
        {"", "/profile", std::nullopt},  // an empty HOME is still the variable used
        {std::nullopt, "", std::nullopt},
        {std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        env_.set("HOME", c.home);
        env_.set("USERPROFILE", c.profile);
        EXPECT_EQ(workspace::at(dir_).home, c.expected);
    }
}

TEST_F(Workspaces, HereIsTheCurrentDirectory) {
    auto here = workspace::here();
    ASSERT_TRUE(here);
    EXPECT_EQ(here->directory, fs::canonical(fs::current_path()));
}

TEST_F(Workspaces, EnteringRecordsOnlyChanges) {
    // The home "/h" need not exist: it is only compared, not resolved.
    auto session = draft_session({dir_, fs::path("/h")});
    EXPECT_TRUE(session.id.empty());
    EXPECT_EQ(kinds(session), std::vector<std::string>{"workspace_changed"});
    // The creation time is taken before the event is recorded.
    EXPECT_LE(session.created, session.events[0].first);

    EXPECT_EQ(workspace::enter(session, {dir_ / "." / "", fs::path("/h")}), std::nullopt);
    EXPECT_EQ(session.events.size(), 1u) << "the same directory, written otherwise";
    // Losing the home counts as a change, repeating the same workspace does not, and the new
    // directory does: 1 + 1 + 0 + 1 = 3 events.
    workspace::enter(session, {dir_, std::nullopt});
    workspace::enter(session, {dir_, std::nullopt});
    workspace::enter(session, {dir_ / "real", std::nullopt});
    EXPECT_EQ(session.events.size(), 3u);
}

TEST_F(Workspaces, EnteringASavedSessionThatCannotBeStoredGivesTheNotice) {
    auto store = std::make_shared<FailingStore>(1);
    UseStore use(store);
    auto session = *store->create_session();
    EXPECT_EQ(workspace::enter(session, {dir_, std::nullopt}),
              "The session is not saved: the disk is full");
    // The event the store refused stays in the session and is counted as waiting.
    EXPECT_EQ(session.waiting.events, 1u);
    EXPECT_EQ(session.events.size(), 1u);
}

}  // namespace
