/*
 * Checks the path rules for files that pass between the browser and the workspace, using real
 * temporary folders, symlinks and permissions. Output goes through Target: resolve decides whether
 * a path lies inside the workspace and how to show it, and write then stores the content. uploads
 * turns workspace paths into real ones for the browser, while receive moves a finished download
 * the other way, into the downloads folder under a cleaned and unused name.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "extensions/browser/src/files.hpp"
#include "extensions/browser/tests/temp_folder.hpp"
#include "platform/os.hpp"

namespace {

namespace fs = std::filesystem;
using browser::files::Target;
using browser::testing::TempFolder;

std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void put(const fs::path& path, std::string_view content) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

// Works on the text alone, so none of these paths has to exist. A ".." at the root is dropped, as
// "/../x" gives "/x", but one that climbs out of a relative path is kept: "a/../../b" gives
// "../b". Trailing slashes go, and a path that cancels out becomes empty.
TEST(Normalize, ResolvesDotsByText) {
    std::vector<std::pair<fs::path, fs::path>> cases = {
        {"/a/./b/../c", "/a/c"}, {"/../x", "/x"},    {"../x", "../x"}, {"a/../../b", "../b"},
        {"a/b/..", "a"},         {"/a//b/", "/a/b"}, {"./.", ""},
    };
    for (const auto& [path, normal] : cases)
        EXPECT_EQ(browser::files::normalize(path), normal) << path;
}

TEST(Resolve, KeepsEveryPathInsideTheWorkspace) {
    TempFolder workspace, elsewhere;
    // The temporary folder may itself be reached through a symlink; the real path is needed for
    // the comparison with target->path below.
    auto root = fs::canonical(workspace.path());
    // By their text, both links lie inside the workspace. "out" leads elsewhere and must be
    // refused, while "inner" leads to a folder within and must be accepted.
    fs::create_directory_symlink(elsewhere.path(), root / "out");
    fs::create_directory(root / "in");
    fs::create_directory_symlink(root / "in", root / "inner");
    struct Case {
        std::string path;
        // Holds the error text if `ok` is false, otherwise the path as shown to the user.
        std::string error_or_display;
        bool ok;
    };
    std::vector<Case> cases = {
        {".", "`.` is not a file path", false},
        {"a/..", "`a/..` is not a file path", false},
        {root.string(), "`" + root.string() + "` is not a file path", false},
        {"../x", "`../x` is outside the workspace", false},
        {"/etc/passwd", "`/etc/passwd` is outside the workspace", false},
        {"out/x.png", "`out/x.png` is outside the workspace", false},
        {(root / "sub/shot.png").string(), "sub/shot.png", true},
        {"sub/dir/../dir/shot.png", "sub/dir/shot.png", true},
        {"inner/x.png", "inner/x.png", true},
    };
    for (const auto& c : cases) {
        auto target = Target::resolve(root, c.path);
        if (c.ok) {
            // An ASSERT, because reading the display of a failed result would be undefined.
            ASSERT_TRUE(target) << c.path << ": " << target.error();
            EXPECT_EQ(target->display, c.error_or_display);
        } else {
            ASSERT_FALSE(target) << c.path;
            EXPECT_EQ(target.error(), c.error_or_display);
        }
    }
    // The display keeps the link's name, "inner/x.png", while the path to write to has the link
    // already followed, in/x.png.
    EXPECT_EQ(Target::resolve(root, "inner/x.png")->path, root / "in" / "x.png");
}

TEST(Write, CreatesFoldersAndReplacesFilesButNotFolders) {
    TempFolder workspace;
    auto target = Target::resolve(workspace.path(), "sub/dir/shot.png");
    ASSERT_TRUE(target);
    ASSERT_TRUE(target->write("first"));
    ASSERT_TRUE(target->write("second"));
    EXPECT_EQ(read(workspace.path() / "sub/dir/shot.png"), "second");
    // One entry after two writes: no temporary file or backup stays behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(workspace.path() / "sub/dir"), {}), 1);

    // An existing folder resolves without an error; it is the write that refuses it.
    auto folder = Target::resolve(workspace.path(), "sub");
    ASSERT_TRUE(folder);
    EXPECT_EQ(folder->write("x").error(), "`sub` is a directory");
}

// Screenshots and PDFs are the user's files: a new one is made as a plain create makes it, and
// one replaced stays the file it was.
TEST(Write, ANewFileFollowsTheUmaskAndAReplacedOneStaysTheSameFile) {
    TempFolder workspace;
    auto shot = Target::resolve(workspace.path(), "shot.png");
    auto page = Target::resolve(workspace.path(), "page.pdf");
    ASSERT_TRUE(shot && page);
    // The old file has two marks that a newly made one would lose: mode 0640, which the umask
    // below would cut to 0600, and a second name for the same inode.
    put(workspace.path() / "page.pdf", "old");
    fs::permissions(workspace.path() / "page.pdf", fs::perms(0640));
    fs::create_hard_link(workspace.path() / "page.pdf", workspace.path() / "linked.pdf");
    // Under 077 a plain create with mode 0666 gives 0600. The umask belongs to the whole process,
    // so it is put back before the first ASSERT, which could leave the test early.
    auto before = platform::os::set_umask(077);
    auto shot_written = shot->write("png");
    auto page_written = page->write("pdf");
    platform::os::set_umask(before);
    ASSERT_TRUE(shot_written) << shot_written.error();
    ASSERT_TRUE(page_written) << page_written.error();
    EXPECT_EQ(fs::status(workspace.path() / "shot.png").permissions(), fs::perms(0600));
    EXPECT_EQ(fs::status(workspace.path() / "page.pdf").permissions(), fs::perms(0640));
    // The other hard link shows the new content only because the existing inode was written; a
    // rename over page.pdf would have left "old" here.
    EXPECT_EQ(read(workspace.path() / "linked.pdf"), "pdf");
    EXPECT_EQ(std::distance(fs::directory_iterator(workspace.path()), {}), 3);
}

// Covers the time between resolve and write: the name is free when resolved and a link out of the
// workspace when written. The link itself has to give way, with its target untouched.
TEST(Write, ReplacesALinkInsteadOfWritingThroughIt) {
    TempFolder workspace, elsewhere;
    put(elsewhere.path() / "victim", "safe");
    // Planted after the path was resolved.
    auto target = Target::resolve(workspace.path(), "shot.png");
    ASSERT_TRUE(target);
    fs::create_symlink(elsewhere.path() / "victim", workspace.path() / "shot.png");
    ASSERT_TRUE(target->write("png"));
    EXPECT_EQ(read(elsewhere.path() / "victim"), "safe");
    EXPECT_FALSE(fs::is_symlink(workspace.path() / "shot.png"));
}

// The result keeps the order of the request, not that of the folder, and holds absolute paths. A
// folder and a missing file get the same error.
TEST(Uploads, GivesRealPathsOfWorkspaceFilesOnly) {
    TempFolder workspace;
    auto root = fs::canonical(workspace.path());
    put(root / "a.txt", "a");
    put(root / "d/b.txt", "b");
    std::vector<std::string> two = {"d/b.txt", "a.txt"};
    EXPECT_THAT(browser::files::uploads(root, two).value(),
                testing::ElementsAre((root / "d/b.txt").string(), (root / "a.txt").string()));
    for (std::string bad : {"d", "missing.txt"}) {
        std::vector<std::string> one = {bad};
        EXPECT_EQ(browser::files::uploads(root, one).error(),
                  "`" + bad + "` is not a file of the workspace");
    }
    // One bad path fails the whole list, even though "a.txt" before it is valid.
    std::vector<std::string> outside = {"a.txt", "../x"};
    EXPECT_EQ(browser::files::uploads(root, outside).error(), "`../x` is outside the workspace");
}

TEST(DownloadName, DropsWhatCannotBeAFileName) {
    // What precedes the last slash or backslash goes, then characters such as ":" and "?", control
    // characters including U+0085, leading dots and outer blanks. If nothing is left the name is
    // "download". Valid UTF-8 stays, and a stray byte becomes U+FFFD. One literal is split after
    // \x85 because the "b" that follows is a hex digit and would join the escape.
    std::vector<std::pair<std::string, std::string>> cases = {
        {"../../evil.txt", "evil.txt"},
        {"..\\..\\evil.txt", "evil.txt"},
        {"report:final?.pdf", "reportfinal.pdf"},
        {".bashrc", "bashrc"},
        {"...", "download"},
        {"  \t ", "download"},
        {"", "download"},
        {"a\x01\x7f\xc2\x85"
         "b.txt",
         "ab.txt"},
        {"  name.txt  ", "name.txt"},
        {"caf\xc3\xa9.txt", "caf\xc3\xa9.txt"},
        {"bad\xff.txt", "bad\xef\xbf\xbd.txt"},
    };
    for (const auto& [suggested, name] : cases)
        EXPECT_EQ(browser::files::download_name(suggested), name) << suggested;
}

// Fixture with two separate folders, one as the workspace and one as the place where the browser
// leaves its downloads.
class Receive : public testing::Test {
  protected:
    // A finished download in the browser's folder.
    fs::path download(std::string_view content, const fs::path& folder) {
        // Static, so that names differ across all calls in the process, whichever folder they are
        // made in.
        static int count = 0;
        auto path = folder / ("guid-" + std::to_string(++count));
        put(path, content);
        return path;
    }
    fs::path download(std::string_view content) { return download(content, browser_.path()); }

    TempFolder workspace_, browser_;
};

TEST_F(Receive, TakesTheNextFreeName) {
    auto root = workspace_.path();
    put(root / "downloads/report.pdf", "0");
    put(root / "downloads/report (1).pdf", "1");
    struct Case {
        std::string suggested, stored;
    };
    // The rows build on each other: the second "data" finds the first one stored and becomes "data
    // (1)". The number goes before the last extension only, so archive.tar.gz turns into
    // "archive.tar (1).gz". For report.pdf both the plain name and (1) are taken beforehand, which
    // leaves (2).
    std::vector<Case> cases = {
        {"report.pdf", "downloads/report (2).pdf"},
        {"data", "downloads/data"},
        {"data", "downloads/data (1)"},
        {"archive.tar.gz", "downloads/archive.tar.gz"},
        {"archive.tar.gz", "downloads/archive.tar (1).gz"},
        {"../../evil.txt", "downloads/evil.txt"},
    };
    for (const auto& c : cases) {
        // The suggested name doubles as the content, so the read below proves which download ended
        // up under the stored name.
        auto file = download(c.suggested);
        EXPECT_EQ(browser::files::receive(file, root, c.suggested), c.stored);
        EXPECT_FALSE(fs::exists(file));
        EXPECT_EQ(read(root / c.stored), c.suggested);
    }
    EXPECT_EQ(read(root / "downloads/report.pdf"), "0");
}

TEST_F(Receive, RefusesADownloadsFolderThatLeadsOutside) {
    TempFolder elsewhere;
    fs::create_directory_symlink(elsewhere.path(), workspace_.path() / "downloads");
    auto file = download("x");
    EXPECT_EQ(browser::files::receive(file, workspace_.path(), "x.txt").error(),
              "`downloads/x.txt` is outside the workspace");
    // A refused download stays where the browser put it, and nothing is created behind the link.
    EXPECT_TRUE(fs::exists(file));
    EXPECT_TRUE(fs::is_empty(elsewhere.path()));
}

// A rename cannot cross file systems, so a download that lies on another one has to be copied.
// /dev/shm is used as that other one, and the test is skipped where it does not exist.
TEST_F(Receive, MovesAcrossFileSystems) {
    std::error_code error;
    if (!fs::is_directory("/dev/shm", error)) GTEST_SKIP() << "no tmpfs folder at /dev/shm";
    // Borrows the workspace's folder name, so that the folder in the shared /dev/shm is the test's
    // own.
    auto shm = fs::path("/dev/shm") / workspace_.path().filename();
    fs::create_directory(shm);
    auto file = download("across", shm);
    auto stored = browser::files::receive(file, workspace_.path(), "far.bin");
    // Comes before the ASSERT, which could return early and leave the folder in shared memory.
    fs::remove_all(shm, error);
    ASSERT_TRUE(stored) << stored.error();
    EXPECT_EQ(*stored, "downloads/far.bin");
    EXPECT_EQ(read(workspace_.path() / "downloads/far.bin"), "across");
    EXPECT_FALSE(fs::exists(file));
    // Only the file itself: no temporary copy left beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(workspace_.path() / "downloads"), {}), 1);
}

}  // namespace
