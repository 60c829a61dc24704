/*
 * Applies whole patch texts to files in a test tree and compares the string that comes back, a
 * JSON result or an `error:` message, with what is then on disk. The cases rely on two stages: the
 * diffs are first planned in order, each seeing the results of earlier ones, and a diff that does
 * not fit stops the patch before anything is written. The plan is then carried out through a Disk,
 * writes in path order and after them removals in path order. A test can replace the Disk's
 * `write` or `remove` to fail at a chosen file, so the file names decide what has already happened
 * by then. A snapshot from files() taken beforehand shows whether the rollback restored the tree.
 */
#include "extensions/fs/src/tools/patch_transaction.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "extensions/fs/tests/patch_fixture.hpp"
#include "platform/tests/file_facts.hpp"

namespace {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;
using fs::tools::patch::Disk;
using fs::tools::patch::Planned;
using fs::tools::patch::real_disk;

// Adds to the fixture a disk that fails on demand and the error text expected from it. Both sides
// use the bare file name, so a failing file should sit directly in the root, where its name and
// its path in the message are the same.
class PatchTransaction : public fs_test::PatchTree {
  protected:
    // The real disk, except that writing or removing the file named `name` fails.
    Disk failing_at(std::string name) {
        // Two copies are needed: `disk` gets its members replaced, while `real` keeps the working
        // functions that the replacements forward to. Forwarding to `disk` itself would call the
        // replacement again.
        auto disk = real_disk();
        auto real = disk;
        auto failure = [](const stdfs::path& path) {
            (void)path;
            // The error is a real errno value, so it takes the same path into the message as a
            // genuine full disk; no_space() spells out the matching text.
            return std::unexpected(
                fs::io::Error::os(std::make_error_code(std::errc::no_space_on_device)));
        };
        // Captures by value, since the returned Disk outlives this call and its local `name`,
        // `failure` and `real`. Only the last path component is compared, so a file of that name
        // in a subfolder would fail too.
        disk.write = [=](const stdfs::path& path, const Planned& planned) -> fs::io::Result<void> {
            if (path.filename() == name) return failure(path);
            return real.write(path, planned);
        };
        // Passes on the optional path that the real removal returns, because the caller may need
        // it to undo the removal; dropping it here would change what a rollback can do.
        disk.remove = [=](const stdfs::path& path) -> fs::io::Result<std::optional<stdfs::path>> {
            if (path.filename() == name) return failure(path);
            return real.remove(path);
        };
        return disk;
    }

    // The failure of writing or removing the file that ran out of space.
    static std::string no_space(std::string_view verb, std::string_view name) {
        // The wording and number are those of ENOSPC on Linux, so these expectations depend on the
        // platform's error texts.
        return fmt::format("error: failed to {} `{}`: No space left on device (os error 28)", verb,
                           name);
    }
};

// "--- a/{path}\n+++ b/{path}\n" and the hunk lines.
std::string update(std::string_view path, std::string_view hunk) {
    // The path is used twice through the index {0}, so old and new name are equal and the diff is
    // an update, neither a creation, a deletion nor a move. The hunk text must bring its own final
    // newline.
    return fmt::format("--- a/{0}\n+++ b/{0}\n{1}", path, hunk);
}

// One patch with each of the four actions. The result lists them in the order of the patch, not in
// the path order used for writing, and the message repeats them in that same order.
TEST_F(PatchTransaction, ResultObject) {
    write("a.txt", "one\ntwo\n");
    write("old.txt", "gone\n");
    write("from.txt", "moving\n");
    // The rename has no hunks: its extended header lines alone must be enough to move the file
    // with its contents unchanged.
    auto result =
        patch(update("a.txt", "@@ -1,2 +1,2 @@\n one\n-two\n+2\n") +
              "--- /dev/null\n+++ b/dir/new.txt\n@@ -0,0 +1 @@\n+fresh\n"
              "--- a/old.txt\n+++ /dev/null\n@@ -1 +0,0 @@\n-gone\n"
              "diff --git a/from.txt b/to.txt\nsimilarity index 100%\nrename from from.txt\n"
              "rename to to.txt\n");
    EXPECT_EQ(
        result,
        R"({"files":[{"action":"updated","path":"a.txt"},{"action":"added","path":"dir/new.txt"},)"
        R"({"action":"deleted","path":"old.txt"},{"action":"moved","from":"from.txt","path":"to.txt"}],)"
        R"("message":"Applied the patch to 4 files: updated `a.txt`, created `dir/new.txt`, )"
        R"(deleted `old.txt`, moved `from.txt` to `to.txt`."})");
    // Comparing the whole map also proves absence: old.txt and from.txt would show up as extra
    // entries if they had been left behind.
    EXPECT_EQ(files(),
              (std::map<std::string, std::string>{
                  {"a.txt", "one\n2\n"}, {"dir/new.txt", "fresh\n"}, {"to.txt", "moving\n"}}));
}

// The first two diffs are valid and the third is not, so an implementation that wrote as it went
// would leave a changed a.txt and a stray new.txt.
TEST_F(PatchTransaction, AFailingPlanLeavesEverythingUntouched) {
    write("a.txt", "a\n");
    write("b.txt", "b\n");
    write("c.txt", "c\n");
    auto before = files();
    // c.txt holds `c`, so hunk 1, which removes `a`, matches nothing. Hunk 2 would not match
    // either, but the message is expected to name just the first one and to quote the lines it
    // looked for.
    auto result = patch(update("a.txt", "@@ -1 +1 @@\n-a\n+A\n") +
                        "--- /dev/null\n+++ b/new.txt\n@@ -0,0 +1 @@\n+n\n" +
                        update("c.txt", "@@ -1 +1 @@\n-a\n+A\n@@ -5 +5 @@\n-zz\n+y\n"));
    EXPECT_EQ(result,
              "error: cannot apply the diff of `c.txt`: hunk 1 does not match the file: its "
              "unchanged and removed lines were not found. They start with:\n  a\nRead the file "
              "again and copy them exactly.");
    EXPECT_EQ(files(), before);
}

// Each diff is planned against the outcome of the diffs before it, not against the file on disk.
TEST_F(PatchTransaction, LaterDiffsSeeEarlierOnes) {
    write("a.txt", "1\n2\n3\n");
    // The second diff has `one` as context, a line that exists only once the first has turned `1`
    // into `one`. Both are reported, so the same path counts as two files in the message.
    EXPECT_EQ(
        patch(update("a.txt", "@@ -1 +1 @@\n-1\n+one\n") +
              update("a.txt", "@@ -1,2 +1,2 @@\n one\n-2\n+two\n")),
        R"({"files":[{"action":"updated","path":"a.txt"},{"action":"updated","path":"a.txt"}],)"
        R"("message":"Applied the patch to 2 files: updated `a.txt`, updated `a.txt`."})");
    // Both changes arrive in the single final content; had the second been planned from the disk,
    // it would have failed or lost the first.
    EXPECT_EQ(read(root / "a.txt"), "one\ntwo\n3\n");

    // Deleted, then created again.
    EXPECT_NE(patch("--- a/a.txt\n+++ /dev/null\n"
                    "--- /dev/null\n+++ b/a.txt\n@@ -0,0 +1 @@\n+again\n")
                  .find("created `a.txt`"),
              std::string::npos);
    // The creation is accepted although a.txt was on disk when the patch started, because the
    // deletion before it counts as done. The old lines must not survive.
    EXPECT_EQ(read(root / "a.txt"), "again\n");

    // Created, then updated and moved.
    EXPECT_NE(patch("--- /dev/null\n+++ b/n.txt\n@@ -0,0 +1 @@\n+x\n" +
                    update("n.txt", "@@ -1 +1 @@\n-x\n+y\n") +
                    "diff --git a/n.txt b/m.txt\nrename from n.txt\nrename to m.txt\n")
                  .find("moved `n.txt` to `m.txt`"),
              std::string::npos);
    // The move carries the planned content `y`, not the `x` it was created with, and n.txt, which
    // is just an intermediate name, must not appear on disk.
    EXPECT_EQ(read(root / "m.txt"), "y\n");
    EXPECT_FALSE(stdfs::exists(root / "n.txt"));
}

// Missing parent folders are created on the way, but a path whose parent is a file is refused,
// whether that file exists already or is merely planned by the same patch.
TEST_F(PatchTransaction, Folders) {
    EXPECT_NE(patch("--- /dev/null\n+++ b/x/y/z.txt\n@@ -0,0 +1 @@\n+deep\n").find("created"),
              std::string::npos);
    EXPECT_EQ(read(root / "x/y/z.txt"), "deep\n");

    write("file.txt", "f\n");
    // The messages for folders quote the absolute path, unlike most errors here, which quote the
    // path as the patch gives it.
    EXPECT_EQ(
        patch("--- /dev/null\n+++ b/file.txt/below.txt\n@@ -0,0 +1 @@\n+b\n"),
        fmt::format("error: parent path `{}` is not a directory", (root / "file.txt").native()));
    // Neither path exists yet, so the disk alone shows no conflict; it must be found by comparing
    // the planned paths with each other. That p is absent afterwards shows that it was found
    // before writing.
    EXPECT_EQ(patch("--- /dev/null\n+++ b/p\n@@ -0,0 +1 @@\n+p\n"
                    "--- /dev/null\n+++ b/p/q.txt\n@@ -0,0 +1 @@\n+q\n"),
              fmt::format("error: cannot write both `{}` and one of its children",
                          (root / "p").native()));
    EXPECT_FALSE(stdfs::exists(root / "p"));
}

TEST_F(PatchTransaction, MovesKeepBytesAndPermissions) {
    // The length is given because the data holds a zero byte, at which a plain literal would end:
    // two invalid UTF-8 bytes, the zero and the four characters of ` raw` make 7. Such content
    // cannot be patched by lines, but it can be moved.
    write("bin.dat", std::string("\xff\xfe\x00 raw", 7));
    // These bits are unlike those a newly created file gets by default, so a move that wrote a new
    // file without copying them would be noticed.
    stdfs::permissions(root / "bin.dat", stdfs::perms::owner_read | stdfs::perms::group_read);
    EXPECT_EQ(patch("diff --git a/bin.dat b/sub/moved.dat\nrename from bin.dat\n"
                    "rename to sub/moved.dat\n"),
              R"({"files":[{"action":"moved","from":"bin.dat","path":"sub/moved.dat"}],)"
              R"("message":"Applied the patch to 1 file: moved `bin.dat` to `sub/moved.dat`."})");
    EXPECT_EQ(read(root / "sub/moved.dat"), std::string("\xff\xfe\x00 raw", 7));
    EXPECT_EQ(stdfs::status(root / "sub/moved.dat").permissions(),
              stdfs::perms::owner_read | stdfs::perms::group_read);
    EXPECT_FALSE(stdfs::exists(root / "bin.dat"));
}

// Whether the target is free is judged at the point in the patch where the move stands.
TEST_F(PatchTransaction, MoveTargets) {
    write("a.txt", "a\n");
    write("b.txt", "b\n");
    const char* rename = "diff --git a/a.txt b/b.txt\nrename from a.txt\nrename to b.txt\n";
    // Nothing changes here, so the same rename can be used again below, this time after a deletion
    // of b.txt.
    EXPECT_EQ(patch(rename), "error: cannot move `a.txt` to `b.txt`, which already exists");
    // Onto a path that the same patch deletes first.
    EXPECT_NE(patch(std::string("--- a/b.txt\n+++ /dev/null\n") + rename).find("moved"),
              std::string::npos);
    // b.txt now has the content of a.txt: its deletion made room for the move and must not be
    // carried out after it, which would lose the moved file.
    EXPECT_EQ(files(), (std::map<std::string, std::string>{{"b.txt", "a\n"}}));
}

TEST_F(PatchTransaction, ModeChangesAreSkipped) {
    write("run.sh", "#!/bin/sh\n");
    // Set explicitly so that the final check does not depend on the umask of whoever runs the
    // tests.
    stdfs::permissions(root / "run.sh", stdfs::perms(0644));
    // A diff that has nothing but a mode change still succeeds and counts as an update, and the
    // message says that the mode was left alone so the caller does not assume otherwise.
    EXPECT_EQ(patch("diff --git a/run.sh b/run.sh\nold mode 100644\nnew mode 100755\n"),
              R"({"files":[{"action":"updated","path":"run.sh"}],"message":"Applied the patch to )"
              R"(1 file: updated `run.sh` (its mode change was skipped)."})");
    EXPECT_EQ(read(root / "run.sh"), "#!/bin/sh\n");
    EXPECT_EQ(stdfs::status(root / "run.sh").permissions(), stdfs::perms(0644));
}

TEST_F(PatchTransaction, Deletes) {
    write("a.txt", "1\n2\n");
    // The hunk removes `1` but keeps `2` as context, which contradicts the /dev/null target.
    // Refusing is better than guessing whether the whole file or just one line should go.
    EXPECT_EQ(patch("--- a/a.txt\n+++ /dev/null\n@@ -1,2 +1 @@\n-1\n 2\n"),
              "error: the diff deletes `a.txt` but keeps some of its lines; remove all of them, or "
              "omit the hunks");
    // Without hunks no lines need to match, so a file that is not valid UTF-8 can be deleted as
    // well.
    write("bin.dat", "\xff\x00");
    EXPECT_NE(patch("diff --git a/bin.dat b/bin.dat\ndeleted file mode 100644\n").find("deleted"),
              std::string::npos);
    EXPECT_FALSE(stdfs::exists(root / "bin.dat"));
    EXPECT_EQ(patch("--- a/missing.txt\n+++ /dev/null\n"), "error: `missing.txt` does not exist");
}

// Reasons to refuse a patch that lie in the target file or in the patch text itself; the last
// check confirms that a.txt came through all of them unchanged.
TEST_F(PatchTransaction, RefusedContents) {
    write("a.txt", "a\n");
    write("bin.dat", "\xff\n");
    EXPECT_EQ(patch("--- /dev/null\n+++ b/a.txt\n@@ -0,0 +1 @@\n+x\n"),
              "error: cannot create `a.txt`, which already exists");
    EXPECT_EQ(patch(update("bin.dat", "@@ -1 +1 @@\n-x\n+y\n")),
              "error: cannot patch non-UTF-8 file `bin.dat`");
    EXPECT_EQ(patch(update("none.txt", "@@ -1 +1 @@\n-x\n+y\n")),
              "error: `none.txt` does not exist");
    EXPECT_EQ(patch("--- a/a.txt\n+++ b/a.txt\n@@ -1 +1 @@\n-a\n+b\nstray\n"),
              "error: line 6 of the patch, `stray`, is not part of a hunk; every hunk line starts "
              "with a space, `-`, or `+`");
    EXPECT_EQ(read(root / "a.txt"), "a\n");
}

TEST_F(PatchTransaction, FilesChangedSinceTheyWereRead) {
    write("a.txt", "a\n");
    write("b.txt", "b\n");
    auto now = std::chrono::system_clock::now();
    // Records the read as an hour older than the files just written, so their modification times
    // look later than the read without the test having to wait.
    read_at(R"({"paths": ["a.txt", "b.txt"]})", now - 1h);
    auto changed = [](std::string_view name) {
        return fmt::format(
            "error: `{}` changed since you last read it; read it again before "
            "changing it",
            name);
    };
    // The hunk itself would match; only the time of the last read stands in its way. Deletions are
    // held to the same rule.
    EXPECT_EQ(patch(update("a.txt", "@@ -1 +1 @@\n-a\n+A\n")), changed("a.txt"));
    EXPECT_EQ(patch("--- a/b.txt\n+++ /dev/null\n"), changed("b.txt"));
    EXPECT_EQ(files(), (std::map<std::string, std::string>{{"a.txt", "a\n"}, {"b.txt", "b\n"}}));

    // Read again after the change: the update goes through; a create is never checked.
    read_at(R"({"paths": ["a.txt"]})", now + 1h);
    EXPECT_NE(patch(update("a.txt", "@@ -1 +1 @@\n-a\n+A\n")).find("updated"), std::string::npos);
    // The record of b.txt is still the outdated one, which is what makes the creation below a test
    // that this check does not apply to new files.
    stdfs::remove(root / "b.txt");
    EXPECT_NE(patch("--- /dev/null\n+++ b/b.txt\n@@ -0,0 +1 @@\n+b\n").find("created"),
              std::string::npos);
}

TEST_F(PatchTransaction, AFailedWriteRollsEverythingBack) {
    write("a.txt", "a\n");
    write("gone.txt", "gone\n");
    write("z.txt", "z\n");
    // An unusual mode, so that a rollback that restored the content with default permissions would
    // be caught.
    stdfs::permissions(root / "a.txt", stdfs::perms(0640));
    auto before = files();
    // Written in path order: a.txt, b/new.txt, then z.txt fails; gone.txt was to be removed.
    auto text = update("a.txt", "@@ -1 +1 @@\n-a\n+A\n") +
                "--- /dev/null\n+++ b/b/new.txt\n@@ -0,0 +1 @@\n+n\n" +
                "--- a/gone.txt\n+++ /dev/null\n" + update("z.txt", "@@ -1 +1 @@\n-z\n+Z\n");
    // By the time z.txt fails, a.txt is rewritten and the folder b with new.txt exists, while
    // gone.txt is untouched because removals come after the writes. The rollback has to undo an
    // update and a creation.
    EXPECT_EQ(patch(text, failing_at("z.txt")), no_space("write", "z.txt"));
    EXPECT_EQ(files(), before);
    EXPECT_EQ(stdfs::status(root / "a.txt").permissions(), stdfs::perms(0640));

    // A removal that fails after others: the removed files and links come back.
    stdfs::create_symlink("a.txt", root / "link");
    // Now z.txt is written too, and gone.txt is removed before link fails, so updates, a creation
    // and a removal are all undone. The next patch depends on it: it needs gone.txt, link and the
    // old z.txt back.
    EXPECT_EQ(patch(text + "--- a/link\n+++ /dev/null\n", failing_at("link")),
              no_space("remove", "link"));
    // No path here is named y.txt, so the replaced disk forwards every call and the patch
    // succeeds, which shows that the wrapper itself disturbs nothing.
    EXPECT_EQ(
        patch("--- a/gone.txt\n+++ /dev/null\n--- a/link\n+++ /dev/null\n" +
                  update("z.txt", "@@ -1 +1 @@\n-z\n+Z\n"),
              failing_at("y.txt")),
        R"({"files":[{"action":"deleted","path":"gone.txt"},{"action":"deleted","path":"link"},)"
        R"({"action":"updated","path":"z.txt"}],"message":"Applied the patch to 3 files: )"
        R"(deleted `gone.txt`, deleted `link`, updated `z.txt`."})");
    EXPECT_EQ(files(), (std::map<std::string, std::string>{{"a.txt", "a\n"}, {"z.txt", "Z\n"}}))
        << "the link itself is deleted, not its target";

    write("gone.txt", "gone\n");
    write("m.txt", "m\n");
    stdfs::create_symlink("a.txt", root / "link");
    auto again = files();
    // The patch names m.txt first, but removals go in path order: gone.txt, link, m.txt. Two
    // removals are therefore already done when the third fails.
    EXPECT_EQ(patch("--- a/m.txt\n+++ /dev/null\n--- a/link\n+++ /dev/null\n--- a/gone.txt\n"
                    "+++ /dev/null\n",
                    failing_at("m.txt")),
              no_space("remove", "m.txt"));
    EXPECT_EQ(files(), again) << "gone.txt and link, removed before m.txt failed, are back";
}

// A move or removal that is rolled back puts the same file back, not a copy: its other links
// still share it, and its owner and attributes are its own.
TEST_F(PatchTransaction, ARolledBackMoveOrRemovalPutsTheSameFileBack) {
    write("gone.txt", "gone\n");
    write("moved.txt", "moved\n");
    write("zz.txt", "zz\n");
    // The second name for each file makes a copy detectable: a rewritten file would have the same
    // content but no longer share its inode with the link.
    for (auto name : {"gone.txt", "moved.txt"})
        stdfs::create_hard_link(root / name, root / (std::string("link-") + name));
    // Not every file system accepts user attributes, so a failure here only turns off the matching
    // check at the end.
    bool attributes =
        platform::tests::set_attribute(root / "moved.txt", "user.korvel", "kept").has_value();
    // Changing the owner needs privileges; without them the files keep the owner they have and the
    // comparison below still holds.
    if (platform::tests::privileged()) platform::tests::set_owner(root / "gone.txt", 65534, 65534);
    auto before = files();
    // Taken after the links, attribute and owner are set, since each of those steps alters the
    // file's metadata.
    auto facts = std::pair(platform::tests::facts(root / "gone.txt"),
                           platform::tests::facts(root / "moved.txt"));
    // Removed in path order: gone.txt, moved.txt (moved to to.txt), then zz.txt fails.
    EXPECT_EQ(patch("--- a/gone.txt\n+++ /dev/null\n"
                    "diff --git a/moved.txt b/to.txt\nsimilarity index 100%\n"
                    "rename from moved.txt\nrename to to.txt\n"
                    "--- a/zz.txt\n+++ /dev/null\n",
                    failing_at("zz.txt")),
              no_space("remove", "zz.txt"));
    EXPECT_EQ(files(), before) << "nothing is left set aside";
    EXPECT_EQ(std::pair(platform::tests::facts(root / "gone.txt"),
                        platform::tests::facts(root / "moved.txt")),
              facts);
    if (attributes) {
        EXPECT_EQ(platform::tests::attributes(root / "moved.txt").count("user.korvel"), 1u);
    }
}

TEST_F(PatchTransaction, ReadOnlyFiles) {
    // Root is not bound by permission bits, so the write to locked.txt would succeed and nothing
    // would be left to roll back.
    KORVEL_UNPRIVILEGED();
    write("a.txt", "a\n");
    write("b.txt", "b\n");
    write("locked.txt", "l\n");
    stdfs::permissions(root / "locked.txt", stdfs::perms(0444));
    auto before = files();
    // The read-only file is written after a.txt and b.txt; both are put back.
    EXPECT_EQ(
        patch(update("a.txt", "@@ -1 +1 @@\n-a\n+A\n") + update("b.txt", "@@ -1 +1 @@\n-b\n+B\n") +
              update("locked.txt", "@@ -1 +1 @@\n-l\n+L\n")),
        "error: failed to write `locked.txt`: Permission denied (os error 13)");
    EXPECT_EQ(files(), before);

    // A file made read-only after it was written is still restored, with its permissions.
    stdfs::permissions(root / "a.txt", stdfs::perms(0640));
    auto disk = real_disk();
    auto real = disk.write;
    // Captures by reference, which is fine because `real`, `disk` and the fixture outlive the
    // patch call in this test. `real` holds the original function, taken before this assignment.
    disk.write = [&](const stdfs::path& path, const Planned& planned) -> fs::io::Result<void> {
        if (path.filename() != "b.txt") return real(path, planned);
        // Path order guarantees that a.txt is already written here. Its new mode blocks an
        // ordinary write in place, so the rollback has to cope with that and also bring back 0640.
        stdfs::permissions(root / "a.txt", stdfs::perms(0444));
        return std::unexpected(fs::io::Error::os(std::make_error_code(std::errc::io_error)));
    };
    EXPECT_EQ(
        patch(update("a.txt", "@@ -1 +1 @@\n-a\n+A\n") + update("b.txt", "@@ -1 +1 @@\n-b\n+B\n"),
              disk),
        "error: failed to write `b.txt`: Input/output error (os error 5)");
    EXPECT_EQ(files(), before);
    EXPECT_EQ(stdfs::status(root / "a.txt").permissions(), stdfs::perms(0640));
}

TEST_F(PatchTransaction, AFailedRollbackSaysSo) {
    write("a.txt", "a\n");
    write("b.txt", "b\n");
    auto disk = real_disk();
    auto real = disk.write;
    // Writing b.txt fails after a.txt was replaced by a folder, where it cannot be restored.
    disk.write = [&](const stdfs::path& path, const Planned& planned) -> fs::io::Result<void> {
        if (path.filename() != "b.txt") return real(path, planned);
        stdfs::remove(root / "a.txt");
        // With a folder now at the path of a.txt, putting the old file back must fail, which is
        // the one way here to reach the rollback's own error.
        stdfs::create_directory(root / "a.txt");
        return std::unexpected(fs::io::Error::os(std::make_error_code(std::errc::io_error)));
    };
    // Both errors appear, the write that started the rollback first and then the path that could
    // not be restored with its reason, so the caller knows which file to look at.
    EXPECT_EQ(
        patch(update("a.txt", "@@ -1 +1 @@\n-a\n+A\n") + update("b.txt", "@@ -1 +1 @@\n-b\n+B\n"),
              disk),
        "error: patch failed: failed to write `b.txt`: Input/output error (os error 5); rollback "
        "failed: `a.txt` was left changed: Is a directory (os error 21)");
}

}  // namespace
