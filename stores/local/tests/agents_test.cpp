/*
 * Loads agent definitions from Markdown files in a temporary folder and decodes single texts,
 * checking which files become modes and which become errors. `load` returns modes, file errors and
 * a folder fault in one list, and `names` flattens that list into strings so that a test can
 * compare content and order at once. `decode` is also called directly, for the front matter and
 * the prompt below it.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "stores/local/agents.hpp"
#include "stores/local/tests/support.hpp"

namespace {

using core::Color;
using core::store::config::Mode;
using core::store::config::Toggles;
using local::config::agents::decode;
using local::config::agents::Entry;
using local::config::agents::NamedMode;
using local::testing::TempDir;
using local::testing::write_file;

// Marks what is not a mode with a prefix, so that a broken file cannot pass for a mode. An entry
// that is neither a mode nor a folder fault must hold a plain string, or `std::get` throws.
std::vector<std::string> names(const std::vector<Entry>& entries) {
    std::vector<std::string> names;
    for (const auto& entry : entries) {
        if (auto* mode = std::get_if<NamedMode>(&entry)) {
            names.push_back(mode->first);
        } else if (auto* fault = std::get_if<local::config::agents::FolderFault>(&entry)) {
            names.push_back("folder: " + fault->message);
        } else {
            names.push_back("error: " + std::get<std::string>(entry));
        }
    }
    return names;
}

TEST(AgentFiles, OnlyMarkdownFilesWithANameAreModes) {
    TempDir dir;
    write_file(dir / "b.md", "b prompt");
    write_file(dir / "A.md", "a prompt");
    write_file(dir / "notes.txt", "");
    // A folder is left out even when named like a Markdown file, while a link to a regular file
    // counts. The extension matches whatever its letter case, so `d.MD` and `link.Md` are modes.
    std::filesystem::create_directory(dir / "c.md");
    write_file(dir / " .md", "");
    write_file(dir / ".md", "");
    write_file(dir / "d.MD", "");
    write_file(dir / "e.mdx", "");
    std::filesystem::create_symlink(dir / "b.md", dir / "link.Md");
    auto loaded = local::config::agents::load(dir.path());
    EXPECT_EQ(names(loaded), (std::vector<std::string>{"A", "b", "d", "link"}));
    EXPECT_EQ(std::get<NamedMode>(loaded[1]).second.prompt, "b prompt");
}

TEST(AgentFiles, AMissingFolderHasNoModesAndBrokenFilesStayApart) {
    TempDir dir;
    EXPECT_TRUE(local::config::agents::load(dir / "agents").empty());
    write_file(dir / "a.md", "---\ncolor: teal\n---\n");
    // Needs a file system that keeps names differing in case apart: `a.md` is broken, and `a.MD`
    // supplies the mode `a`.
    write_file(dir / "a.MD", "x");
    write_file(dir / "b.md", "---\nopen\n");
    auto loaded = local::config::agents::load(dir.path());
    auto path = [&](const char* name) { return (dir / name).string(); };
    EXPECT_EQ(names(loaded),
              (std::vector<std::string>{
                  "a",
                  "error: " + path("a.md") +
                      ": invalid front matter: color: unknown variant `teal`, expected one of "
                      "`red`, `green`, `yellow`, `blue`, `magenta`, `cyan`, `white`, `gray` at "
                      "line 1 column 8",
                  "error: " + path("b.md") + ": the front matter has no closing `---` line"}));
    write_file(dir / "file", "");
    auto not_folder = local::config::agents::load(dir / "file");
    EXPECT_EQ(names(not_folder),
              (std::vector<std::string>{"folder: `" + path("file") + "` is not a folder"}));
}

TEST(AgentFiles, FrontMatterAndPrompt) {
    // A byte order mark, spaces after either marker and a CRLF do not hide the front matter, and
    // the prompt loses its surrounding blank lines and indentation.
    auto full = decode(
        "\xEF\xBB\xBF---  \r\ndescription: Reviews\ncolor: cyan\nmodel: a/b:c\ntools: {fs_write: "
        "false}\n--- \n\n  Review the code.\n\n");
    ASSERT_TRUE(full) << full.error().render();
    EXPECT_EQ(full->description, "Reviews");
    EXPECT_EQ(full->color, Color::Cyan);
    EXPECT_EQ(full->model, "a/b:c");
    EXPECT_EQ(full->tools, (Toggles{{"fs_write", false}}));
    EXPECT_EQ(full->prompt, "Review the code.");

    EXPECT_EQ(*decode("\n\nJust text\n\n"), (Mode{{}, {}, {}, {}, "Just text"}));
    // An indented marker opens no front matter, so the whole text is the prompt.
    EXPECT_EQ(decode("  ---\nmodel: x\n---\nbody")->prompt, "---\nmodel: x\n---\nbody");
    EXPECT_EQ(*decode("---\n---\n"), Mode{});
    EXPECT_EQ(decode("---\n# nothing\n---\nbody")->prompt, "body");
    // An empty tool map is a value of its own; without the key there is none.
    EXPECT_EQ(decode("---\ntools: {}\n---\n")->tools, Toggles{});
    EXPECT_FALSE(decode("---\nmodel: x\n---\n")->tools);
    // `prompt` is not among the expected fields, because the prompt is the text below the front
    // matter.
    EXPECT_EQ(decode("---\nname: x\n---\n").error().render(),
              "invalid front matter: unknown field `name`, expected one of `description`, "
              "`color`, `model`, `tools` at line 1 column 1");
    EXPECT_EQ(decode("---\nA plain sentence\n---\n").error().render(),
              "invalid front matter: invalid type: string \"A plain sentence\", expected struct "
              "FrontMatter at line 1 column 1");
    EXPECT_EQ(decode("---\nmodel: x").error().render(),
              "the front matter has no closing `---` line");
}

TEST(AgentFiles, FrontMatterWhoseAliasesFloodIsRefused) {
    for (const auto& flood : local::testing::alias_floods()) {
        auto mode = decode("---\n" + flood + "---\nprompt\n");
        ASSERT_FALSE(mode);
        EXPECT_THAT(mode.error().render(),
                    ::testing::StartsWith("invalid front matter: repetition limit exceeded"));
    }
}

}  // namespace
