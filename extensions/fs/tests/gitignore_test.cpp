/*
 * Pins glob matching, ignore-rule parsing and the lookup of the user's global excludes file. The
 * first tests need no files: Rules::parse takes ignore text and a directory prefix, and decide
 * answers for one path and a directory flag. The GlobalExcludes tests change the environment and
 * write configuration files step by step, so each expectation rests on what earlier steps left
 * behind.
 */
#include "extensions/fs/src/gitignore.hpp"

#include <gtest/gtest.h>

#include "extensions/fs/tests/fixture.hpp"

namespace {

using fs::gitignore::Rules;
using fs::gitignore::wildmatch;
using Verdict = Rules::Verdict;

TEST(Wildmatch, FollowsGitsRules) {
    struct Case {
        const char* pattern;
        const char* text;
        bool pathname;
        bool matches;
    };
    for (auto [pattern, text, pathname, matches] : {
             Case{"foo", "foo", true, true},
             Case{"foo", "foobar", true, false},
             Case{"foo/*", "foo/bar", true, true},
             Case{"foo/*", "foo/bar/baz", true, false},
             Case{"foo/*", "foo/bar/baz", false, true},
             Case{"*.c", "a/b.c", true, false},
             Case{"*.c", "a/b.c", false, true},
             Case{"**/foo", "foo", true, true},
             Case{"**/foo", "a/b/foo", true, true},
             Case{"foo/**", "foo/a/b", true, true},
             Case{"foo/**", "foo", true, false},
             Case{"a/**/b", "a/b", true, true},
             Case{"a/**/b", "a/x/y/b", true, true},
             Case{"a/**b", "a/x/b", true, false},
             Case{"a/**b", "a/xb", true, true},
             Case{"?", "/", true, false},
             Case{"?", "/", false, true},
             Case{"[a-c]x", "bx", true, true},
             Case{"[!a-c]x", "bx", true, false},
             Case{"[^a]x", "bx", true, true},
             Case{"[]]", "]", true, true},
             Case{"[a-]", "-", true, true},
             Case{"[[:digit:]]", "5", true, true},
             Case{"[[:digit:][:upper:]]", "Q", true, true},
             Case{"[[:bogus:]]", "b", true, false},
             Case{"[/]", "/", true, false},
             Case{"\\*", "*", true, true},
             Case{"\\*", "a", true, false},
             Case{"*a*b", "xaybzb", true, true},
             Case{"a*", "A", true, false},
             Case{"[abc", "a", true, false},
         }) {
        EXPECT_EQ(wildmatch(pattern, text, pathname), matches)
            << pattern << " on " << text << (pathname ? " (pathname)" : "");
    }
}

TEST(Rules, ReadLikeGitignoreFiles) {
    // Order counts: `!keep.log` follows `*.log`, so the later rule wins and keep.log is Included.
    // Plain trailing spaces and the carriage return are dropped, but a backslash keeps the space
    // after `escaped`.
    auto rules = Rules::parse(
        "\xEF\xBB\xBF# comment\n"
        "\\#hash\n"
        "*.log\n"
        "!keep.log\n"
        "build/\n"
        "/root-only\n"
        "docs/*.md\n"
        "trailing   \n"
        "escaped\\ \n"
        "crlf\r\n"
        "foo**/bar\n"
        "\n",
        "");
    struct Case {
        const char* path;
        bool directory;
        std::optional<Verdict> verdict;
    };
    for (auto [path, directory, verdict] : {
             Case{"a.log", false, Verdict::Ignored},
             Case{"deep/down/a.log", false, Verdict::Ignored},
             Case{"keep.log", false, Verdict::Included},
             Case{"x/keep.log", false, Verdict::Included},
             Case{"build", true, Verdict::Ignored},
             Case{"sub/build", true, Verdict::Ignored},
             Case{"build", false, std::nullopt},
             Case{"root-only", false, Verdict::Ignored},
             Case{"sub/root-only", false, std::nullopt},
             Case{"docs/a.md", false, Verdict::Ignored},
             Case{"docs/x/a.md", false, std::nullopt},
             Case{"trailing", false, Verdict::Ignored},
             Case{"escaped ", false, Verdict::Ignored},
             Case{"#hash", false, Verdict::Ignored},
             Case{"# comment", false, std::nullopt},
             Case{"crlf", false, Verdict::Ignored},
             Case{"foox/y/bar", false, Verdict::Ignored},
             Case{"other.txt", false, std::nullopt},
         }) {
        EXPECT_EQ(rules.decide(path, directory), verdict) << path;
    }
}

TEST(Rules, ApplyBelowTheirOwnDirectory) {
    // The prefix is the anchor: `/anchored` means `sub/anchored`, and paths outside `sub/` get no
    // verdict even where a pattern would fit.
    auto rules = Rules::parse("*.tmp\n/anchored\nnested/*.o\n", "sub/");
    EXPECT_EQ(rules.decide("sub/a.tmp", false), Verdict::Ignored);
    EXPECT_EQ(rules.decide("sub/deep/a.tmp", false), Verdict::Ignored);
    EXPECT_EQ(rules.decide("sub/anchored", false), Verdict::Ignored);
    EXPECT_EQ(rules.decide("sub/deep/anchored", false), std::nullopt);
    EXPECT_EQ(rules.decide("sub/nested/x.o", false), Verdict::Ignored);
    EXPECT_EQ(rules.decide("nested/x.o", false), std::nullopt);
    EXPECT_EQ(rules.decide("other/a.tmp", false), std::nullopt);
    EXPECT_TRUE(Rules::parse("# only a comment\n\n   \n", "").empty());
}

// SetUp sets the variables used here afresh, so a test may change them without undoing it for the
// next one.
class GlobalExcludes : public fs_test::TempTree {};

TEST_F(GlobalExcludes, DefaultsToTheXdgIgnoreFile) {
    // No ignore file is written in this test: the path comes back whether or not the file exists,
    // and is empty only when both variables are unset.
    EXPECT_EQ(fs::gitignore::global_excludes_file(), base / "home/.config/git/ignore");
    platform::env::set("XDG_CONFIG_HOME", std::nullopt);
    EXPECT_EQ(fs::gitignore::global_excludes_file(), base / "home/.config/git/ignore");
    platform::env::set("XDG_CONFIG_HOME", (base / "xdg").native());
    EXPECT_EQ(fs::gitignore::global_excludes_file(), base / "xdg/git/ignore");
    platform::env::set("HOME", std::nullopt);
    platform::env::set("XDG_CONFIG_HOME", std::nullopt);
    EXPECT_EQ(fs::gitignore::global_excludes_file(), std::nullopt);
}

TEST_F(GlobalExcludes, ComesFromTheUsersGitConfiguration) {
    write(base / "home/.config/git/config", "[core]\n\texcludesFile = /from/xdg\n");
    EXPECT_EQ(fs::gitignore::global_excludes_file(), "/from/xdg");
    // Section and key names ignore case, and quotes keep the space in the value. The subsection
    // comes last, so counting it would replace the right value.
    write(base / "home/.gitconfig",
          "[user]\n  name = x\n[Core]\n  editor = vi\n  excludesfile = \"~/my ignores\" # note\n"
          "[core \"sub\"]\n  excludesfile = /not/this\n");
    EXPECT_EQ(fs::gitignore::global_excludes_file(), base / "home/my ignores")
        << "~/.gitconfig wins over the XDG file, and ~/ means HOME";
    // This file takes precedence over both files written above, which still exist.
    write(base / "elsewhere.cfg", "[core] excludesfile = /from/global ; comment\n");
    platform::env::set("GIT_CONFIG_GLOBAL", (base / "elsewhere.cfg").native());
    EXPECT_EQ(fs::gitignore::global_excludes_file(), "/from/global");
}

}  // namespace
