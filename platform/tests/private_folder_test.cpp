/*
 * Checks that pf::create makes a fresh folder which its user alone may enter, and that pf::check
 * refuses folders with another owner or wider permissions, links and plain files. Each test works
 * under a root of its own with a known umask, and both are undone at the end.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "platform/os.hpp"
#include "platform/private_folder.hpp"

namespace {

namespace fs = std::filesystem;
namespace pf = platform::private_folder;

class PrivateFolder : public testing::Test {
  protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() /
                ("korvel-private-" + std::to_string(std::random_device{}()));
        fs::create_directories(root_);
    }
    void TearDown() override {
        platform::os::set_umask(umask_);
        fs::remove_all(root_);
    }
    fs::path root_;
    // set_umask returns the mask it replaces, which TearDown puts back. As a member initializer it
    // runs before SetUp, so the root is created under 022.
    unsigned umask_ = platform::os::set_umask(022);
};

TEST_F(PrivateFolder, IsTheUsersAloneFromItsCreationWhateverTheUmask) {
    // Under 0777 a plain mkdir with mode 0700 would leave 0000, so finding exactly 0700 shows that
    // the result does not depend on the mask.
    for (unsigned mask : {0000u, 0022u, 0777u}) {
        SCOPED_TRACE(mask);
        platform::os::set_umask(mask);
        auto made = pf::create(root_, "korvel-x-");
        platform::os::set_umask(022);
        ASSERT_TRUE(made) << made.error().message();
        EXPECT_EQ(made->parent_path(), root_);
        EXPECT_TRUE(made->filename().string().starts_with("korvel-x-"));
        struct stat status {};
        // lstat does not follow links, so a link to a folder would not pass as one.
        ASSERT_EQ(::lstat(made->c_str(), &status), 0);
        EXPECT_TRUE(S_ISDIR(status.st_mode));
        EXPECT_EQ(status.st_mode & 07777, 0700u);
        EXPECT_EQ(status.st_uid, ::geteuid());
        EXPECT_TRUE(pf::check(*made));
    }
    auto other = pf::create(root_, "korvel-x-");
    ASSERT_TRUE(other);
    EXPECT_EQ(fs::is_empty(*other), true);
    EXPECT_NE(pf::create(root_, "korvel-x-").value(), *other) << "a taken name is never used";
    EXPECT_EQ(pf::create(root_ / "missing", "x-").error(), std::errc::no_such_file_or_directory);
}

TEST_F(PrivateFolder, OnlyAFolderOfTheUsersOwnThatNoOneElseMayEnterPasses) {
    if (::geteuid() != 0) GTEST_SKIP() << "planting a folder of another user needs root";
    struct Case {
        std::string name;
        unsigned mode;
        uid_t owner;
        std::errc error;
    };
    // Each case that tests ownership or mode has a reason to fail: the first has the right mode
    // but a foreign owner, while the last two have the right owner but let the group (0750) or
    // others (0703) in.
    const std::vector<Case> cases = {
        {"planted", 0700, 65534, std::errc::permission_denied},
        {"planted-open", 0777, 65534, std::errc::permission_denied},
        {"readable", 0750, ::geteuid(), std::errc::permission_denied},
        {"writable", 0703, ::geteuid(), std::errc::permission_denied},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto path = root_ / c.name;
        fs::create_directory(path);
        // The mode is set by chmod because the umask would cut the one given at creation: under
        // 022, 0777 would become 0755.
        ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
        ASSERT_EQ(::chown(path.c_str(), c.owner, static_cast<gid_t>(-1)), 0);
        auto checked = pf::check(path);
        ASSERT_FALSE(checked);
        EXPECT_EQ(checked.error(), c.error);
    }
    // The link leads to a folder that would pass by itself, so the refusal is about the link.
    fs::create_directory_symlink(*pf::create(root_, "mine-"), root_ / "link");
    EXPECT_EQ(pf::check(root_ / "link").error(), std::errc::too_many_symbolic_link_levels);
    std::ofstream(root_ / "file") << "x";
    EXPECT_EQ(pf::check(root_ / "file").error(), std::errc::not_a_directory);
}

}  // namespace
