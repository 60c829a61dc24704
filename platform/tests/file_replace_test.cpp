/*
 * Replaces files through a Folder and a Replacement, then looks at what is left: content, mode,
 * links, and stray names in the folder. The path is open, begin, write, commit; a Replacement
 * dropped before commit must change nothing. A new file normally takes the old one's place, but a
 * file with other links, or one whose folder or owner forbids that, is written in place with its
 * old content kept to be put back. Those writes are broken on purpose, by a size limit, a full
 * disk, or a SIGKILL that a hook raises in a child at a chosen step.
 */
#include "platform/file_replace.hpp"

#include <sys/resource.h>

#include <csignal>

#include <chrono>
#include <fstream>
#include <limits>
#include <random>
#include <tuple>

#include <fmt/format.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/file_lock.hpp"
#include "platform/file_replace_hook.hpp"
#include "platform/os.hpp"
#include "platform/tests/file_facts.hpp"
#include "platform/tests/limited_child.hpp"

namespace {

namespace fs = std::filesystem;
namespace io = platform::file_io;
namespace tests = platform::tests;
using testing::ElementsAre;
using testing::UnorderedElementsAre;

// Gives each test an empty folder of its own, so that names() can be compared with the full list
// of what should be there.
class FileReplace : public testing::Test {
  protected:
    void SetUp() override {
        dir = fs::temp_directory_path() /
              ("korvel-file-replace-" + std::to_string(std::random_device()()));
        fs::create_directories(dir);
        // Resolves links in the temporary path; canonical() needs an existing path, so the folder
        // is created first.
        dir = fs::canonical(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    fs::path file(const std::string& name, const std::string& content) {
        // The unnamed stream is flushed and closed at the end of this statement, so the content is
        // on file before the path is returned.
        std::ofstream(dir / name, std::ios::binary) << content;
        return dir / name;
    }
    // A file that cannot be opened reads as an empty string, the same as an empty file.
    static std::string read(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // The listing includes dot files, so forgotten temporary files show up. Its order is
    // unspecified, which is why lists of several names are compared unordered.
    std::vector<std::string> names() {
        std::vector<std::string> result;
        for (const auto& entry : fs::directory_iterator(dir))
            result.push_back(entry.path().filename());
        return result;
    }

    // Replaces the entry whole; the failure's error otherwise.
    std::error_code replace(const fs::path& name, std::string_view content,
                            std::optional<fs::perms> permissions = std::nullopt,
                            bool over_link = false) {
        auto folder = io::Folder::open(dir);
        if (!folder) return folder.error();
        auto replacement = io::Replacement::begin(*folder, name, permissions, over_link);
        if (!replacement) return replacement.error().error;
        if (auto written = replacement->write(content); !written) return written.error().error;
        if (auto committed = replacement->commit(); !committed) return committed.error().error;
        // An empty error code is false, so ASSERT_FALSE(replace(...)) is how the tests ask for
        // success.
        return {};
    }

    fs::path dir;
};

TEST_F(FileReplace, ANewFileFollowsTheUmaskUnlessItsBitsAreGiven) {
    for (unsigned mask : {077u, 022u, 002u}) {
        SCOPED_TRACE(mask);
        auto before = platform::os::set_umask(mask);
        auto error = replace("new.txt", "fresh");
        // The umask belongs to the whole process, so it is put back before an assertion can leave
        // the test.
        platform::os::set_umask(before);
        ASSERT_FALSE(error) << error.message();
        EXPECT_EQ(read(dir / "new.txt"), "fresh");
        // The masks 077, 022 and 002 give the modes 0600, 0644 and 0664.
        EXPECT_EQ(tests::facts(dir / "new.txt").mode, 0666 & ~mask);
        // Without the removal the next round would replace an existing file, which keeps its bits
        // whatever the mask is.
        fs::remove(dir / "new.txt");
    }
    // The execute bits cannot come from the default of 0666, so 0751 shows that the given
    // permissions were used.
    ASSERT_FALSE(replace("given.txt", "x", fs::perms(0751)));
    EXPECT_EQ(tests::facts(dir / "given.txt").mode, 0751u);
}

TEST_F(FileReplace, AReplacedFileKeepsItsBitsAndLeavesNothingBeside) {
    // Had the new content been written over this without cutting it, a tail of the old would
    // follow "new".
    auto target = file("a.txt", "old content, longer than the new");
    tests::set_mode(target, 0640);
    // Under this mask a fresh file would get 0600, so the 0640 found below must have been taken
    // from the old file.
    auto before = platform::os::set_umask(077);
    auto error = replace("a.txt", "new");
    platform::os::set_umask(before);
    ASSERT_FALSE(error) << error.message();
    EXPECT_EQ(read(target), "new");
    EXPECT_EQ(tests::facts(target).mode, 0640u);
    ASSERT_FALSE(replace("a.txt", "given", fs::perms(0604)));
    EXPECT_EQ(tests::facts(target).mode, 0604u);
    EXPECT_THAT(names(), ElementsAre("a.txt"));
}

TEST_F(FileReplace, WhatIsNotAFileIsRefusedOrALinkReplacedWhenAsked) {
    auto outside = file("target.txt", "kept");
    fs::create_symlink(outside, dir / "link");
    fs::create_directory(dir / "folder");
    // Without over_link a link is refused, not followed, so the file it points at stays as it was.
    EXPECT_EQ(replace("link", "x"), std::errc::too_many_symbolic_link_levels);
    EXPECT_EQ(replace("folder", "x"), std::errc::is_a_directory);
    EXPECT_EQ(replace("missing/a.txt", "x"), std::errc::no_such_file_or_directory);
    // The length of 13 keeps the null byte and the ".x" after it. A name cut at the null would be
    // "target.txt", an existing file, and the call would replace the wrong one.
    EXPECT_EQ(replace(std::string("target.txt\0.x", 13), "x"), std::errc::invalid_argument);
    // With over_link the link's own entry becomes a regular file, and target.txt keeps its
    // content.
    ASSERT_FALSE(replace("link", "replaced", std::nullopt, true));
    EXPECT_FALSE(fs::is_symlink(dir / "link"));
    EXPECT_EQ(read(dir / "link"), "replaced");
    EXPECT_EQ(read(outside), "kept");
    EXPECT_THAT(names(), UnorderedElementsAre("target.txt", "link", "folder"));
}

TEST_F(FileReplace, AFileWithOtherLinksIsWrittenInPlace) {
    auto first = file("h1.txt", "old");
    fs::create_hard_link(first, dir / "h2.txt");
    // A new file moved over h1.txt would have another inode and leave h2.txt with the old content;
    // the same inode and both links show that the shared file was written.
    auto inode = tests::facts(first).inode;
    ASSERT_FALSE(replace("h1.txt", "new and longer"));
    EXPECT_EQ(read(dir / "h2.txt"), "new and longer");
    EXPECT_EQ(tests::facts(first).inode, inode);
    EXPECT_EQ(tests::facts(first).links, 2u);
    EXPECT_THAT(names(), UnorderedElementsAre("h1.txt", "h2.txt"));
}

// Where no temporary file can be made the file itself is written, and a write that fails puts
// the old content back.
TEST_F(FileReplace, AFailedWriteInPlacePutsTheOldContentBack) {
    auto target = file("a.txt", "old");
    fs::create_hard_link(target, dir / "other.txt");
    auto work = [&] {
        // The limit of 8 bytes stops the new 100 but leaves room to put the old 3 back. SIGXFSZ is
        // ignored below because its default action would end the process before the write could
        // return an error.
        rlimit limit{8, 8};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        ::signal(SIGXFSZ, SIG_IGN);
        auto folder = io::Folder::open(dir);
        auto replacement = io::Replacement::begin(*folder, "a.txt");
        if (!replacement) return replacement.error().error.message();
        auto written = replacement->write(std::string(100, 'n'));
        if (written) return std::string("written");
        const auto& failure = written.error();
        // The fallback for a missing reason is OtherLinks, whose text is not the expected one, so
        // an unset in_place cannot pass unnoticed.
        return fmt::format("{}, {}, {}", failure.error.message(),
                           io::describe(failure.in_place.value_or(io::InPlace::OtherLinks)),
                           failure.restored ? "restored" : "not restored");
    };
    tests::set_mode(dir, 0555);  // no new file
    tests::LimitedEnd end;
    if (tests::privileged()) {
        // Root may create files whatever the folder's mode says, so the work runs as an ordinary
        // user, who must own the file to write it.
        tests::set_owner(target, 65534, 65534);
        end = tests::run_as(65534, 65534, work);
    } else {
        end = tests::run_limited(1 << 20, work);
    }
    // Write permission comes back before TearDown, which could not remove the entries without it
    // unless run by root.
    tests::set_mode(dir, 0755);
    EXPECT_EQ(end.output, "File too large, its folder takes no new file, restored");
    EXPECT_EQ(read(dir / "other.txt"), "old");
    EXPECT_THAT(names(), UnorderedElementsAre("a.txt", "other.txt"));
}

TEST_F(FileReplace, DroppedBeforeCommitLeavesTheFileAsItWas) {
    auto target = file("a.txt", "old");
    {
        auto folder = io::Folder::open(dir);
        auto replacement = io::Replacement::begin(*folder, "a.txt");
        ASSERT_TRUE(replacement);
        ASSERT_TRUE(replacement->write("new"));
        auto fresh = io::Replacement::begin(*folder, "b.txt");
        ASSERT_TRUE(fresh);
        // begin() already makes the temporary file, before anything is written, so b.txt counts
        // although it got no content.
        EXPECT_EQ(names().size(), 3u) << "two temporary files beside a.txt";
    }
    EXPECT_EQ(read(target), "old");
    EXPECT_THAT(names(), ElementsAre("a.txt"));
}

// A crash leaves a temporary file; the next replacement of the same file removes it, but never
// one that a live writer holds, that changed just now, or that holds what the file lacks.
TEST_F(FileReplace, LeftoversOfTheSameFileAreRemoved) {
    file("a.txt", "old");
    // An hour back makes a leftover old enough to remove, so whatever survives below is spared for
    // another reason than its age.
    auto old = std::chrono::file_clock::now() - std::chrono::hours(1);
    for (auto name : {".a.txt.korvel-Ab3xY9", ".b.txt.korvel-Ab3xY9", ".a.txt.korvel-short",
                      ".a.txt.korvel-held00", ".a.txt.korvel-recent"}) {
        file(name, "old");
        // The recent file keeps the time of its creation, the only thing that sets it apart from
        // the one to be removed.
        if (std::string_view(name) != ".a.txt.korvel-recent") fs::last_write_time(dir / name, old);
    }
    // This one is old and unlocked like the one that goes; only its content, which a.txt does not
    // have, saves it.
    file(".a.txt.korvel-newer1", "new content that never reached the file");
    fs::last_write_time(dir / ".a.txt.korvel-newer1", old);
    // The backup of another file, whose name only begins as this one's does.
    file(".a.txt.korvel-ab.korvel-Ab3xY9.old", "another file's");
    auto held = platform::file_lock::LockFile::open(dir / ".a.txt.korvel-held00", fs::perms(0600));
    ASSERT_TRUE(held);
    ASSERT_TRUE(held->try_lock().value_or(false));
    // The time is set again after opening and locking, so that only the lock can be what spares
    // the file.
    fs::last_write_time(dir / ".a.txt.korvel-held00", old);
    ASSERT_FALSE(replace("a.txt", "new"));
    EXPECT_EQ(read(dir / "a.txt"), "new");
    // Only .a.txt.korvel-Ab3xY9 is gone. The "short" name stays because it ends in five characters
    // where a temporary file's has six.
    EXPECT_THAT(names(),
                UnorderedElementsAre("a.txt", ".b.txt.korvel-Ab3xY9", ".a.txt.korvel-short",
                                     ".a.txt.korvel-held00", ".a.txt.korvel-recent",
                                     ".a.txt.korvel-newer1", ".a.txt.korvel-ab.korvel-Ab3xY9.old"));
}

// The step at which the child of a test ends itself, as a kill there would.
io::InPlaceStep kill_at = io::InPlaceStep::BackedUp;

// Called as a write in place reaches its steps; at any step but kill_at it returns and the write
// goes on. SIGKILL cannot be caught, so no destructor gets to tidy up.
void kill_at_step(io::InPlaceStep step) {
    if (step == kill_at) ::raise(SIGKILL);
}

// Splits a crash into two halves: killed_write() breaks off a write in a child, then next_write()
// runs in the test's own process and tells what the following writer finds.
class WriteInPlaceKilled : public FileReplace {
  protected:
    // What the next replacement of `name` says: "written", or why it did not begin.
    std::string next_write(const fs::path& name, std::string_view content) {
        auto folder = io::Folder::open(dir);
        auto replacement = io::Replacement::begin(*folder, name);
        // An interrupted earlier write is looked for first, because its description says more than
        // the plain error message does.
        if (!replacement && replacement.error().interrupted)
            return io::describe(*replacement.error().interrupted, name.string());
        if (!replacement) return replacement.error().error.message();
        if (!replacement->write(content) || !replacement->commit()) return "failed";
        return "written";
    }
    std::vector<std::string> backups() {
        std::vector<std::string> found;
        for (const auto& name : names())
            if (name.ends_with(".old")) found.push_back(name);
        return found;
    }
    // Writes `content` over a.txt in a child, as `owner` makes it, which ends itself at `step`.
    tests::LimitedEnd killed_write(std::string_view owner, io::InPlaceStep step,
                                   const std::string& content) {
        // Set before the child starts, so that the child's copy has it. The hook is installed
        // inside the child only, which keeps next_write() in this process from being killed too.
        kill_at = step;
        auto work = [&] {
            io::set_in_place_hook(kill_at_step);
            auto error = replace("a.txt", content);
            // Reached only if the write ended without passing the chosen step; the text then
            // appears beside the failed check for SIGKILL.
            return error ? error.message() : std::string("not killed");
        };
        if (owner == "another user's") return tests::run_as(65534, 65534, work);
        return tests::run_limited(std::numeric_limits<std::uint64_t>::max(), work);
    }
    std::string state(const fs::path& path, const std::string& old_content,
                      const std::string& new_content) {
        auto now = read(path);
        // Whatever is neither content whole counts as torn, be it a mixture, a wrong length or a
        // file that cannot be read.
        return now == old_content ? "old" : now == new_content ? "new" : "torn";
    }
};

// A write in place that a kill stops at any step leaves the file's old or new content whole, or
// the old content in a backup that the next write of the file puts back, saying so: the file
// then holds its old content whole under every name. The next write of a linked file goes
// through its other name.
TEST_F(WriteInPlaceKilled, LeavesAWholeFileOrOneTheNextWritePutsBack) {
    using Step = io::InPlaceStep;
    // `left` is the state of the file right after the kill, `next` what the following write has to
    // do about it.
    struct Case {
        const char* owner;
        Step step;
        std::size_t new_size;
        const char* left;
        const char* next;
    };
    const std::string restored =
        "was being written when korvel ended; its earlier content was "
        "put back";
    // Against 300,000 old bytes, 500,000 new ones make the file grow and 100,000 make it shrink.
    // After Written the new content is whole, so the next write goes ahead without putting
    // anything back, though a backup still lies there.
    const Case cases[] = {
        {"linked", Step::BackedUp, 500'000, "old", "written"},
        {"linked", Step::PartWritten, 500'000, "torn", "restored"},
        {"linked", Step::PartWritten, 100'000, "torn", "restored"},
        {"linked", Step::Written, 100'000, "new", "written"},
        {"another user's", Step::BackedUp, 100'000, "old", "written"},
        {"another user's", Step::PartWritten, 500'000, "torn", "restored"},
        {"another user's", Step::Written, 500'000, "new", "written"},
    };
    std::string old_content(300'000, 'o');
    // The start differs from the rest, so old bytes put back at a shifted position would not
    // compare equal.
    old_content.replace(0, 3, "old");
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt::format("{} file, killed at step {}, {} new bytes", c.owner,
                                 static_cast<int>(c.step), c.new_size));
        bool linked = std::string_view(c.owner) == "linked";
        // Running as another user needs root, so without it only the linked cases are tried.
        if (!linked && !tests::privileged()) continue;
        // Starts the round from nothing, since the case before leaves its links and its folder
        // mode behind.
        fs::remove_all(dir);
        fs::create_directories(dir);
        auto target = file("a.txt", old_content);
        fs::path next_name = "a.txt";
        if (linked) {
            fs::create_hard_link(target, dir / "b.txt");
            next_name = "b.txt";
        } else {
            // Root's file that another user may write: that user cannot give a new file its owner.
            tests::set_mode(target, 0666);
            // The folder takes new files from that user, so it is the ownership that forces the
            // write in place, and the backup can still be made.
            tests::set_mode(dir, 0777);
        }
        std::string new_content(c.new_size, 'n');
        auto end = killed_write(c.owner, c.step, new_content);
        EXPECT_EQ(end.signal, SIGKILL) << end.output;
        EXPECT_EQ(state(target, old_content, new_content), c.left);
        if (linked) {
            // Both names share one inode, so even a torn content is the same under each. Comparing
            // inside EXPECT_TRUE keeps the long contents out of a failure's output.
            EXPECT_TRUE(read(dir / "b.txt") == read(target));
        }
        auto backup = backups();
        ASSERT_EQ(backup.size(), 1u);
        // Leaves the bits the backup has and the file lacks: with a file of 0644, a backup of 0600
        // gives 0, while one of 0664 would give 020.
        EXPECT_EQ(tests::facts(dir / backup.front()).mode & ~tests::facts(target).mode, 0u)
            << "the backup is readable by no one the file is not";

        auto said = next_write(next_name, "third");
        // The write that finds a torn file puts the old content back and stops there, without
        // writing "third"; it has to be asked again.
        if (std::string_view(c.next) == "restored") {
            EXPECT_EQ(said, fmt::format("`{}` {}", next_name.string(), restored));
            EXPECT_EQ(state(target, old_content, new_content), "old");
            if (linked) {
                EXPECT_TRUE(read(dir / "b.txt") == old_content);
            }
            EXPECT_THAT(backups(), ElementsAre());
            said = next_write(next_name, "third");
        }
        EXPECT_EQ(said, "written");
        EXPECT_TRUE(read(target) == "third");
        EXPECT_THAT(backups(), ElementsAre());
        if (linked) {
            // Two links after the last write show that it too went in place and did not split the
            // names.
            EXPECT_EQ(tests::facts(target).links, 2u);
        }
    }
}

// A file changed after the kill holds what neither write made: its backup is named, the file
// left alone, and the backup never removed by age.
TEST_F(WriteInPlaceKilled, ABackupOfAFileChangedSinceIsNamedAndKept) {
    std::string old_content(300'000, 'o');
    auto target = file("a.txt", old_content);
    fs::create_hard_link(target, dir / "b.txt");
    auto end = killed_write("linked", io::InPlaceStep::PartWritten, std::string(500'000, 'n'));
    ASSERT_EQ(end.signal, SIGKILL) << end.output;
    // Truncates and writes the same inode, so b.txt shows the user's text as well, and the file
    // matches neither the backup nor the new content.
    std::ofstream(target, std::ios::binary | std::ios::trunc) << "the user's own";
    auto kept = backups();
    ASSERT_EQ(kept.size(), 1u);
    auto old = std::chrono::file_clock::now() - std::chrono::hours(1);
    // Ages the dot files past the point where a leftover may be removed, so the backup survives on
    // other grounds than being recent.
    for (const auto& name : names())
        if (name.starts_with(".")) fs::last_write_time(dir / name, old);
    // The folder part of the name given to describe() is carried over to the backup, so the
    // message has a path the user can follow.
    auto message = fmt::format(
        "`notes/a.txt` was being written when korvel ended; its earlier content is in `notes/{}`",
        kept.front());
    auto folder = io::Folder::open(dir);
    // The second attempt must get the same answer, which it would not if the first had removed the
    // backup or let the write through.
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto replacement = io::Replacement::begin(*folder, "a.txt");
        ASSERT_FALSE(replacement);
        ASSERT_TRUE(replacement.error().interrupted);
        EXPECT_EQ(io::describe(*replacement.error().interrupted, "notes/a.txt"), message);
    }
    EXPECT_EQ(read(target), "the user's own");
    EXPECT_TRUE(read(dir / kept.front()) == old_content);
    EXPECT_EQ(names().size(), 4u) << "the file, its link, the backup and the new content";
}

// A write in place that fills the disk puts the old content back from its backup; one whose
// backup does not fit never touches the file.
TEST_F(WriteInPlaceKilled, AFullDiskLeavesTheOldContent) {
    if (!tests::privileged()) GTEST_SKIP() << "mounting a small file system needs root";
    struct Case {
        std::size_t old_size, new_size;
        const char* said;
    };
    // 1 MiB: the old content, the new one and the backup fit, the file grown to the new one not;
    // then one where the backup does not fit.
    const Case cases[] = {{200'000, 440'000, "No space left on device, in place, restored"},
                          {300'000, 500'000, "No space left on device, untouched"}};
    auto small = dir / "small";
    fs::create_directories(small);
    // The disk has 1,048,576 bytes. In the first case 200,000 + 440,000 + 200,000 = 840,000 fit,
    // but growing the file by 240,000 makes 1,080,000. In the second, 300,000 + 500,000 + 300,000
    // = 1,100,000 is too much as soon as the backup is made.
    ASSERT_TRUE(tests::mount_tmpfs(small, 1 << 20));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.said);
        std::string old_content(c.old_size, 'o');
        std::ofstream(small / "a.txt", std::ios::binary) << old_content;
        fs::create_hard_link(small / "a.txt", small / "b.txt");
        auto folder = io::Folder::open(small);
        std::string said;
        {
            auto replacement = io::Replacement::begin(*folder, "a.txt");
            ASSERT_TRUE(replacement);
            // The new content first goes beside the file, where it fits in both cases, so the full
            // disk shows only at commit().
            ASSERT_TRUE(replacement->write(std::string(c.new_size, 'n')));
            auto committed = replacement->commit();
            ASSERT_FALSE(committed);
            const auto& failure = committed.error();
            // An unset in_place means that the failure came before the file itself was written to.
            said = fmt::format("{}, {}", failure.error.message(),
                               !failure.in_place  ? "untouched"
                               : failure.restored ? "in place, restored"
                                                  : "in place, not restored");
        }
        EXPECT_EQ(said, c.said);
        EXPECT_TRUE(read(small / "b.txt") == old_content);
        // Listed after the replacement's block has ended, because its destructor still has the
        // temporary file to remove.
        std::vector<std::string> left;
        for (const auto& entry : fs::directory_iterator(small))
            left.push_back(entry.path().filename());
        EXPECT_THAT(left, UnorderedElementsAre("a.txt", "b.txt"));
        // Frees the space, as the sums for the next case count on an empty disk.
        fs::remove(small / "a.txt");
        fs::remove(small / "b.txt");
    }
    // Has to come before TearDown, which cannot remove a folder that is still a mount point.
    tests::unmount(small);
}

TEST_F(FileReplace, ALongNameStillGetsATemporaryFile) {
    // File systems commonly allow 255 bytes for a name. The dot, ".korvel-" and six characters add
    // 15, so even the 250 below would come to 265, and the temporary name must be shortened.
    std::string name(255, 'n');
    file(name, "old");
    ASSERT_FALSE(replace(name, "new"));
    EXPECT_EQ(read(dir / name), "new");
    ASSERT_FALSE(replace(std::string(250, 'm'), "fresh"));
    EXPECT_EQ(names().size(), 2u);
}

// Who owns a file replaced by root, and what another user's replacement does.
TEST_F(FileReplace, OwnerGroupAndAttributesAreKept) {
    if (!tests::privileged()) GTEST_SKIP() << "giving files away needs root";
    auto target = file("a.txt", "old");
    tests::set_owner(target, 65534, 65534);
    tests::set_mode(target, 0664);
    // Some file systems take no user attributes; owner, group and mode are then still compared.
    bool attributes = tests::set_attribute(target, "user.korvel", "kept").has_value();
    if (attributes) {
        ASSERT_TRUE(
            tests::set_attribute(target, "system.posix_acl_access", tests::acl_granting(12345)));
    }
    // Read after the access list is set, because that can change the group bits of the mode.
    auto facts = tests::facts(target);
    auto kept = tests::attributes(target);
    ASSERT_FALSE(replace("a.txt", "new"));
    EXPECT_EQ(read(target), "new");
    auto now = tests::facts(target);
    // The inode is left out, since the replacement is a new file that only takes over these facts.
    EXPECT_EQ(std::tie(now.uid, now.gid, now.mode, now.links),
              std::tie(facts.uid, facts.gid, facts.mode, facts.links));
    EXPECT_EQ(tests::attributes(target), kept);
    EXPECT_THAT(names(), ElementsAre("a.txt"));
}

}  // namespace
