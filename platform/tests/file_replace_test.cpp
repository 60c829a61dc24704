#include "platform/file_replace.hpp"

#include <sys/resource.h>

#include <csignal>

#include <chrono>
#include <fstream>
#include <random>
#include <tuple>

#include <fmt/format.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/file_lock.hpp"
#include "platform/os.hpp"
#include "platform/tests/file_facts.hpp"
#include "platform/tests/limited_child.hpp"

namespace {

namespace fs = std::filesystem;
namespace io = platform::file_io;
namespace tests = platform::tests;
using testing::ElementsAre;
using testing::UnorderedElementsAre;

class FileReplace : public testing::Test {
  protected:
    void SetUp() override {
        dir = fs::temp_directory_path() /
              ("korvel-file-replace-" + std::to_string(std::random_device()()));
        fs::create_directories(dir);
        dir = fs::canonical(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    fs::path file(const std::string& name, const std::string& content) {
        std::ofstream(dir / name, std::ios::binary) << content;
        return dir / name;
    }
    static std::string read(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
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
        return {};
    }

    fs::path dir;
};

TEST_F(FileReplace, ANewFileFollowsTheUmaskUnlessItsBitsAreGiven) {
    for (unsigned mask : {077u, 022u, 002u}) {
        SCOPED_TRACE(mask);
        auto before = platform::os::set_umask(mask);
        auto error = replace("new.txt", "fresh");
        platform::os::set_umask(before);
        ASSERT_FALSE(error) << error.message();
        EXPECT_EQ(read(dir / "new.txt"), "fresh");
        EXPECT_EQ(tests::facts(dir / "new.txt").mode, 0666 & ~mask);
        fs::remove(dir / "new.txt");
    }
    ASSERT_FALSE(replace("given.txt", "x", fs::perms(0751)));
    EXPECT_EQ(tests::facts(dir / "given.txt").mode, 0751u);
}

TEST_F(FileReplace, AReplacedFileKeepsItsBitsAndLeavesNothingBeside) {
    auto target = file("a.txt", "old content, longer than the new");
    tests::set_mode(target, 0640);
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
    EXPECT_EQ(replace("link", "x"), std::errc::too_many_symbolic_link_levels);
    EXPECT_EQ(replace("folder", "x"), std::errc::is_a_directory);
    EXPECT_EQ(replace("missing/a.txt", "x"), std::errc::no_such_file_or_directory);
    EXPECT_EQ(replace(std::string("target.txt\0.x", 13), "x"), std::errc::invalid_argument);
    ASSERT_FALSE(replace("link", "replaced", std::nullopt, true));
    EXPECT_FALSE(fs::is_symlink(dir / "link"));
    EXPECT_EQ(read(dir / "link"), "replaced");
    EXPECT_EQ(read(outside), "kept");
    EXPECT_THAT(names(), UnorderedElementsAre("target.txt", "link", "folder"));
}

TEST_F(FileReplace, AFileWithOtherLinksIsWrittenInPlace) {
    auto first = file("h1.txt", "old");
    fs::create_hard_link(first, dir / "h2.txt");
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
        rlimit limit{8, 8};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        ::signal(SIGXFSZ, SIG_IGN);
        auto folder = io::Folder::open(dir);
        auto replacement = io::Replacement::begin(*folder, "a.txt");
        if (!replacement) return replacement.error().error.message();
        auto written = replacement->write(std::string(100, 'n'));
        if (written) return std::string("written");
        const auto& failure = written.error();
        return fmt::format("{}, {}, {}", failure.error.message(),
                           io::describe(failure.in_place.value_or(io::InPlace::OtherLinks)),
                           failure.restored ? "restored" : "not restored");
    };
    tests::set_mode(dir, 0555);  // no new file
    tests::LimitedEnd end;
    if (tests::privileged()) {
        tests::set_owner(target, 65534, 65534);
        end = tests::run_as(65534, 65534, work);
    } else {
        end = tests::run_limited(1 << 20, work);
    }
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
        EXPECT_EQ(names().size(), 3u) << "two temporary files beside a.txt";
    }
    EXPECT_EQ(read(target), "old");
    EXPECT_THAT(names(), ElementsAre("a.txt"));
}

// A crash leaves a temporary file; the next replacement of the same file removes it, but never
// one that a live writer holds or that changed just now.
TEST_F(FileReplace, LeftoversOfTheSameFileAreRemoved) {
    file("a.txt", "old");
    auto old = std::chrono::file_clock::now() - std::chrono::hours(1);
    for (auto name : {".a.txt.korvel-Ab3xY9", ".b.txt.korvel-Ab3xY9", ".a.txt.korvel-short",
                      ".a.txt.korvel-held00", ".a.txt.korvel-recent"}) {
        file(name, "leftover");
        if (std::string_view(name) != ".a.txt.korvel-recent") fs::last_write_time(dir / name, old);
    }
    auto held = platform::file_lock::LockFile::open(dir / ".a.txt.korvel-held00", fs::perms(0600));
    ASSERT_TRUE(held);
    ASSERT_TRUE(held->try_lock().value_or(false));
    fs::last_write_time(dir / ".a.txt.korvel-held00", old);
    ASSERT_FALSE(replace("a.txt", "new"));
    EXPECT_EQ(read(dir / "a.txt"), "new");
    EXPECT_THAT(names(),
                UnorderedElementsAre("a.txt", ".b.txt.korvel-Ab3xY9", ".a.txt.korvel-short",
                                     ".a.txt.korvel-held00", ".a.txt.korvel-recent"));
}

TEST_F(FileReplace, ALongNameStillGetsATemporaryFile) {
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
    bool attributes = tests::set_attribute(target, "user.korvel", "kept").has_value();
    if (attributes) {
        ASSERT_TRUE(
            tests::set_attribute(target, "system.posix_acl_access", tests::acl_granting(12345)));
    }
    auto facts = tests::facts(target);
    auto kept = tests::attributes(target);
    ASSERT_FALSE(replace("a.txt", "new"));
    EXPECT_EQ(read(target), "new");
    auto now = tests::facts(target);
    EXPECT_EQ(std::tie(now.uid, now.gid, now.mode, now.links),
              std::tie(facts.uid, facts.gid, facts.mode, facts.links));
    EXPECT_EQ(tests::attributes(target), kept);
    EXPECT_THAT(names(), ElementsAre("a.txt"));
}

}  // namespace
