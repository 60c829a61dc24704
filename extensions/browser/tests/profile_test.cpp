/*
 * Checks where browser profiles are placed, which old ones a sweep deletes and what a new one
 * looks like on disk, against real folders in temporary directories. The root test varies the
 * environment and the executable's path row by row. The sweep test sets modification times
 * relative to one `now` that it also hands to `sweep`, so ages are exact and nothing waits.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "extensions/browser/src/profile.hpp"
#include "extensions/browser/tests/temp_folder.hpp"
#include "platform/env.hpp"

namespace {

namespace fs = std::filesystem;
using browser::profile::Profile;
using browser::testing::TempFolder;
using namespace std::chrono_literals;

// Sets variables for one test and restores them afterwards.
class Environment {
  public:
    // Reads the old value before setting the new one. Give a name only once: a second entry would
    // save the first new value as an old one, and the destructor, walking forward, would leave
    // that set.
    Environment(std::initializer_list<std::pair<std::string, std::optional<std::string>>> values) {
        for (const auto& [name, value] : values) {
            saved_.emplace_back(name, platform::env::get(name));
            platform::env::set(name, value);
        }
    }
    ~Environment() {
        for (const auto& [name, value] : saved_)
            platform::env::set(name, value);
    }

  private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST(ProfileRoot, FollowsTheCacheFolderAndSnaps) {
    TempFolder folder;
    // The link is called chromium but points at snap's launcher, and its row below expects the
    // snap folder, so the path as written does not decide.
    fs::create_symlink("/usr/bin/snap", folder.path() / "chromium");
    struct Case {
        fs::path executable;
        std::optional<std::string> home, xdg;
        std::optional<fs::path> root;
    };
    auto link = folder.path() / "chromium";
    // A relative XDG_CACHE_HOME counts as none and HOME takes over; without HOME there is then no
    // root. Snap rows ignore even an absolute cache folder, and /usr/snap is not taken for a snap.
    std::vector<Case> cases = {
        {"/usr/bin/chromium", "/home/u", "/cache", "/cache/korvel/browser"},
        {"/usr/bin/chromium", "/home/u", "relative", "/home/u/.cache/korvel/browser"},
        {"/usr/bin/chromium", "/home/u", std::nullopt, "/home/u/.cache/korvel/browser"},
        {"/usr/bin/chromium", std::nullopt, "relative", std::nullopt},
        {"/snap/bin/chromium", "/home/u", "/cache", "/home/u/snap/chromium/common/korvel-browser"},
        {"/snap/bin/chromium", std::nullopt, "/cache", std::nullopt},
        {link, "/home/u", "/cache", "/home/u/snap/chromium/common/korvel-browser"},
        {"/usr/snap/chromium", "/home/u", "/cache", "/cache/korvel/browser"},
    };
    for (const auto& c : cases) {
        // Undone at the end of each row. USERPROFILE gets no value, so one from the machine cannot
        // stand in for a missing HOME.
        Environment environment{{"HOME", c.home}, {"XDG_CACHE_HOME", c.xdg}, {"USERPROFILE", {}}};
        EXPECT_EQ(browser::profile::root(c.executable), c.root) << c.executable;
    }
}

TEST(ProfileSweep, DeletesOnlyFoldersUnusedForMoreThanSevenDays) {
    TempFolder root, outside;
    auto now = fs::file_time_type::clock::now();
    auto folder = [&](const std::string& name, std::optional<fs::file_time_type> marker,
                      fs::file_time_type own) {
        auto path = root.path() / name;
        fs::create_directory(path);
        if (marker) {
            std::ofstream(path / "last-used").close();
            fs::last_write_time(path / "last-used", *marker);
        }
        // Set last, because creating the marker file changes the folder's own modification time.
        fs::last_write_time(path, own);
        return path;
    };
    auto week = browser::profile::max_age;
    // An age of exactly `max_age` stays. The folder's own time is an hour past the limit, so the
    // marker has to win over it.
    auto kept = folder("exactly-a-week", now - week, now - week - 1h);
    auto swept = folder("a-second-more", now - week - 1s, now);
    // Without a marker the folder's own time decides.
    auto own_time = folder("no-marker-old", std::nullopt, now - week - 1s);
    auto young = folder("no-marker-young", std::nullopt, now - 1h);
    auto future = folder("future", now + 1h, now - week - 1h);
    auto file = root.path() / "a-file";
    std::ofstream(file).close();
    fs::last_write_time(file, now - week * 2);
    // A link to an old folder outside: neither the link nor its target goes.
    fs::create_directory(outside.path() / "old");
    fs::last_write_time(outside.path() / "old", now - week * 2);
    fs::create_directory_symlink(outside.path() / "old", root.path() / "link");

    browser::profile::sweep(root.path(), now);

    EXPECT_TRUE(fs::exists(kept));
    EXPECT_FALSE(fs::exists(swept));
    EXPECT_FALSE(fs::exists(own_time));
    EXPECT_TRUE(fs::exists(young));
    EXPECT_TRUE(fs::exists(future));
    EXPECT_TRUE(fs::exists(file));
    EXPECT_TRUE(fs::is_symlink(root.path() / "link"));
    EXPECT_TRUE(fs::exists(outside.path() / "old"));
}

TEST(Profile, CreatesPrivateFoldersThatDifferAndRemovesThem) {
    TempFolder folder;
    auto root = folder.path() / "a" / "root";
    auto first = Profile::create(root);
    auto second = Profile::create(root);
    ASSERT_TRUE(first && second);
    EXPECT_NE(first->path(), second->path());
    EXPECT_EQ(first->path().parent_path(), root);
    auto owner = fs::perms::owner_all;
    EXPECT_EQ(fs::status(root).permissions(), owner);
    EXPECT_EQ(fs::status(first->path()).permissions(), owner);
    EXPECT_EQ(fs::status(first->path() / "last-used").permissions(),
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(fs::file_size(first->path() / "last-used"), 0u);
    first->remove();
    EXPECT_FALSE(fs::exists(first->path()));
    EXPECT_TRUE(fs::exists(second->path()));
}

TEST(Profile, CreateFailsWhereNoFolderCanBe) {
    TempFolder folder;
    std::ofstream(folder.path() / "file").close();
    // A plain file stands where a parent folder would have to be, which fails whatever rights the
    // user has.
    auto made = Profile::create(folder.path() / "file" / "root");
    ASSERT_FALSE(made);
    EXPECT_TRUE(made.error());
}

}  // namespace
