/*
 * Checks how patch text is parsed, by comparing strings: `describe` writes an operation as one
 * line, `parsed` joins those lines or turns a failure into its message, and a table pairs patches
 * with the expected result. Error messages are therefore compared word for word. The two tests at
 * the end call the helpers for quoted names, ranges and prefixes directly, for inputs that are
 * awkward to reach through a whole patch. The parser receives nothing but the text, so no
 * workspace is needed.
 */
#include "extensions/fs/src/patch/parse.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

namespace {

using namespace fs::patch;
namespace parse = fs::patch::parse;

// An operation in one line: "update a.txt -> b.txt mode=executable | @3 [ x,-y,+z] \old".
std::string describe(const Operation& operation) {
    // An operation without hunks adds nothing, so a pure rename ends after its paths, as in
    // "update a/x.txt -> b/y.txt".
    auto hunks_of = [](const std::vector<Hunk>& hunks) {
        std::string text;
        for (const auto& hunk : hunks) {
            text += fmt::format(" | @{} [", hunk.old_start ? std::to_string(*hunk.old_start) : "?");
            for (std::size_t i = 0; i < hunk.lines.size(); ++i) {
                const auto& line = hunk.lines[i];
                // The mark is put back before the text, so a removed line `-- a` prints as "---
                // a". HeaderLinesAsRemovedLines depends on this: its `---` and `+++` lines are
                // hunk content. In HeadersOfNextFile such a pair is followed by an `@@` line and
                // starts the next file, though the counts still expect lines.
                char mark = line.kind == Line::Kind::Added     ? '+'
                            : line.kind == Line::Kind::Removed ? '-'
                                                               : ' ';
                // An empty unchanged line prints as a lone space, which is why OldRangeOnly
                // expects "[-a,+b, , c]". Commas inside a line are not escaped, so the table's
                // lines avoid them.
                text += fmt::format("{}{}{}", i ? "," : "", mark, line.text);
            }
            text += "]";
            // A `\` line belongs to the hunk line before it: after `-a` it sets the old side,
            // after `+b` the new side, and after an unchanged line both. As the first line of a
            // hunk it sets neither, as MarkerFirst shows.
            if (hunk.old_no_newline) text += " \\old";
            if (hunk.new_no_newline) text += " \\new";
        }
        return text;
    };
    auto mode_of = [](const std::optional<Mode>& mode) -> std::string {
        // Printing nothing makes rows without "mode=" assert that no mode was set. EmptyNewFile
        // does so: its `new file mode 100644` yields plain "create e.txt".
        if (!mode) return "";
        return *mode == Mode::Executable ? " mode=executable" : " mode=regular";
    };
    // The alternatives are tried in turn, and the `std::get` at the end throws if the operation is
    // none of the three, so a new kind of operation needs a branch here.
    if (const auto* create = std::get_if<Create>(&operation)) {
        return "create " + create->path + mode_of(create->mode) + hunks_of(create->hunks);
    }
    if (const auto* remove = std::get_if<Delete>(&operation)) {
        return "delete " + remove->path + mode_of(remove->mode) + hunks_of(remove->hunks);
    }
    const auto& update = std::get<Update>(operation);
    // A destination appears only when the paths differ once prefixes are gone: `i/x.txt` and
    // `w/x.txt` are both "x.txt", but `old/x.txt` and `new/x.txt` keep their directories and
    // become a move.
    return "update " + update.path + (update.destination ? " -> " + *update.destination : "") +
           mode_of(update.mode) + hunks_of(update.hunks);
}

// The operations one a line, or "error: {message}".
std::string parsed(std::string_view text) {
    auto operations = parse::parse(text);
    // A failure yields the message alone, so operations read before the faulty place do not appear
    // in the result.
    if (!operations) return "error: " + operations.error().message();
    std::string result;
    // The newline goes between operations and not after the last, so a patch of one file compares
    // with a single line.
    for (const auto& operation : *operations)
        result += (result.empty() ? "" : "\n") + describe(operation);
    return result;
}

struct Case {
    // Also the suffix of the test name, which limits it to letters and digits and makes it unique
    // within the table.
    const char* name;
    // A C string, so a patch in this table ends at its first NUL byte.
    const char* patch;
    const char* expected;
};

void PrintTo(const Case& c, std::ostream* out) {
    *out << c.name;
}

class PatchParse : public testing::TestWithParam<Case> {};

TEST_P(PatchParse, Reads) {
    // The patch is added to the failure message because the test name alone does not show the
    // input.
    EXPECT_EQ(parsed(GetParam().patch), GetParam().expected) << GetParam().patch;
}

const Case cases[] = {
    // Paths and prefixes.
    {"GitPrefixes",
     "diff --git a/src/x.txt b/src/x.txt\nindex 1..2 100644\n--- a/src/x.txt\n+++ b/src/x.txt\n"
     "@@ -1 +1 @@\n-a\n+b\n",
     "update src/x.txt | @1 [-a,+b]"},
    {"OtherGitPrefixes",
     "diff --git i/x.txt w/x.txt\n--- i/x.txt\n+++ w/x.txt\n@@ -1 +1 @@\n-a\n+b\n",
     "update x.txt | @1 [-a,+b]"},
    {"GitWithoutPrefixes",
     "diff --git a/x.txt a/x.txt\n--- a/x.txt\n+++ a/x.txt\n@@ -1 +1 @@\n-a\n+b\n",
     "update a/x.txt | @1 [-a,+b]"},
    {"GitWithoutPrefixesNotFromA",
     "diff --git src/x.txt src/x.txt\n--- src/x.txt\n+++ src/x.txt\n@@ -1 +1 @@\n-a\n+b\n",
     "update src/x.txt | @1 [-a,+b]"},
    {"PlainOtherDirectoriesMove", "--- old/x.txt\n+++ new/x.txt\n@@ -1 +1 @@\n-a\n+b\n",
     "update old/x.txt -> new/x.txt | @1 [-a,+b]"},
    {"PlainOnlyOneSideQualifies", "--- a/x.txt\n+++ c/x.txt\n@@ -1 +1 @@\n-a\n+b\n",
     "update a/x.txt -> c/x.txt | @1 [-a,+b]"},
    {"PlainDelete", "--- a/x.txt\n+++ /dev/null\n@@ -1,2 +0,0 @@\n-a\n-b\n",
     "delete x.txt | @1 [-a,-b]"},
    {"PlainCreate", "--- /dev/null\n+++ b/x.txt\n@@ -0,0 +1,2 @@\n+a\n+b\n",
     "create x.txt | @0 [+a,+b]"},
    {"BothDevNull", "--- /dev/null\n+++ /dev/null\n@@ -0,0 +1 @@\n+a\n",
     "error: the diff at line 1 of the patch has no file paths"},
    {"TimeStamps",
     "--- a/x.txt\t2024-01-02 03:04:05.000000000 +0100\n"
     "+++ b/x.txt\t2024-01-02 03:04:06.000000000 +0100\n@@ -1 +1 @@\n-a\n+b\n",
     "update x.txt | @1 [-a,+b]"},
    {"QuotedOctal",
     "diff --git \"a/\\303\\244.txt\" \"b/\\303\\244.txt\"\n--- \"a/\\303\\244.txt\"\n"
     "+++ \"b/\\303\\244.txt\"\n@@ -1 +1 @@\n-a\n+b\n",
     "update ä.txt | @1 [-a,+b]"},
    {"QuotedOctalOver255", "--- \"a/\\400.txt\"\n+++ \"a/\\400.txt\"\n@@ -1 +1 @@\n-a\n+b\n",
     "update \"a/\\400.txt\" | @1 [-a,+b]"},
    {"EmptyPath", "--- \n+++ b/x.txt\n@@ -1 +1 @@\n-a\n+b\n",
     "error: the diff at line 1 of the patch has an empty path"},

    // Extended git headers.
    {"RenameWithoutHunks",
     "diff --git a/a/x.txt b/b/y.txt\nsimilarity index 100%\nrename from a/x.txt\n"
     "rename to b/y.txt\n",
     "update a/x.txt -> b/y.txt"},
    {"RenameWithHunk",
     "diff --git a/x.txt b/y.txt\nsimilarity index 80%\nrename from x.txt\nrename to y.txt\n"
     "index 1..2 100644\n--- a/x.txt\n+++ b/y.txt\n@@ -1 +1 @@\n-a\n+b\n",
     "update x.txt -> y.txt | @1 [-a,+b]"},
    {"ModeToExecutable", "diff --git a/run.sh b/run.sh\nold mode 100644\nnew mode 100755\n",
     "update run.sh mode=executable"},
    {"ModeToLink", "diff --git a/run.sh b/run.sh\nold mode 100644\nnew mode 120000\n",
     "error: the diff of `run.sh` at line 1 of the patch has no `@@` hunks"},
    {"EmptyNewFile", "diff --git a/e.txt b/e.txt\nnew file mode 100644\nindex 0000000..e69de29\n",
     "create e.txt"},
    {"DeletedFile",
     "diff --git a/x.txt b/x.txt\ndeleted file mode 100644\nindex 1..0\n--- a/x.txt\n"
     "+++ /dev/null\n@@ -1 +0,0 @@\n-a\n",
     "delete x.txt | @1 [-a]"},
    {"CreateWithRemovedLine",
     "diff --git a/x.txt b/x.txt\nnew file mode 100644\n--- a/x.txt\n+++ b/x.txt\n"
     "@@ -1 +1 @@\n-a\n+b\n",
     "error: the diff at line 1 of the patch creates `x.txt`, so its hunks can only add lines"},
    {"Binary", "intro\ndiff --git a/p.png b/p.png\nBinary files a/p.png and b/p.png differ\n",
     "error: the diff at line 2 of the patch changes a binary file, which fs_patch does not "
     "support"},
    {"GitBinaryPatch", "diff --git a/p.png b/p.png\nindex 1..2\nGIT binary patch\nliteral 1\n",
     "error: the diff at line 1 of the patch changes a binary file, which fs_patch does not "
     "support"},
    {"Copy", "diff --git a/x b/y\nsimilarity index 100%\ncopy from x\ncopy to y\n",
     "error: the diff at line 1 of the patch copies a file, which fs_patch does not support"},

    // Hunk headers.
    {"StartsWithoutCounts", "--- a/x\n+++ b/x\n@@ -3 +4 @@\n-a\n+b\n\n", "update x | @3 [-a,+b]"},
    {"NoRanges", "--- a/x\n+++ b/x\n@@ @@\n-a\n+b\n", "update x | @? [-a,+b]"},
    {"OldRangeOnly", "--- a/x\n+++ b/x\n@@ -7 @@\n-a\n+b\n\n c\n", "update x | @7 [-a,+b, , c]"},
    {"BadRange", "--- a/x\n+++ b/x\n@@ -1x,2 +1 @@\n-a\n", "update x | @? [-a]"},
    {"FunctionContext", "--- a/x\n+++ b/x\n@@ -2,2 +2,2 @@ int main() {\n a\n-b\n+c\n",
     "update x | @2 [ a,-b,+c]"},

    // Lines that depend on the counts.
    {"EmptyLineWhileCountsOpen", "--- a/x\n+++ b/x\n@@ -1,3 +1,3 @@\n a\n\n-b\n+c\n",
     "update x | @1 [ a, ,-b,+c]"},
    {"TrailingEmptyLineDropped",
     "--- a/x\n+++ b/x\n@@ -1 +1 @@\n-a\n+b\n\n\ndiff --git a/y b/y\n--- a/y\n+++ b/y\n"
     "@@ -1 +1 @@\n-c\n+d\n\n",
     "update x | @1 [-a,+b]\nupdate y | @1 [-c,+d]"},
    {"EmptyLineEndsFileDiff", "--- a/x\n+++ b/x\n@@ -1 +1 @@\n-a\n+b\n\n@@ -5 +5 @@\n-c\n+d\n",
     "error: the hunk at line 7 of the patch has no `--- old path` and `+++ new path` headers "
     "before it"},
    {"HeaderLinesAsRemovedLines", "--- a/x\n+++ b/x\n@@ -1,2 +1,2 @@\n--- a\n+++ b\n c\n",
     "update x | @1 [--- a,+++ b, c]"},
    {"HeadersOfNextFile",
     "--- a/x\n+++ b/x\n@@ -1,2 +1,2 @@\n-a\n+b\n--- a/y\n+++ b/y\n@@ -1 +1 @@\n-c\n+d\n",
     "update x | @1 [-a,+b]\nupdate y | @1 [-c,+d]"},
    {"MissingLine", "--- a/x\n+++ b/x\n@@ -1,3 +1,3 @@\n a\nb\n c\n",
     "error: line 5 of the patch, `b`, does not start with a space, `-`, or `+`, but the hunk at "
     "line 3 expects more lines; unchanged lines start with a space, empty ones too"},
    {"EmptyHunk", "--- a/x\n+++ b/x\n@@ -1 +1 @@\n",
     "error: the hunk at line 3 of the patch is empty"},
    {"MarkerOnlyIsEmpty", "--- a/x\n+++ b/x\n@@ -1 +1 @@\n\\ No newline at end of file\n",
     "error: the hunk at line 3 of the patch is empty"},
    {"MarkersBothSides",
     "--- a/x\n+++ b/x\n@@ -1 +1 @@\n-a\n\\ No newline at end of file\n+b\n"
     "\\ No newline at end of file\n",
     "update x | @1 [-a,+b] \\old \\new"},
    {"MarkerAddedSide", "--- a/x\n+++ b/x\n@@ -1 +1 @@\n-a\n+b\n\\ No newline at end of file\n",
     "update x | @1 [-a,+b] \\new"},
    {"MarkerUnchanged", "--- a/x\n+++ b/x\n@@ -1,2 +1,2 @@\n-a\n+b\n c\n\\ No newline\n",
     "update x | @1 [-a,+b, c] \\old \\new"},
    {"MarkerFirst", "--- a/x\n+++ b/x\n@@ -1 +1 @@\n\\ No newline\n-a\n+b\n",
     "update x | @1 [-a,+b]"},

    // What surrounds a diff.
    {"MailWithSignature",
     "From 123 Mon Sep 17 00:00:00 2001\nSubject: [PATCH] fix\n\n---\n x | 2 +-\n\n"
     "diff --git a/x b/x\nindex 1..2 100644\n--- a/x\n+++ b/x\n@@ -1 +1 @@\n-a\n+b\n-- \n"
     "2.39.2\n\n",
     "update x | @1 [-a,+b]"},
    {"SignatureBeforeDiffSkipped", "-- \n--- a/x\n+++ b/x\n@@ -1 +1 @@\n-a\n+b\n",
     "update x | @1 [-a,+b]"},
    {"ListingAround",
     "Index: x\n===================================================================\n```diff\n"
     "--- a/x\n+++ b/x\n@@ -1 +1 @@\n-a\n+b\n```\n\nIndex: y\n=====\n--- a/y\n+++ b/y\n"
     "@@ -1 +1 @@\n-c\n+d\nOnly in b: z\n",
     "update x | @1 [-a,+b]\nupdate y | @1 [-c,+d]"},
    {"DiffCommandLines",
     "diff -u a/x b/x\n--- a/x\n+++ b/x\n@@ -1 +1 @@\n-a\n+b\ndiff -u a/y b/y\n--- a/y\n"
     "+++ b/y\n@@ -1 +1 @@\n-c\n+d\n",
     "update x | @1 [-a,+b]\nupdate y | @1 [-c,+d]"},
    {"StrayLineAfterDiff", "--- a/x\n+++ b/x\n@@ -1 +1 @@\n-a\n+b\nthanks!\n",
     "error: line 6 of the patch, `thanks!`, is not part of a hunk; every hunk line starts with a "
     "space, `-`, or `+`"},
    {"CrLf", "--- a/x\r\n+++ b/x\r\n@@ -1,2 +1,2 @@\r\n a\r\n-b\r\n+c\r\n\\ No newline\r\n",
     "update x | @1 [ a,-b,+c] \\new"},
    {"HunkWithoutHeaders", "some text\n@@ -1 +1 @@\n-a\n+b\n",
     "error: the hunk at line 2 of the patch has no `--- old path` and `+++ new path` headers "
     "before it"},
    {"BeginPatch", "  *** Begin Patch\n*** Update File: x\n-a\n+b\n*** End Patch\n",
     "error: fs_patch takes a unified diff, as `diff -u` or `git diff` prints it, instead of a "
     "`*** Begin Patch` document"},
    {"BeginPatchWithHunk", "*** Begin Patch\n*** Update File: x\n@@\n-a\n+b\n*** End Patch\n",
     "error: the hunk at line 3 of the patch has no `--- old path` and `+++ new path` headers "
     "before it"},
    {"Empty", "",
     "error: the patch contains no file diff; every file needs `--- old path` and `+++ new path` "
     "headers followed by `@@` hunks"},
    {"SamePathWithoutHunks", "--- a/x\n+++ b/x\n",
     "error: the diff of `x` at line 1 of the patch has no `@@` hunks"},
};

// `ValuesIn` copies the array, and each row becomes a test of its own, so one wrong row does not
// hide the others.
INSTANTIATE_TEST_SUITE_P(Cases, PatchParse, testing::ValuesIn(cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PatchParseNames, Quoted) {
    struct NameCase {
        const char* text;
        // No value means that the text does not begin with a readable quoted name.
        std::optional<std::string> name;
        // What follows the closing quote. It is compared only for rows that have a name.
        const char* rest;
    };
    // An octal escape needs three digits and must fit a byte: `\12` is too short and `\400` is
    // 256, so both reject the whole name. `\303\244` are the two UTF-8 bytes of one letter. An
    // unknown escape keeps its character, so `\q` gives "q", and so does `\8`, as 8 is no octal
    // digit. Byte 255 is not valid UTF-8 and becomes the replacement character U+FFFD.
    const NameCase names[] = {
        {"\"a b\" tail", "a b", " tail"},     {"\"\\a\\b\\f\\n\\r\\t\\v\"", "\a\b\f\n\r\t\v", ""},
        {"\"\\\\\\\"\\q\\8\"", "\\\"q8", ""}, {"\"\\303\\244\"", "ä", ""},
        {"\"\\377\"", "\xEF\xBF\xBD", ""},  // a byte that is not UTF-8
        {"\"\\400\"", std::nullopt, ""},      {"\"\\12\"", std::nullopt, ""},
        {"\"open", std::nullopt, ""},         {"\"end\\", std::nullopt, ""},
        {"plain", std::nullopt, ""},
    };
    for (const auto& c : names) {
        auto got = parse::quoted(c.text);
        // An assertion and not an expectation, because the lines below dereference both values.
        ASSERT_EQ(got.has_value(), c.name.has_value()) << c.text;
        if (!got) continue;
        EXPECT_EQ(got->first, *c.name) << c.text;
        EXPECT_EQ(got->second, c.rest) << c.text;
    }
    EXPECT_EQ(parse::unquote("\"x\\ty\""), "x\ty");
    // `unquote` decodes only when the quoted name is the entire text. With a tail, or with an
    // escape that cannot be read, the text comes back unchanged, quotes included;
    // QuotedOctalOver255 in the table shows the same for a path in a header.
    EXPECT_EQ(parse::unquote("\"x\" y"), "\"x\" y");
    EXPECT_EQ(parse::unquote("\"\\400\""), "\"\\400\"");
}

TEST(PatchParseNames, RangesAndPrefixes) {
    // Writes both numbers out, so that a default count is visible in the expected text.
    auto range = [](std::string_view text) -> std::string {
        auto got = parse::range(text);
        return got ? fmt::format("{},{}", got->start, got->count) : "none";
    };
    // A missing count means 1, as in `@@ -5 +5 @@`, whereas an explicit 0 is kept: it marks a side
    // without lines.
    EXPECT_EQ(range("5"), "5,1");
    EXPECT_EQ(range("5,0"), "5,0");
    EXPECT_EQ(range("+5,+2"), "5,2");
    // The largest 64-bit number is accepted, and one more is rejected instead of wrapping to 0.
    EXPECT_EQ(range("18446744073709551615"), "18446744073709551615,1");
    EXPECT_EQ(range("18446744073709551616"), "none");
    EXPECT_EQ(range(""), "none");
    EXPECT_EQ(range("+"), "none");
    // A comma promises a count, so an empty one is an error and not the default of 1.
    EXPECT_EQ(range("1,"), "none");
    EXPECT_EQ(range("1,2,3"), "none");
    // A plus sign before a number is accepted, but a minus sign is not.
    EXPECT_EQ(range("-1"), "none");

    EXPECT_EQ(parse::git_prefix("a/x"), "a/");
    // The prefix is one character and a slash, counted in characters and not bytes: this letter
    // takes two bytes in UTF-8. Two letters before the slash are an ordinary directory.
    EXPECT_EQ(parse::git_prefix("ä/x"), "ä/");
    EXPECT_EQ(parse::git_prefix("ab/x"), std::nullopt);
    EXPECT_EQ(parse::git_prefix("a"), std::nullopt);
}

}  // namespace
