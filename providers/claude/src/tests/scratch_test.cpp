#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "platform/os.hpp"
#include "platform/private_folder.hpp"
#include "providers/claude/src/scratch.hpp"

namespace {

namespace fs = std::filesystem;
using claude::scratch::Folder;

// Claude Code reads the settings of the folder it works in: another local user who watches the
// temporary folder must find no moment at which the folder is open to them.
TEST(ScratchFolder, IsPrivateFromTheMomentItExistsUnderAnOpenUmask) {
    auto before = platform::os::set_umask(0);
    std::optional<fs::perms> at_creation;
    std::optional<bool> checked_at_creation;
    auto folder = Folder::create([&](const fs::path& path) {
        at_creation = fs::symlink_status(path).permissions() & fs::perms::all;
        checked_at_creation = platform::private_folder::check(path).has_value();
    });
    platform::os::set_umask(before);
    ASSERT_TRUE(folder) << folder.error().message();
    EXPECT_EQ(at_creation, fs::perms::owner_all);
    EXPECT_EQ(checked_at_creation, true) << "this user's own folder, closed to others";
    EXPECT_EQ(folder->path().parent_path(), fs::temp_directory_path());
    EXPECT_TRUE(folder->path().filename().string().starts_with("korvel-claude-"));
    EXPECT_TRUE(fs::is_empty(folder->path()));
    auto path = folder->path();
    { auto gone = std::move(*folder); }
    EXPECT_FALSE(fs::exists(path));
}

}  // namespace
