#include "instructions/instructions.hpp"

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "instructions/prompt.hpp"

namespace {

namespace stdfs = std::filesystem;

class InstructionsWorkspace : public testing::Test {
  protected:
    void SetUp() override {
        std::random_device random;
        root = stdfs::temp_directory_path() /
               ("korvel-instructions-" + std::to_string(random()) + std::to_string(random()));
        stdfs::create_directories(root);
    }
    void TearDown() override {
        std::error_code ignored;
        stdfs::remove_all(root, ignored);
    }
    void write(const stdfs::path& path, std::string_view content) {
        std::ofstream out(path, std::ios::binary);
        out << content;
    }
    // The system-prompt texts that the extension contributes.
    std::vector<std::string> contributed(const instructions::Instructions& loaded) {
        auto extension = loaded.extension();
        EXPECT_EQ(extension.name, "instructions");
        EXPECT_EQ(extension.description,
                  "System instructions loaded from the workspace's `AGENTS.md`.");
        std::vector<std::string> texts;
        for (const auto& item : extension.items) {
            auto* text = std::get_if<core::extension::ExtensionType::Instructions>(&item.kind);
            EXPECT_NE(text, nullptr) << "the extension contributes only system-prompt text";
            if (text) texts.push_back(text->text);
        }
        return texts;
    }
    stdfs::path root;
};

TEST_F(InstructionsWorkspace, AgentsFileBecomesTheSystemPromptTextUnchanged) {
    std::vector<std::string> contents = {
        "Use tabs.\r\n\n  Keep it short.  \n",
        "",                                 // an empty file is still a contribution
        "\xEF\xBB\xBF# Rules\n",            // the byte-order mark stays
        std::string(3 << 20, 'x') + "end",  // no size limit
    };
    for (const auto& content : contents) {
        write(root / "AGENTS.md", content);
        auto loaded = instructions::Instructions::load(root);
        ASSERT_TRUE(loaded) << loaded.error().render();
        EXPECT_EQ(contributed(*loaded), std::vector<std::string>{content});
    }
}

TEST_F(InstructionsWorkspace, MissingFileAddsNothing) {
    stdfs::create_directories(root / "sub");
    write(root / "sub" / "AGENTS.md", "not read");
    write(root / "agents.md", "other name");
    auto loaded = instructions::Instructions::load(root);
    ASSERT_TRUE(loaded) << loaded.error().render();
    EXPECT_EQ(loaded->text, std::nullopt);
    EXPECT_TRUE(contributed(*loaded).empty());

    auto absent = instructions::prompt::load(root / "no" / "such" / "place");
    ASSERT_TRUE(absent) << absent.error().render();
    EXPECT_EQ(*absent, std::nullopt);
}

TEST_F(InstructionsWorkspace, UnreadableFileIsAnError) {
    stdfs::create_directories(root / "AGENTS.md");
    auto directory = instructions::Instructions::load(root);
    ASSERT_FALSE(directory);
    EXPECT_EQ(directory.error().render(), "Is a directory (os error 21)");
    stdfs::remove(root / "AGENTS.md");

    write(root / "AGENTS.md", "ok\xff\xfe");
    auto invalid = instructions::Instructions::load(root);
    ASSERT_FALSE(invalid);
    EXPECT_EQ(invalid.error().render(), "stream did not contain valid UTF-8");
}

TEST_F(InstructionsWorkspace, FileInPlaceOfWorkspaceDirectoryCountsAsMissing) {
    write(root / "file", "x");
    auto loaded = instructions::prompt::load(root / "file");
    ASSERT_TRUE(loaded) << loaded.error().render();
    EXPECT_EQ(*loaded, std::nullopt);
}

}  // namespace
