/*
 * Checks what the extension hands to its host: the usage text, the tools and the widget, in a
 * fixed order, built anew on each call. The usage text is pinned by size, line breaks and hash,
 * and a root that is not a directory is refused.
 */
#include "extensions/fs/src/extension.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "extensions/fs/tests/fixture.hpp"

namespace {

using testing::ElementsAre;
namespace extension = core::extension;

class FileSystemExtension : public fs_test::TempTree {};

// 64-bit FNV-1a: each byte is mixed in by XOR before the multiplication, which wraps around by
// design. Reading `unsigned char` keeps bytes above 0x7f from being sign-extended.
std::uint64_t fnv1a(std::string_view text) {
    std::uint64_t hash = 0xcbf29ce484222325;
    for (unsigned char c : text) {
        hash ^= c;
        hash *= 0x100000001b3;
    }
    return hash;
}

TEST_F(FileSystemExtension, OffersTheUsageTextTheNineToolsAndTheWidget) {
    auto file_system = fs::FileSystem::create(root);
    ASSERT_TRUE(file_system);
    auto offered = file_system->extension();
    EXPECT_EQ(offered.name, "fs");
    EXPECT_EQ(offered.description,
              "File system tools with a configurable workspace boundary, and a widget that shows "
              "the workspace and its git changes.");
    // One text, nine tools and one widget. This has to stop the test on failure, since the lines
    // below index up to 10.
    ASSERT_EQ(offered.items.size(), 11u);
    const auto* usage = std::get_if<extension::ExtensionType::Instructions>(&offered.items[0].kind);
    ASSERT_NE(usage, nullptr);
    EXPECT_EQ(usage->text, fs::usage);
    std::vector<std::string> names;
    for (std::size_t i = 1; i <= 9; ++i) {
        const auto* tool =
            std::get_if<std::shared_ptr<extension::tool::Tool>>(&offered.items[i].kind);
        ASSERT_NE(tool, nullptr) << i;
        names.push_back((*tool)->info().name);
    }
    EXPECT_THAT(names, ElementsAre("fs_read", "fs_read_image", "fs_glob", "fs_grep", "fs_edit",
                                   "fs_write", "fs_patch", "fs_move", "fs_delete"));
    const auto* widget =
        std::get_if<std::shared_ptr<extension::widget::Widget>>(&offered.items[10].kind);
    ASSERT_NE(widget, nullptr);
    EXPECT_EQ((*widget)->info().name, "fs.directory");
    // Every call builds new tools and a new widget.
    auto again = file_system->extension();
    // Compares the shared pointers, so it is identity that must differ, not content.
    EXPECT_NE(std::get<std::shared_ptr<extension::widget::Widget>>(again.items[10].kind), *widget);
}

TEST_F(FileSystemExtension, UsageTextIsExact) {
    // Any change to the usage text means updating the numbers here; the size and the break count
    // hint at what changed when the hash differs.
    EXPECT_EQ(fs::usage.size(), 1068u);
    EXPECT_EQ(std::count(fs::usage.begin(), fs::usage.end(), '\n'), 13);
    EXPECT_FALSE(fs::usage.ends_with('\n'));
    EXPECT_EQ(fnv1a(fs::usage), 0x1957f7d35b8cfcf0u);
}

TEST_F(FileSystemExtension, RefusesARootThatIsNotADirectory) {
    auto file = write("file.txt", "");
    EXPECT_FALSE(fs::FileSystem::create(file));
    EXPECT_FALSE(fs::FileSystem::create(root / "missing"));
}

}  // namespace
