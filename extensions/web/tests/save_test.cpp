#include "extensions/web/src/save.hpp"

#include <cstdlib>
#include <fstream>
#include <random>

#include <gtest/gtest.h>

#include "platform/os.hpp"
#include "platform/tests/file_facts.hpp"

namespace {

namespace fs = std::filesystem;
namespace tests = platform::tests;

class Save : public testing::Test {
  protected:
    void SetUp() override {
        root = fs::temp_directory_path() /
               ("korvel-web-save-" + std::to_string(std::random_device()()));
        fs::create_directories(root);
        root = fs::canonical(root);
    }
    void TearDown() override { fs::remove_all(root); }

    // Saves `body` to `save_to` in the workspace: the size saved, or the failure.
    std::string save(std::string_view save_to, std::string body) {
        auto target = web::save::Target::resolve(root, save_to);
        if (!target) return target.error().message();
        auto saved = target->save(
            [body, at = std::size_t(0)](
                std::span<char> buffer) mutable -> std::expected<std::size_t, std::string> {
                auto n = std::min(buffer.size(), body.size() - at);
                std::copy_n(body.data() + at, n, buffer.data());
                at += n;
                return n;
            },
            1 << 20);
        if (!saved) return saved.error().message();
        return std::to_string(saved->size);
    }

    std::string read(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    fs::path root;
};

TEST_F(Save, ANewFileFollowsTheUmaskAndAReplacedOneKeepsItsMode) {
    auto before = platform::os::set_umask(077);
    auto saved = save("new.bin", "body");
    std::ofstream(root / "old.bin") << "old";
    tests::set_mode(root / "old.bin", 0640);
    auto replaced = save("old.bin", "newer");
    platform::os::set_umask(before);
    EXPECT_EQ(saved, "4");
    EXPECT_EQ(tests::facts(root / "new.bin").mode, 0600u);
    EXPECT_EQ(replaced, "5");
    EXPECT_EQ(read(root / "old.bin"), "newer");
    EXPECT_EQ(tests::facts(root / "old.bin").mode, 0640u);
}

TEST_F(Save, AReplacedFileStaysTheSameFile) {
    std::ofstream(root / "a.bin") << "old";
    fs::create_hard_link(root / "a.bin", root / "b.bin");
    auto inode = tests::facts(root / "a.bin").inode;
    EXPECT_EQ(save("a.bin", "fresh"), "5");
    EXPECT_EQ(read(root / "b.bin"), "fresh");
    EXPECT_EQ(tests::facts(root / "a.bin").inode, inode);
    EXPECT_EQ(std::distance(fs::directory_iterator(root), {}), 2);
}

// What is not a file is not replaced by one, as the file tools refuse to write it.
TEST_F(Save, WhatIsNotAFileIsRefused) {
    ASSERT_EQ(std::system(("mkfifo '" + (root / "fifo").native() + "'").c_str()), 0);
    fs::create_directory(root / "folder");
    struct Case {
        std::string save_to;
        std::string failure;
    };
    std::vector<Case> cases{
        {"fifo", "`fifo` is not a file"},
        {"folder", "`folder` is a directory"},
    };
    if (tests::privileged() &&
        std::system(("mknod '" + (root / "device").native() + "' c 1 3").c_str()) == 0)
        cases.push_back({"device", "`device` is not a file"});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.save_to);
        auto kind = fs::symlink_status(root / c.save_to).type();
        EXPECT_EQ(save(c.save_to, "body"), c.failure);
        EXPECT_EQ(fs::symlink_status(root / c.save_to).type(), kind);
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(root), {}), static_cast<long>(cases.size()));
}

}  // namespace
