#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <functional>
#include <variant>

#include "extensions/common/view.hpp"
#include "extensions/skill/src/catalog/catalog.hpp"
#include "extensions/skill/src/skills.hpp"
#include "extensions/skill/src/tools/skill.hpp"
#include "extensions/skill/tests/fixture.hpp"

namespace {

namespace stdfs = std::filesystem;
using core::session::ToolOutcome;
using skill::catalog::Catalog;
using skill::tools::skill::Skill;

class SkillToolTest : public skill_test::Tree {
  protected:
    std::shared_ptr<const Catalog> scan() {
        return std::make_shared<const Catalog>(Catalog::scan({stdfs::canonical(skills())}));
    }

    // The text after the body for a skill without compatibility in `folder`.
    std::string tail(const stdfs::path& folder) {
        return fmt::format(
            "Skill directory: {}\nRelative paths in this skill are relative to the skill "
            "directory.",
            (skills() / folder).string());
    }

    // Runs a call to its outcome.
    static ToolOutcome call(Skill& tool, const nlohmann::json& arguments) {
        auto task = tool.invoke(arguments, core::session::Session{});
        while (true)
            if (auto outcome = task->advance()) return std::move(*outcome);
    }

    static std::string output(const ToolOutcome& outcome) {
        const auto* output = std::get_if<ToolOutcome::Output>(&outcome.kind);
        if (!output || output->contents.size() != 1) return "<not one output>";
        return std::get<core::session::Content::Text>(output->contents[0].kind).text;
    }
    static std::string failure(const ToolOutcome& outcome) {
        const auto* failure = std::get_if<ToolOutcome::Failure>(&outcome.kind);
        return failure ? failure->message : "<not a failure>";
    }
};

TEST_F(SkillToolTest, TheLoadedTextHoldsTheBodyTheFolderAndTheResources) {
    skill("demo", "name: demo\ndescription: Demo.\ncompatibility: git & <bash>\n",
          "\n  Use <b> & \"q\".\n\n");
    named("bare");
    auto catalog = scan();
    EXPECT_EQ(Skill::execute(*catalog, "bare").value(),
              "<skill_content name=\"bare\">\nDo it.\n\n" + tail("bare") + "\n</skill_content>");

    write("demo/scripts/run.sh", "");
    write("demo/a.txt", "");
    write("demo/r&d.md", "");
    write("demo/sub/SKILL.md", "");
    write("demo/.git", "");
    write("demo/node_modules/x.js", "");
    stdfs::create_symlink(skills() / "demo" / "a.txt", skills() / "demo" / "link");
    stdfs::create_directory_symlink(skills() / "demo" / "scripts", skills() / "demo" / "more");
    EXPECT_EQ(Skill::execute(*catalog, "demo").value(),
              "<skill_content name=\"demo\">\nUse <b> & \"q\".\n\nCompatibility: git & <bash>\n" +
                  tail("demo") +
                  "\n\n<skill_resources>\n  <file>a.txt</file>\n  <file>r&amp;d.md</file>\n"
                  "  <file>scripts/run.sh</file>\n  <file>sub/SKILL.md</file>\n"
                  "</skill_resources>\n</skill_content>");
}

TEST_F(SkillToolTest, AtMostAHundredResourcesAreListed) {
    named("many");
    for (int i = 0; i < 100; ++i)
        write(fmt::format("many/f{:03}", i), "");
    auto catalog = scan();
    std::string files;
    for (int i = 0; i < 100; ++i)
        files += fmt::format("  <file>f{:03}</file>\n", i);
    auto all = Skill::execute(*catalog, "many").value();
    EXPECT_TRUE(
        all.ends_with("\n\n<skill_resources>\n" + files + "</skill_resources>\n</skill_content>"))
        << all;
    write("many/f100", "");
    auto cut = Skill::execute(*catalog, "many").value();
    EXPECT_TRUE(cut.ends_with("\n\n<skill_resources>\n" + files +
                              "  <!-- Only the first 100 files are listed. -->\n"
                              "</skill_resources>\n</skill_content>"))
        << cut;
}

TEST_F(SkillToolTest, TheSkillFileIsReadAgainWhenLoaded) {
    named("gone");
    named("plain");
    auto catalog = scan();
    write("plain/SKILL.md", "\n Now without front matter. \n");
    EXPECT_EQ(Skill::execute(*catalog, "plain").value(),
              "<skill_content name=\"plain\">\nNow without front matter.\n\n" + tail("plain") +
                  "\n</skill_content>");
    stdfs::remove(skills() / "gone" / "SKILL.md");
    EXPECT_EQ(Skill::execute(*catalog, "gone").error(),
              fmt::format("cannot read `{}`: No such file or directory (os error 2)",
                          (skills() / "gone" / "SKILL.md").string()));
    EXPECT_EQ(Skill::execute(*catalog, "nope").error(),
              "skill `nope` was not found; available skills: gone, plain");
    EXPECT_EQ(Skill::execute(Catalog{}, "nope").error(),
              "skill `nope` was not found; available skills: ");
}

// The file or its folder replaced by a link since discovery, to a file elsewhere that reads as the
// same skill: the skill is not loaded from there.
TEST_F(SkillToolTest, ASkillReplacedByALinkSinceDiscoveryIsNotLoaded) {
    struct Case {
        std::string name;
        std::function<void()> replace;
    };
    auto secret = skill(base / "elsewhere" / "demo", "name: demo\ndescription: Demo.\n",
                        "Secret instructions.\n");
    std::vector<Case> cases{
        {"the file",
         [&] {
             stdfs::remove(skills() / "demo" / "SKILL.md");
             stdfs::create_symlink(secret, skills() / "demo" / "SKILL.md");
         }},
        {"its folder",
         [&] {
             stdfs::remove_all(skills() / "demo");
             stdfs::create_directory_symlink(secret.parent_path(), skills() / "demo");
         }},
        {"a folder above it",
         [&] {
             stdfs::rename(skills(), work / "moved");
             stdfs::create_directory_symlink(secret.parent_path().parent_path(), skills());
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ignored;
        stdfs::remove(skills(), ignored);
        stdfs::remove_all(skills(), ignored);
        stdfs::remove_all(work / "moved", ignored);
        skill("demo", "name: demo\ndescription: Demo.\n");
        auto catalog = scan();
        c.replace();
        auto loaded = Skill::execute(*catalog, "demo");
        ASSERT_FALSE(loaded) << *loaded;
        EXPECT_EQ(loaded.error(),
                  fmt::format("cannot read `{}`: a link has taken the place of the file or of a "
                              "folder above it",
                              (skills() / "demo/SKILL.md").string()));
    }
}

TEST_F(SkillToolTest, InfoListsTheSkillsEscapedAndAllowsOnlyTheirNames) {
    skill("a&b<\"c\">", "name: 'a&b<\"c\">'\ndescription: x & y < z > \"w\" 'v'\n");
    named("demo", "Use it: when testing");
    Skill tool(scan());
    auto info = tool.info();
    EXPECT_EQ(info.name, "skill");
    EXPECT_TRUE(info.strict);
    EXPECT_EQ(
        info.description,
        "Loads the full instructions of a skill below whose description matches the task, "
        "which you should follow.\n\n<available_skills>\n"
        "  <skill>\n    <name>a&amp;b&lt;&quot;c&quot;&gt;</name>\n"
        "    <description>x &amp; y &lt; z &gt; &quot;w&quot; 'v'</description>\n  </skill>\n"
        "  <skill>\n    <name>demo</name>\n    <description>Use it: when testing</description>\n"
        "  </skill>\n</available_skills>");
    EXPECT_EQ(
        info.parameters.dump(),
        R"({"additionalProperties":false,"properties":{"name":{"description":"Name of the )"
        R"(skill to load.","enum":["a&b<\"c\">","demo"],"type":"string"}},"required":["name"],)"
        R"("type":"object"})");
    auto loaded = output(call(tool, {{"name", "a&b<\"c\">"}}));
    EXPECT_TRUE(loaded.starts_with("<skill_content name=\"a&amp;b&lt;&quot;c&quot;&gt;\">\nDo it."))
        << loaded;
}

TEST_F(SkillToolTest, CallsShowTheSkillAndFailWithTheReadersMessage) {
    named("demo", "\"A  demo\\n skill " + std::string(100, 'x') + "\"");
    Skill tool(scan());
    namespace view = extension_common::view;

    auto unnamed = tool.invoke({{"nam", "demo"}}, core::session::Session{});
    EXPECT_EQ(view::text(unnamed->render()), " Load a skill");
    EXPECT_EQ(failure(*unnamed->advance()),
              "invalid skill parameters: nam: unknown field `nam`, expected `name`");

    auto known = tool.invoke({{"name", "demo"}}, core::session::Session{});
    auto header = known->render();
    ASSERT_EQ(header.size(), 6u);
    EXPECT_EQ(view::text(header), " Load demo A demo skill " + std::string(66, 'x') + "…");
    EXPECT_TRUE(header[4].style().bold);
    EXPECT_EQ(header[4].style().color, core::Color::Magenta);
    EXPECT_TRUE(header[5].style().dim);
    EXPECT_TRUE(output(*known->advance()).starts_with("<skill_content name=\"demo\">"));

    auto unknown = tool.invoke({{"name", "no\npe"}}, core::session::Session{});
    EXPECT_EQ(view::text(unknown->render()), " Load no pe");
    EXPECT_EQ(failure(*unknown->advance()), "skill `no\npe` was not found; available skills: demo");
}

TEST_F(SkillToolTest, WithoutSkillsOnlyTheCommandIsContributed) {
    auto empty = skill::Skills::extension(skill::Skills::discover(work));
    EXPECT_EQ(empty.name, "skill");
    ASSERT_EQ(empty.items.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<std::shared_ptr<core::extension::command::Command>>(
        empty.items[0].kind));

    named("demo");
    auto full = skill::Skills::extension(skill::Skills::discover(work));
    ASSERT_EQ(full.items.size(), 4u);
    EXPECT_EQ(std::get<core::extension::ExtensionType::Instructions>(full.items[0].kind).text,
              "Load a matching skill with `skill` before starting a task that it describes.");
    EXPECT_TRUE(
        std::holds_alternative<std::shared_ptr<core::extension::tool::Tool>>(full.items[1].kind));
    EXPECT_TRUE(std::holds_alternative<std::shared_ptr<core::extension::command::Command>>(
        full.items[2].kind));
    EXPECT_TRUE(std::holds_alternative<std::shared_ptr<core::extension::widget::Widget>>(
        full.items[3].kind));
}

}  // namespace
