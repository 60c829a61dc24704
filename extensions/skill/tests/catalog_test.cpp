#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fmt/format.h>

#include "extensions/skill/src/catalog/catalog.hpp"
#include "extensions/skill/src/catalog/roots.hpp"
#include "extensions/skill/src/skills.hpp"
#include "extensions/skill/tests/fixture.hpp"
#include "stores/local/tests/support.hpp"

namespace {

namespace stdfs = std::filesystem;
using skill::catalog::Catalog;
using testing::ElementsAre;
using testing::IsEmpty;

class CatalogTest : public skill_test::Tree {
  protected:
    Catalog scan() { return Catalog::scan({stdfs::canonical(skills())}); }

    std::string warning(const stdfs::path& folder, std::string_view message) {
        return fmt::format("skill `{}`: {}", (skills() / folder / "SKILL.md").string(), message);
    }
};

struct WarningCase {
    std::string folder;
    std::string text;  // the whole SKILL.md
    std::vector<std::string> messages;
    bool kept = true;
};

TEST_F(CatalogTest, EachProblemOfOneSkillFileIsReportedWithItsPath) {
    std::string long_name(65, 'a');
    std::string long_description(1025, 'd');
    const std::vector<WarningCase> cases = {
        {"plain", "---\nname: plain\ndescription: Fine.\n---\nBody\n", {}},
        {"none",
         "# No front matter\n",
         {"SKILL.md does not start with YAML front matter, so the skill is skipped"},
         false},
        {"open",
         "---\nname: open\ndescription: d\n",
         {"SKILL.md does not start with YAML front matter, so the skill is skipped"},
         false},
        {"list",
         "---\n- a\n- b\n---\n",
         {"invalid YAML front matter: front matter is not a mapping, so the skill is skipped"},
         false},
        {"twice",
         "---\ndescription: a\nname: twice\ndescription: b\n---\n",
         {"invalid YAML front matter: duplicate key `description` at line 3 column 1, so the skill "
          "is skipped"},
         false},
        {"empty",
         "---\n---\nBody\n",
         {"`description` is missing or empty, so the skill is skipped"},
         false},
        {"blank",
         "---\nname: blank\ndescription: \"  \"\n---\n",
         {"`description` is missing or empty, so the skill is skipped"},
         false},
        {"listed",
         "---\nname: [x]\ndescription: [a]\n---\n",
         {"`description` is missing or empty, so the skill is skipped"},
         false},
        {"bytes",
         "---\nname: bytes\ndescription: \xff\n---\n",
         {"cannot read SKILL.md: stream did not contain valid UTF-8, so the skill is skipped"},
         false},
        {"my skill",
         "---\ndescription: d\n---\n",
         {"`name` is missing, so the directory name is used"}},
        {"seq",
         "---\nname: [seq]\ndescription: d\nlicense: [MIT]\n---\n",
         {"`name` is not a string and is ignored", "`license` is not a string and is ignored",
          "`name` is missing, so the directory name is used"}},
        {long_name,
         "---\nname: " + long_name + "\ndescription: d\n---\n",
         {"`name` must have 1 to 64 characters"}},
        {"Upper",
         "---\nname: Upper\ndescription: d\n---\n",
         {"`name` `Upper` may only contain lowercase letters, numbers, and hyphens"}},
        {"-a--b-",
         "---\nname: -a--b-\ndescription: d\n---\n",
         {"`name` `-a--b-` must not start or end with a hyphen or contain consecutive hyphens"}},
        {"x",
         "---\nname: y\ndescription: d\n---\n",
         {"`name` `y` does not match the directory name `x`"}},
        {"quiet",
         "---\nname: \"\"\ndescription: d\n---\n",
         {"`name` must have 1 to 64 characters",
          "`name` `` does not match the directory name `quiet`"}},
        {"long",
         "---\nname: long\ndescription: " + long_description + "\n---\n",
         {"`description` is longer than 1024 characters"}},
        {"compat",
         "---\nname: compat\ndescription: d\ncompatibility: ''\n---\n",
         {"`compatibility` must have 1 to 500 characters"}},
        {"meta",
         "---\nname: meta\ndescription: d\nmetadata:\n  a: 1\n  b: [x]\n  c: true\n---\n",
         {"`metadata` values must be strings; others are ignored"}},
        {"metalist",
         "---\nname: metalist\ndescription: d\nmetadata: [a]\n---\n",
         {"`metadata` is not a mapping and is ignored"}},
        {"café-²ªʰ", "---\nname: café-²ªʰ\ndescription: d\n---\n", {}},
        {"\xe0\xa4\xbf",
         "---\nname: \xe0\xa4\xbf\ndescription: d\n---\n",
         {"`name` `\xe0\xa4\xbf` may only contain lowercase letters, numbers, and hyphens"}},
        {"42", "---\nname: 42\ndescription: d\n---\n", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        stdfs::remove_all(skills());
        write(stdfs::path(c.folder) / "SKILL.md", c.text);
        auto catalog = scan();
        std::vector<std::string> expected;
        for (const auto& message : c.messages)
            expected.push_back(warning(c.folder, message));
        EXPECT_EQ(displays(catalog), expected);
        EXPECT_EQ(catalog.skills().size(), c.kept ? 1u : 0u);
    }
}

TEST_F(CatalogTest, ReaderErrorsAndOversizedFilesSkipTheSkill) {
    skill("broken", "description: [unclosed\n");
    // Nested aliases that would grow to billions of nodes stop at the reader's node cap.
    std::string laughs = "a: &a [x, x, x, x, x, x, x, x, x, x]\n";
    for (char name = 'b'; name <= 'j'; ++name) {
        std::string ten = fmt::format("*{}", static_cast<char>(name - 1));
        for (int i = 1; i < 10; ++i)
            ten += fmt::format(", *{}", static_cast<char>(name - 1));
        laughs += fmt::format("{0}: &{0} [{1}]\n", name, ten);
    }
    skill("laughs", laughs + "description: d\n");
    write("large/SKILL.md", "---\n");
    stdfs::resize_file(skills() / "large" / "SKILL.md", 16 * 1024 * 1024 + 1);

    auto texts = displays(scan());
    ASSERT_EQ(texts.size(), 3u);
    EXPECT_TRUE(texts[0].starts_with(warning("broken", "invalid YAML front matter: ")));
    EXPECT_TRUE(texts[0].ends_with(", so the skill is skipped")) << texts[0];
    EXPECT_EQ(texts[1], warning("large",
                                "cannot read SKILL.md: the file is larger than 16 MiB, so "
                                "the skill is skipped"));
    EXPECT_TRUE(texts[2].starts_with(
        warning("laughs", "invalid YAML front matter: repetition limit exceeded")))
        << texts[2];
}

TEST_F(CatalogTest, FrontMatterWhoseAliasesFloodSkipsTheSkill) {
    auto floods = local::testing::alias_floods();
    skill("deep", floods[1] + "description: d\n");
    skill("wide", floods[0] + "description: d\n");
    auto texts = displays(scan());
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_TRUE(texts[0].starts_with(
        warning("deep", "invalid YAML front matter: repetition limit exceeded")))
        << texts[0].substr(0, 300);
    EXPECT_TRUE(texts[1].starts_with(
        warning("wide", "invalid YAML front matter: repetition limit exceeded")))
        << texts[1].substr(0, 300);
}

TEST_F(CatalogTest, ReadsTheFrontMatterKeys) {
    write("full/SKILL.md",
          "\xEF\xBB\xBF---\r\nname: full\r\ndescription:   Use it: when testing  \r\n"
          "license: MIT License\r\ncompatibility: ' needs git '\r\n"
          "allowed-tools: fs_read  fs_glob\u3000exec_js\r\n"
          "metadata:\r\n  version: 0x1F\r\n  ratio: 1.50\r\n  big: 99999999999999999999\r\n"
          "  flag: TRUE\r\n  7: seven\r\nother: ignored\r\n---  \r\n\r\nBody\r\n");
    auto catalog = scan();
    EXPECT_THAT(displays(catalog), IsEmpty());
    ASSERT_EQ(catalog.skills().size(), 1u);
    const auto& skill = catalog.skills()[0];
    EXPECT_EQ(skill.name, "full");
    EXPECT_EQ(skill.description, "Use it: when testing");
    EXPECT_EQ(skill.path, skills() / "full" / "SKILL.md");
    EXPECT_EQ(skill.directory(), skills() / "full");
    EXPECT_EQ(skill.license, "MIT License");
    EXPECT_EQ(skill.compatibility, " needs git ");
    EXPECT_THAT(skill.allowed_tools, ElementsAre("fs_read", "fs_glob", "exec_js"));
    EXPECT_EQ(skill.metadata, (std::map<std::string, std::string>{{"7", "seven"},
                                                                  {"big", "99999999999999999999"},
                                                                  {"flag", "true"},
                                                                  {"ratio", "1.50"},
                                                                  {"version", "31"}}));
}

TEST_F(CatalogTest, MetadataKeepsTheTextsOfScalarsAndDropsTheRest) {
    skill("meta",
          "name: meta\ndescription: d\nmetadata:\n  count: 42\n  list: [x]\n  on: true\n"
          "  ? [k]\n  : v\n  none: null\n");
    auto catalog = scan();
    EXPECT_THAT(
        displays(catalog),
        ElementsAre(warning("meta", "`metadata` values must be strings; others are ignored"),
                    warning("meta", "`metadata` values must be strings; others are ignored"),
                    warning("meta", "`metadata` values must be strings; others are ignored")));
    ASSERT_EQ(catalog.skills().size(), 1u);
    EXPECT_EQ(catalog.skills()[0].metadata,
              (std::map<std::string, std::string>{{"count", "42"}, {"on", "true"}}));
}

TEST_F(CatalogTest, TheWalkGoesFourLevelsDeepAndNotIntoSkillsOrSkippedFolders) {
    named("a/b/c/four");
    named("e/f/g/h/five");
    named("outer");
    named("outer/inner");
    named("node_modules/hidden");
    named(".git/hidden");
    write("SKILL.md", "---\nname: root\ndescription: d\n---\n");
    auto catalog = scan();
    EXPECT_THAT(names(catalog), ElementsAre("four", "outer"));
    EXPECT_THAT(displays(catalog), IsEmpty());
}

TEST_F(CatalogTest, LinksAreFollowedButCyclesAndFilesOutsideTheFolderAreNot) {
    named(base / "elsewhere" / "linked");
    stdfs::create_directories(skills());
    stdfs::create_directory_symlink(base / "elsewhere" / "linked", skills() / "linked");
    // Links back to folders being walked: silent.
    stdfs::create_directories(skills() / "a" / "b");
    stdfs::create_directory_symlink(skills(), skills() / "a" / "b" / "up");
    stdfs::create_directory_symlink(skills() / "a", skills() / "a" / "again");
    write(base / "outside.md", "---\nname: out\ndescription: d\n---\n");
    stdfs::create_directories(skills() / "out");
    stdfs::create_symlink(base / "outside.md", skills() / "out" / "SKILL.md");
    // A folder whose name starts with the skill folder's name is outside it.
    named("twin2");
    stdfs::create_directories(skills() / "twin");
    stdfs::create_symlink(skills() / "twin2" / "SKILL.md", skills() / "twin" / "SKILL.md");

    auto catalog = scan();
    EXPECT_THAT(names(catalog), ElementsAre("linked", "twin2"));
    EXPECT_EQ(catalog.skills()[0].path, base / "elsewhere" / "linked" / "SKILL.md");
    auto outside = "SKILL.md links outside its skill directory, so the skill is skipped";
    EXPECT_THAT(displays(catalog), ElementsAre(warning("out", outside), warning("twin", outside)));
}

// Links that lead to one folder give one skill, named after the first link walked, whatever
// the number of links.
TEST_F(CatalogTest, AFolderReachedThroughManyLinksIsOneSkill) {
    skill(base / "shared", "description: " + std::string(100'000, 'd') + "\n");
    stdfs::create_directories(skills());
    for (int i = 0; i < 50; ++i)
        stdfs::create_directory_symlink(base / "shared", skills() / fmt::format("l{:02}", i));
    auto catalog = scan();
    EXPECT_THAT(names(catalog), ElementsAre("l00"));
    EXPECT_THAT(displays(catalog),
                ElementsAre(warning("l00", "`name` is missing, so the directory name is used"),
                            warning("l00", "`description` is longer than 1024 characters")));
}

// What the skills hold together is bounded: a skill that would take them past 256 KiB is left
// out with a warning, and the scan goes on with the next; the user's own skills are taken
// before the workspace's.
TEST_F(CatalogTest, TheSkillsHoldABoundedAmountOfText) {
    auto bound = [&](const stdfs::path& folder) {
        return warning(folder,
                       "the skills would hold more than 256 KiB of text with this one, so it is "
                       "skipped");
    };
    for (int i = 0; i < 300; ++i)
        named(fmt::format("s{:03}", i), std::string(1000, 'd'));
    auto many = scan();
    ASSERT_GT(many.skills().size(), 200u);
    ASSERT_LT(many.skills().size(), 300u);
    auto kept = many.skills().size();
    EXPECT_EQ(displays(many).size(), 300 - kept);
    EXPECT_EQ(displays(many).front(), bound(fmt::format("s{:03}", kept)));
    EXPECT_EQ(many.skills().back().name, fmt::format("s{:03}", kept - 1));

    stdfs::remove_all(skills());
    named("huge", std::string(300'000, 'd'));
    named("small");
    auto huge = scan();
    EXPECT_THAT(names(huge), ElementsAre("small"));
    EXPECT_THAT(displays(huge),
                ElementsAre(warning("huge", "`description` is longer than 1024 characters"),
                            bound("huge")));

    // However much the workspace holds, the user's own skills are kept.
    stdfs::remove_all(skills());
    for (int i = 0; i < 300; ++i)
        named(fmt::format("s{:03}", i), std::string(1000, 'd'));
    named(home / ".agents" / "skills" / "mine");
    auto both = skill::Skills::discover(work).catalog();
    EXPECT_NE(both.get("mine"), nullptr);
    EXPECT_LT(both.skills().size(), 300u);
}

TEST_F(CatalogTest, TheFirstSkillOfANameWins) {
    named("a/x");
    named("b/x");
    auto home_skill = skill(home / ".agents" / "skills" / "x", "name: x\ndescription: d\n");
    named(home / ".agents" / "skills" / "mine");
    auto catalog = skill::Skills::discover(work).catalog();
    EXPECT_THAT(names(catalog), ElementsAre("mine", "x"));
    EXPECT_EQ(catalog.get("x")->path, skills() / "a" / "x" / "SKILL.md");
    EXPECT_EQ(catalog.get("y"), nullptr);
    auto shadowed =
        fmt::format("skill `x` is shadowed by `{}`", (skills() / "a" / "x" / "SKILL.md").string());
    EXPECT_THAT(displays(catalog),
                ElementsAre(warning("b/x", shadowed),
                            fmt::format("skill `{}`: {}", home_skill.string(), shadowed)));
}

// A home skill that another user may change, or a home skills folder they may change, is left
// out with one warning that names it; the workspace's skills stay.
TEST_F(CatalogTest, AHomeSkillAnotherUserMayChangeIsLeftOut) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root can give a file to another user";
    auto root = home / ".agents" / "skills";
    auto foreign = [](std::string_view what, const stdfs::path& path) {
        return fmt::format(
            "{} `{}` belongs to another user or may be changed by others, who could make korvel "
            "run their programs: make it yours alone (`chown` it to yourself and `chmod go-w` it), "
            "or set HOME to a folder of your own, so it is skipped",
            what, path.string());
    };
    struct Case {
        std::string name;
        stdfs::path given;  // to another user
        std::string warning;
    };
    const Case cases[] = {
        {"a skill file of another user", root / "theirs" / "SKILL.md",
         fmt::format("skill `{}`: {}", (root / "theirs" / "SKILL.md").string(),
                     foreign("the file", root / "theirs" / "SKILL.md"))},
        {"a skill folder of another user", root / "theirs",
         fmt::format("skill `{}`: {}", (root / "theirs" / "SKILL.md").string(),
                     foreign("the folder", root / "theirs"))},
        {"a skills folder of another user", root,
         fmt::format("skill `{}`: {}", root.string(), foreign("the folder", root))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        stdfs::remove_all(home / ".agents");
        named("mine");
        skill(root / "theirs", "name: theirs\ndescription: d\n");
        EXPECT_THAT(names(skill::Skills::discover(work).catalog()), ElementsAre("mine", "theirs"));
        ASSERT_EQ(::chown(c.given.c_str(), 65534, 65534), 0);
        auto catalog = skill::Skills::discover(work).catalog();
        EXPECT_THAT(names(catalog), ElementsAre("mine"));
        EXPECT_THAT(displays(catalog), ElementsAre(c.warning));
    }
}

TEST_F(CatalogTest, TheWalkStopsAfter2000Folders) {
    for (int i = 0; i < 1999; ++i)
        stdfs::create_directories(skills() / fmt::format("d{:04}", i));
    named("d1999");
    auto full = scan();
    EXPECT_THAT(names(full), ElementsAre("d1999"));
    EXPECT_THAT(displays(full), IsEmpty());

    named("d2000");
    stdfs::create_directories(skills() / "d0000" / "deeper");
    auto over = scan();
    EXPECT_THAT(names(over), IsEmpty());
    EXPECT_THAT(displays(over),
                ElementsAre(fmt::format("skill `{}`: stopped looking for skills after 2000 "
                                        "directories",
                                        skills().string())));
}

TEST_F(CatalogTest, RootsAreTheExistingSkillFoldersOfWorkspaceAndHome) {
    using skill::catalog::discovered_roots;
    EXPECT_THAT(discovered_roots(work, home.string()), IsEmpty());
    stdfs::create_directories(skills());
    stdfs::create_directories(home / ".agents");
    write(home / ".agents" / "skills", "a file");
    EXPECT_THAT(discovered_roots(work, home.string()), ElementsAre(skills()));
    stdfs::remove(home / ".agents" / "skills");
    stdfs::create_directories(home / ".agents" / "skills");
    auto home_root = home / ".agents" / "skills";
    EXPECT_THAT(discovered_roots(work, home.string()), ElementsAre(skills(), home_root));
    EXPECT_THAT(discovered_roots(work, std::nullopt), ElementsAre(skills()));
    // The home directory reached through a link is the workspace: one root.
    stdfs::create_directory_symlink(work, base / "alias");
    EXPECT_THAT(discovered_roots(work, (base / "alias").string()), ElementsAre(skills()));

    // An empty HOME is the current directory, and USERPROFILE is then not read.
    platform::env::set("HOME", "");
    platform::env::set("USERPROFILE", (base / "alias").string());
    EXPECT_EQ(skill::catalog::home(), "");
    auto saved = stdfs::current_path();
    stdfs::current_path(home);
    auto roots = discovered_roots(work, skill::catalog::home());
    stdfs::current_path(saved);
    EXPECT_THAT(roots, ElementsAre(skills(), home_root));
    platform::env::set("HOME", std::nullopt);
    EXPECT_EQ(skill::catalog::home(), (base / "alias").string());
}

}  // namespace
