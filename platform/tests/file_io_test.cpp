/*
 * Checks the file layer against real files, links, FIFOs and directories, with a new temporary
 * directory for each test. Expected outcomes are compared as portable error conditions, and
 * results are read back through the standard library so that the code under test does not vouch
 * for itself. Readers are tried by plain path, by entry, along a link-free path and inside an
 * opened folder. Writing is covered both directly and through temporary files that are renamed
 * into place. The closing tests cover folders that stay open while their path moves, and names
 * holding a NUL.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>

#include <gtest/gtest.h>

#include "platform/file_io.hpp"

namespace {

namespace fs = std::filesystem;
namespace io = platform::file_io;

class FileIo : public testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "korvel-file-io-XXXXXX").native();
        // `mkdtemp` replaces the six X's in place, so it needs a writable string, and `dir` must
        // be taken from it afterwards.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir = pattern;
    }
    void TearDown() override { fs::remove_all(dir); }

    // Creates or overwrites the named file. The stream is a temporary that closes at the end of
    // its statement, so the content has reached the file before the path is returned.
    fs::path file(const std::string& name, const std::string& content) {
        std::ofstream(dir / name, std::ios::binary) << content;
        return dir / name;
    }

    fs::path dir;
};

TEST_F(FileIo, MetadataDescribesLinksOrFollowsThem) {
    auto target = file("target.txt", "12345");
    // The link's text is relative and resolves against the directory holding the link, not the
    // working directory.
    fs::create_symlink("target.txt", dir / "link");
    auto followed = io::metadata(dir / "link", true);
    ASSERT_TRUE(followed);
    EXPECT_EQ(followed->kind, io::Kind::File);
    EXPECT_EQ(followed->size, 5u);
    auto itself = io::metadata(dir / "link", false);
    ASSERT_TRUE(itself);
    EXPECT_EQ(itself->kind, io::Kind::Symlink);
    EXPECT_EQ(io::metadata(dir, false)->kind, io::Kind::Directory);
    EXPECT_EQ(io::metadata(dir / "missing", false).error(), std::errc::no_such_file_or_directory);
}

TEST_F(FileIo, ModificationTimeKeepsNanosecondsOnTheSystemClock) {
    auto target = file("a.txt", "");
    auto when = std::chrono::file_clock::now() - std::chrono::hours(5);
    // Subtracting the remainder leaves a whole second, then the fixed fraction is added: a time
    // ending in .7 s ends in .123456789 s. This also holds for times before the clock's epoch,
    // where the remainder is negative. A fraction with nine significant digits exposes rounding to
    // micro- or milliseconds.
    when += std::chrono::nanoseconds(123456789) - when.time_since_epoch() % std::chrono::seconds(1);
    fs::last_write_time(target, when);
    auto meta = io::metadata(target, true);
    ASSERT_TRUE(meta);
    EXPECT_EQ(meta->modified, std::chrono::file_clock::to_sys(when));
}

TEST_F(FileIo, ReaderReadsRegularFilesAndRefusesFifosWithoutBlocking) {
    // The explicit length keeps the embedded NUL and the byte after it; from a plain literal the
    // string would end after `a`.
    auto target = file("a.bin", std::string("a\0b", 3));
    auto reader = io::Reader::open(target);
    // The result has two layers: the outer one tells whether opening worked, the inner one whether
    // there is a regular file to read. A FIFO or a directory is thus a success holding nothing,
    // while a missing path is an error.
    ASSERT_TRUE(reader && *reader);
    EXPECT_EQ((*reader)->size(), 3u);
    EXPECT_EQ((*reader)->read_all().value(), std::string("a\0b", 3));

    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    // Nobody writes to this FIFO, so an ordinary blocking open for reading would hang the test
    // here.
    auto fifo = io::Reader::open(dir / "fifo");
    ASSERT_TRUE(fifo) << fifo.error().message();
    EXPECT_FALSE(*fifo) << "a FIFO is not a regular file";

    auto directory = io::Reader::open(dir);
    ASSERT_TRUE(directory);
    EXPECT_FALSE(*directory);
    EXPECT_EQ(io::Reader::open(dir / "missing").error(), std::errc::no_such_file_or_directory);
}

TEST_F(FileIo, ReaderReadsWholeFilesOrUpToALimit) {
    // 204807 bytes, an odd size that is no multiple of a usual buffer size, so the last read of a
    // chunked loop comes up short.
    std::string big(200 * 1024 + 7, 'x');
    for (const std::string& content : {std::string(), std::string("abc"), big}) {
        auto reader = io::Reader::open(file("f", content));
        ASSERT_TRUE(reader && *reader);
        EXPECT_EQ((*reader)->read_all().value(), content);
    }
    // A file that grows after it was opened is read to its new end.
    auto path = file("growing", "start");
    auto reader = io::Reader::open(path);
    ASSERT_TRUE(reader && *reader);
    // The file was 5 bytes long when opened and is 204812 now, so a reader trusting the size seen
    // at opening would return only `start`.
    std::ofstream(path, std::ios::app) << big;
    EXPECT_EQ((*reader)->read_all().value(), "start" + big);

    auto limited = io::Reader::open(file("g", "0123456789"));
    ASSERT_TRUE(limited && *limited);
    // The limit counts from the current position: the first call takes 4 of the 10 bytes and the
    // second gets the remaining 6, a limit beyond the end being no error.
    EXPECT_EQ((*limited)->read_up_to(4).value(), "0123");
    EXPECT_EQ((*limited)->read_up_to(100).value(), "456789");
}

TEST_F(FileIo, ReaderOfAnEntryRefusesALink) {
    auto target = file("target.txt", "text");
    fs::create_symlink("target.txt", dir / "link");
    auto direct = io::Reader::open_entry(target);
    ASSERT_TRUE(direct && *direct);
    EXPECT_EQ((*direct)->read_all().value(), "text");
    auto link = io::Reader::open_entry(dir / "link");
    ASSERT_FALSE(link);
    EXPECT_EQ(link.error(), std::errc::too_many_symbolic_link_levels);
}

TEST_F(FileIo, ReaderWithinAPathRefusesALinkAnywhereOnIt) {
    fs::create_directories(dir / "a/b");
    auto target = file("a/b/target.txt", "text");
    // `via` puts a link in the middle of a path and `a/b/link` puts one at its end; both must fail
    // with the same error.
    fs::create_symlink(dir / "a", dir / "via");
    fs::create_symlink("target.txt", dir / "a/b/link");
    auto direct = io::Reader::open_within(target);
    ASSERT_TRUE(direct && *direct);
    EXPECT_EQ((*direct)->read_all().value(), "text");
    auto loop = std::make_error_code(std::errc::too_many_symbolic_link_levels);
    EXPECT_EQ(io::Reader::open_within(dir / "via/b/target.txt").error(), loop);
    EXPECT_EQ(io::Reader::open_within(dir / "a/b/link").error(), loop);
    // A regular file used as a directory is reported as such, distinct from a link or a missing
    // name.
    EXPECT_EQ(io::Reader::open_within(dir / "a/b/target.txt/x").error(),
              std::errc::not_a_directory);
    EXPECT_EQ(io::Reader::open_within(dir / "a/b/missing").error(),
              std::errc::no_such_file_or_directory);
    auto folder = io::Folder::open(dir / "a");
    ASSERT_TRUE(folder);
    auto in_folder = io::Reader::open_in(*folder, "b");
    ASSERT_TRUE(in_folder);
    EXPECT_FALSE(*in_folder) << "a folder is no regular file";
}

TEST_F(FileIo, ProbingForWritingChangesNothingAndNeverBlocks) {
    auto target = file("a.txt", "keep");
    EXPECT_TRUE(io::probe_writable(target));
    std::ifstream in(target);
    // Opening with truncation would also prove the file writable, but would leave it empty.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "keep");
    EXPECT_EQ(io::probe_writable(dir).error(), std::errc::is_a_directory);
    EXPECT_EQ(io::probe_writable(dir / "missing").error(), std::errc::no_such_file_or_directory);
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    // Opening a FIFO for writing waits for a reader unless the open is non-blocking, in which case
    // the system refuses it at once.
    EXPECT_FALSE(io::probe_writable(dir / "fifo")) << "a FIFO without a reader is refused";
}

TEST_F(FileIo, WriteAllCreatesOrTruncates) {
    ASSERT_TRUE(io::write_all(dir / "new.txt", "fresh"));
    // The old content is 25 bytes and the new one 5; without truncation the last 20 old bytes
    // would remain behind `short`.
    file("old.txt", "a much longer old content");
    ASSERT_TRUE(io::write_all(dir / "old.txt", "short"));
    std::ifstream in(dir / "old.txt");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "short");
}

TEST_F(FileIo, RemoveFileRefusesDirectories) {
    auto target = file("a.txt", "x");
    ASSERT_TRUE(io::remove_file(target));
    EXPECT_FALSE(fs::exists(target));
    EXPECT_EQ(io::remove_file(target).error(), std::errc::no_such_file_or_directory);
    fs::create_directory(dir / "empty");
    // The directory is empty on purpose: a general remove call would succeed on it, so the refusal
    // cannot come from its contents.
    EXPECT_EQ(io::remove_file(dir / "empty").error(), std::errc::is_a_directory);
}

// Each entry once, with its own type; links are described, not followed.
TEST_F(FileIo, ListingADirectoryGivesEachEntryWithItsType) {
    file("a.txt", "x");
    fs::create_directory(dir / "sub");
    // A link to a directory and a link to nothing are both expected as links. Following them would
    // report the first as a directory and fail on the second.
    fs::create_directory_symlink("sub", dir / "to-sub");
    fs::create_symlink("nowhere", dir / "dangling");
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    auto listed = io::list_directory(dir);
    ASSERT_TRUE(listed);
    std::map<std::string, io::Kind> kinds;
    for (const auto& entry : *listed) {
        EXPECT_FALSE(entry.error) << entry.name;
        // `emplace` reports false for a name already in the map, which would otherwise hide a
        // repeated entry.
        EXPECT_TRUE(kinds.emplace(entry.name, entry.kind).second) << entry.name << " twice";
    }
    // Comparing the whole map also shows that `.` and `..` are left out, and makes the listing's
    // order irrelevant.
    EXPECT_EQ(kinds, (std::map<std::string, io::Kind>{{"a.txt", io::Kind::File},
                                                      {"dangling", io::Kind::Symlink},
                                                      {"fifo", io::Kind::Other},
                                                      {"sub", io::Kind::Directory},
                                                      {"to-sub", io::Kind::Symlink}}));
    EXPECT_TRUE(io::list_directory(dir / "sub")->empty());
    EXPECT_EQ(io::list_directory(dir / "missing").error(), std::errc::no_such_file_or_directory);
    EXPECT_EQ(io::list_directory(dir / "a.txt").error(), std::errc::not_a_directory);
}

TEST_F(FileIo, TempFileIsNamedAsAskedAndRemovedUnlessRenamed) {
    fs::path left;
    {
        // The inner scope ends the object's life without a rename; its destruction is what must
        // delete the file.
        auto temp = io::TempFile::create(dir, ".", ".tmp");
        ASSERT_TRUE(temp);
        left = temp->path();
        EXPECT_EQ(left.parent_path(), dir);
        // The name is the prefix, six random letters or digits, then the suffix, as in
        // `.aB3x9Z.tmp`.
        EXPECT_TRUE(
            std::regex_match(left.filename().string(), std::regex(R"(\.[A-Za-z0-9]{6}\.tmp)")))
            << left;
        EXPECT_EQ(fs::status(left).permissions(), fs::perms::owner_read | fs::perms::owner_write);
        EXPECT_TRUE(fs::exists(left));
    }
    EXPECT_FALSE(fs::exists(left));

    auto target = file("target.txt", "old");
    auto temp = io::TempFile::create(dir, ".", ".tmp");
    ASSERT_TRUE(temp);
    auto path = temp->path();
    ASSERT_TRUE(temp->write("new content"));
    // The file starts out as 0600, so the 0640 seen on the target at the end must come from this
    // call and survive the rename.
    ASSERT_TRUE(temp->set_permissions(fs::perms(0640)));
    ASSERT_TRUE(temp->sync());
    // Unlike `rename_new`, this replaces the existing target, and the temporary name disappears
    // with it.
    ASSERT_TRUE(temp->rename_to(target));
    EXPECT_FALSE(fs::exists(path));
    std::ifstream in(target);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "new content");
    EXPECT_EQ(fs::status(target).permissions(), fs::perms(0640));
}

TEST_F(FileIo, RenameNewNeverReplaces) {
    auto from = file("from", "data");
    auto taken = file("taken", "kept");
    EXPECT_EQ(io::rename_new(from, taken).error(), std::errc::file_exists);
    // This succeeds only if the refused attempt above left `from` in place.
    ASSERT_TRUE(io::rename_new(from, dir / "free"));
    EXPECT_FALSE(fs::exists(from));

    auto temp = io::TempFile::create(dir, ".", ".tmp");
    ASSERT_TRUE(temp && temp->write("new"));
    EXPECT_EQ(temp->rename_new(taken).error(), std::errc::file_exists);
    // A refused rename leaves the temporary file usable, so the same object can try another name
    // with its content intact.
    ASSERT_TRUE(temp->rename_new(dir / "other"));
    std::ifstream kept(taken), other(dir / "other");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "kept");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(other), {}), "new");
}

TEST_F(FileIo, TempFileInAMissingDirectoryFails) {
    EXPECT_EQ(io::TempFile::create(dir / "missing", ".", ".tmp").error(),
              std::errc::no_such_file_or_directory);
}

}  // namespace

namespace {

// Unnamed namespaces in one source file are the same namespace, so the fixture declared above is
// usable here. The target is read back to show that the refusal came before anything was truncated
// or written.
TEST_F(FileIo, WriteAllRefusesAFinalLink) {
    auto target = file("target.txt", "old");
    fs::create_symlink(target, dir / "link");
    EXPECT_EQ(io::write_all(dir / "link", "new").error(), std::errc::too_many_symbolic_link_levels);
    std::ifstream in(target);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "old");
}

TEST_F(FileIo, FolderIsReachedWithoutLinksAndNamesEntriesInIt) {
    fs::create_directories(dir / "a/b");
    fs::create_symlink(dir / "a", dir / "via");
    // The link is in the middle of the path; the last component `b` is a real directory.
    EXPECT_EQ(io::Folder::open(dir / "via/b").error(), std::errc::too_many_symbolic_link_levels);
    std::ofstream(dir / "a/b/plain") << "x";
    EXPECT_EQ(io::Folder::open(dir / "a/b/plain").error(), std::errc::not_a_directory);

    auto folder = io::Folder::open(dir / "a/b");
    ASSERT_TRUE(folder);
    EXPECT_EQ(folder->path(), dir / "a/b");
    auto temp = io::TempFile::create(*folder, ".", ".tmp", fs::perms(0640));
    ASSERT_TRUE(temp);
    EXPECT_EQ(temp->path().parent_path(), dir / "a/b");
    ASSERT_TRUE(temp->write("whole"));
    // The folder stays the one opened when its path is taken over meanwhile.
    fs::rename(dir / "a", dir / "moved");
    // Names are now looked up in the opened directory: `a/b` no longer exists as a path, yet
    // `plain` is still found there and blocks the rename. The second name is free, and the file
    // turns up under `moved/b`.
    ASSERT_TRUE(temp->rename_new("plain").error() == std::errc::file_exists);
    ASSERT_TRUE(temp->rename_new("new.txt"));
    std::ifstream in(dir / "moved/b/new.txt");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "whole");
    EXPECT_EQ(folder->metadata("new.txt")->size, 5u);
    // 0137 is every permission bit outside 0640. The check is that none of them is set, so it
    // still passes if the process's umask took bits away from the requested mode.
    EXPECT_EQ(folder->metadata("new.txt")->permissions & fs::perms(0137), fs::perms::none);

    fs::create_symlink(dir / "moved/b/new.txt", dir / "moved/b/link");
    // A lookup in the folder describes a link itself, though this one leads to an existing file.
    EXPECT_EQ(folder->metadata("link")->kind, io::Kind::Symlink);
}

TEST_F(FileIo, TempFileInAFolderIsRemovedUnlessRenamed) {
    auto folder = io::Folder::open(dir);
    ASSERT_TRUE(folder);
    fs::path made;
    {
        auto temp = io::TempFile::create(*folder, ".x", ".tmp", fs::perms(0600));
        ASSERT_TRUE(temp);
        made = temp->path();
        EXPECT_TRUE(fs::exists(made));
    }
    EXPECT_FALSE(fs::exists(made));
    // Beyond the one known path, nothing at all may be left in the directory.
    EXPECT_TRUE(fs::is_empty(dir));
}

}  // namespace

namespace {

// The system would see each name cut at the NUL and act on `victim.txt`.
TEST_F(FileIo, PathsHoldingNulAreRefused) {
    auto victim = file("victim.txt", "keep");
    // The length of 15 counts 10 bytes of `victim.txt`, the NUL and 4 bytes of `.bak`. A C string
    // made from it stops after 10, naming the existing victim.
    fs::path cut = dir / std::string("victim.txt\0.bak", 15);
    auto invalid = std::make_error_code(std::errc::invalid_argument);
    EXPECT_EQ(io::metadata(cut, false).error(), invalid);
    EXPECT_EQ(io::Reader::open(cut).error(), invalid);
    EXPECT_EQ(io::probe_writable(cut).error(), invalid);
    EXPECT_EQ(io::write_all(cut, "x").error(), invalid);
    EXPECT_EQ(io::remove_file(cut).error(), invalid);
    EXPECT_EQ(io::list_directory(cut).error(), invalid);
    // Here the bad path is the destination; each path of a two-path call needs the check, not just
    // the source.
    EXPECT_EQ(io::rename_new(victim, cut).error(), invalid);
    EXPECT_EQ(io::Folder::open(cut).error(), invalid);
    auto folder = io::Folder::open(dir);
    ASSERT_TRUE(folder);
    // `filename()` keeps the NUL, so names given relative to an opened folder are tested as well
    // as full paths.
    EXPECT_EQ(folder->metadata(cut.filename()).error(), invalid);
    auto temp = io::TempFile::create(*folder, ".", ".tmp", fs::perms(0600));
    ASSERT_TRUE(temp);
    // `rename_to` replaces its target, so a name cut at the NUL would put the temporary file in
    // the victim's place; the read below would then not find `keep`.
    EXPECT_EQ(temp->rename_to(cut.filename()).error(), invalid);
    std::ifstream in(victim);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "keep");
}

}  // namespace
