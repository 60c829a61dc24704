/*
 * Changes the same small file with the write, edit and patch tools and checks that only its
 * content differs afterwards. A table of rows sets up one kind of file each, and every row that
 * can be made here is run with each tool in a fresh folder. The order matters: the file is
 * written, the row's setup alters it, its facts and attributes are recorded, and only then is the
 * tool called and the file compared with the record. Rows that need root or an unsupported feature
 * are collected and reported as skipped at the end.
 */
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "extensions/fs/src/tools/edit.hpp"
#include "extensions/fs/src/tools/patch.hpp"
#include "extensions/fs/src/tools/write.hpp"
#include "extensions/fs/tests/change_fixture.hpp"
#include "platform/tests/file_facts.hpp"
#include "platform/tests/limited_child.hpp"

namespace {

namespace stdfs = std::filesystem;
namespace tests = platform::tests;
// Serves as both user and group id, for files that are given away and for the user who runs the
// tool.
constexpr std::uint32_t nobody = 65534;

// A file the tools change stays the user's file: its other links see the new text, and its
// owner, group, mode and extended attributes are those it had.
class Identity : public fs_test::ChangeTree {
  protected:
    // One kind of file, made in its own folder; the reason it cannot be made here, if so.
    struct Row {
        std::string name;
        bool needs_root = false;            // it gives files away
        std::optional<std::uint32_t> user;  // who runs the tool, when not this process
        std::function<std::optional<std::string>(const stdfs::path& folder,
                                                 const stdfs::path& file)>
            setup;
    };

    // The failure of the tool's call on the file, run by `user` when given; empty on success.
    std::string change(const std::string& tool, const std::string& path,
                       std::optional<std::uint32_t> user) {
        // All three branches turn "old\n" into "new\n", so a single check of the content fits
        // whichever tool ran.
        auto work = [&] {
            Call done;
            if (tool == "fs_write") {
                done = this->call<fs::tools::write::Write>({{"path", path}, {"content", "new\n"}});
            } else if (tool == "fs_edit") {
                done = this->call<fs::tools::edit::Edit>(
                    {{"path", path}, {"oldString", "old"}, {"newString", "new"}});
            } else {
                done = this->call<fs::tools::patch::Patch>(
                    {{"patchText",
                      fmt::format("--- a/{0}\n+++ b/{0}\n@@ -1 +1 @@\n-old\n+new\n", path)}});
            }
            return done.failure;
        };
        if (!user) return work();
        // The work runs in a child under the other identity, and the failure text comes back as
        // the child's output. An exit code other than 0 means the child itself broke, not that the
        // tool refused.
        auto end = tests::run_as(*user, *user, work);
        EXPECT_EQ(end.exit_code, 0) << "the child failed";
        return end.output;
    }
};

TEST_F(Identity, AChangedFileKeepsItsLinksOwnerGroupModeAndAttributes) {
    std::vector<Row> rows{
        {"hard link", false, std::nullopt,
         [](const stdfs::path& folder, const stdfs::path& file) -> std::optional<std::string> {
             // A tool that put a new file in place of the old one would leave `other.txt` reading
             // "old\n" and lower the link count from 2 to 1.
             stdfs::create_hard_link(file, folder / "other.txt");
             return std::nullopt;
         }},
        {"another user's file, changed by root", true, std::nullopt,
         [](const stdfs::path&, const stdfs::path& file) -> std::optional<std::string> {
             // Root may write the file regardless, but a replacement created by root would belong
             // to root.
             tests::set_owner(file, nobody, nobody);
             tests::set_mode(file, 0664);
             return std::nullopt;
         }},
        {"root's file, changed by another user", true, nobody,
         [](const stdfs::path& folder, const stdfs::path& file) -> std::optional<std::string> {
             // The open folder lets the other user create and rename files in it, so replacing the
             // file would succeed and silently change its owner.
             tests::set_mode(folder, 0777);
             tests::set_mode(file, 0666);
             return std::nullopt;
         }},
        {"a group other than the set-group-ID folder's", true, std::nullopt,
         [](const stdfs::path& folder, const stdfs::path& file) -> std::optional<std::string> {
             // New files in a set-group-ID folder take the folder's group. The file keeps group 0,
             // so a replacement would show up with the wrong group.
             tests::set_owner(folder, 0, nobody);
             tests::set_mode(folder, 02775);
             tests::set_owner(file, 0, 0);
             return std::nullopt;
         }},
        {"an extended attribute", false, std::nullopt,
         [](const stdfs::path&, const stdfs::path& file) -> std::optional<std::string> {
             auto set = tests::set_attribute(file, "user.korvel", "kept");
             // Not every file system supports user attributes, so a refusal skips the row and does
             // not fail the test.
             if (!set) return "no user attributes here: " + set.error().message();
             return std::nullopt;
         }},
        {"an access control list", false, std::nullopt,
         [](const stdfs::path&, const stdfs::path& file) -> std::optional<std::string> {
             auto set =
                 tests::set_attribute(file, "system.posix_acl_access", tests::acl_granting(4242));
             if (!set) return "no ACLs here: " + set.error().message();
             return std::nullopt;
         }},
        {"root's writable file in a sticky folder, changed by another user", true, nobody,
         [](const stdfs::path& folder, const stdfs::path& file) -> std::optional<std::string> {
             // In a sticky folder only root or the owner of the file or folder may rename or
             // remove it. The other user can write the file but not replace it.
             tests::set_mode(folder, 01777);
             tests::set_mode(file, 0666);
             return std::nullopt;
         }},
    };
    std::vector<std::string> skipped;
    for (const auto& row : rows) {
        if (row.needs_root && !tests::privileged()) {
            skipped.push_back(row.name + ": needs root");
            continue;
        }
        for (std::string tool : {"fs_write", "fs_edit", "fs_patch"}) {
            SCOPED_TRACE(row.name + ", " + tool);
            // The row's index comes from its address, which works because `row` is a reference
            // into `rows`. The first row gives "0-fs_write", so no two runs share a folder.
            auto folder = mkdir(fmt::format("{}-{}", &row - rows.data(), tool));
            auto file = write(folder / "file.txt", "old\n");
            if (auto reason = row.setup(folder, file)) {
                skipped.push_back(row.name + ": " + *reason);
                // The reason would be the same for the other tools, so the row is left after one
                // entry.
                break;
            }
            auto facts = tests::facts(file);
            auto attributes = tests::attributes(file);
            auto relative = stdfs::relative(file, root).generic_string();
            EXPECT_EQ(change(tool, relative, row.user), "");
            EXPECT_EQ(read(file), "new\n");
            // Only the hard link row creates this second name.
            if (stdfs::exists(folder / "other.txt")) {
                EXPECT_EQ(read(folder / "other.txt"), "new\n");
            }
            auto now = tests::facts(file);
            EXPECT_EQ(std::tie(now.uid, now.gid, now.mode, now.links),
                      std::tie(facts.uid, facts.gid, facts.mode, facts.links));
            EXPECT_EQ(tests::attributes(file), attributes);
            // Each link to the file lies in this folder, so entries and links must be equal: 1 and
            // 1, or 2 and 2 for the hard link row. A leftover temporary file would add an entry.
            EXPECT_EQ(
                static_cast<std::uint64_t>(std::distance(stdfs::directory_iterator(folder), {})),
                facts.links)
                << "nothing is left beside the file";
        }
    }
    // Comes after the loop so that the rows that can run here are checked before the skip is
    // reported.
    if (!skipped.empty()) GTEST_SKIP() << fmt::format("{}", fmt::join(skipped, "; "));
}

}  // namespace
