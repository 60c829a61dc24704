/*
 * Checks how file paths are drawn as styled spans, turned into file URLs and shown as a rename.
 * Expected values are complete span lists, so the place of a split and the style of each part are
 * both fixed.
 */
#include "extensions/common/view/path.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "extensions/common/tests/spans.hpp"

namespace {

namespace path = extension_common::view::path;
using core::Spans;
using namespace view_test;

TEST(ViewPath, SplitsDimDirectoryFromBoldName) {
    struct Case {
        std::string text;
        Spans expected;
    };
    // Trailing slashes stay with the name, so "a/b//" splits after "a/" and "/" is all name. A
    // backslash doesn't split. Control characters are dropped before styling; the escape literal
    // is broken in two because \x1bc would otherwise be read as one hex number.
    std::vector<Case> cases = {
        {"src/view/mod.rs", {dim("src/view/"), bold("mod.rs")}},
        {"mod.rs", {bold("mod.rs")}},
        {"src/", {bold("src/")}},
        {"/", {bold("/")}},
        {"a/b//", {dim("a/"), bold("b//")}},
        {"/etc/x", {dim("/etc/"), bold("x")}},
        {"a\\b", {bold("a\\b")}},
        {"sr\x1b"
         "c/a\n.rs",
         {dim("src/"), bold("a.rs")}},
        {"", {bold("")}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(path::path(c.text, std::nullopt), c.expected) << c.text;
}

TEST(ViewPath, LinksBothPartsToTheSameUrl) {
    // The shown text stays relative and unescaped while the URL comes from the second argument,
    // with the space as %20.
    auto spans = path::path("src/a b.rs", std::filesystem::path("/w/src/a b.rs"));
    EXPECT_EQ(spans,
              (Spans{core::Span::Link{with(true), "src/", "file:///w/src/a%20b.rs"},
                     core::Span::Link{with(false, true), "a b.rs", "file:///w/src/a%20b.rs"}}));
}

TEST(ViewPathUrl, PercentEncodesEveryByteButUnreservedOnes) {
    struct Case {
        std::string path;
        std::string expected;
    };
    // Slashes and colons are kept as well, backslashes become slashes, and a path without a
    // leading slash gains one. Encoding works on UTF-8 bytes, so é gives two escapes, %C3%A9.
    std::vector<Case> cases = {
        {"", "file:///"},
        {"/home/me/a b.txt", "file:///home/me/a%20b.txt"},
        {"C:\\Users\\me\\a b.txt", "file:///C:/Users/me/a%20b.txt"},
        {"rel/x-y_z.~:", "file:///rel/x-y_z.~:"},
        {"/é#?%", "file:///%C3%A9%23%3F%25"},
        {"/bad\xff", "file:///bad%EF%BF%BD"},  // not UTF-8: U+FFFD
    };
    for (const auto& c : cases)
        EXPECT_EQ(path::url(c.path), c.expected) << c.path;
}

TEST(ViewPathLinked, IsLinkOnlyWithUrl) {
    // Without a URL the result must equal a plain styled span, not a link with an empty target.
    EXPECT_EQ(path::linked("x", with(true), std::nullopt), dim("x"));
    EXPECT_EQ(path::linked("x", with(true), "file:///x"),
              core::Span(core::Span::Link{with(true), "x", "file:///x"}));
}

TEST(ViewPathChange, FramesDifferingMiddleWithSharedDirectories) {
    struct Case {
        std::string old_text;
        std::string new_text;
        Spans expected;
    };
    // Sharing goes by whole components, and braces appear when a leading or trailing part is
    // shared. The last component never joins the shared front: "a/b" to "a/b/c" shares "a/" and
    // frames b → b/c, and identical paths still show their name twice. Control characters go
    // before comparing, so "d\x01/" matches "d/".
    std::vector<Case> cases = {
        {"src/a.rs",
         "src/b.rs",
         {dim("src/"), dim("{"), bold("a.rs"), plain(" → "), bold("b.rs"), dim("}")}},
        {"a/x/f.txt",
         "b/x/f.txt",
         {dim("{"), bold("a"), plain(" → "), bold("b"), dim("}"), dim("/x/f.txt")}},
        {"a.txt", "b.txt", {bold("a.txt"), plain(" → "), bold("b.txt")}},
        {"src/a.rs",
         "src/a.rs",
         {dim("src/"), dim("{"), bold("a.rs"), plain(" → "), bold("a.rs"), dim("}")}},
        {"same", "same", {bold("same"), plain(" → "), bold("same")}},
        {"a/b", "a/b/c", {dim("a/"), dim("{"), bold("b"), plain(" → "), bold("b/c"), dim("}")}},
        {"x/old/y/f",
         "x/new/y/f",
         {dim("x/"), dim("{"), bold("old"), plain(" → "), bold("new"), dim("}"), dim("/y/f")}},
        {"", "a", {bold(""), plain(" → "), bold("a")}},
        {"d\x01/a", "d/b", {dim("d/"), dim("{"), bold("a"), plain(" → "), bold("b"), dim("}")}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(path::change(c.old_text, c.new_text), c.expected)
            << c.old_text << " " << c.new_text;
    }
}

}  // namespace
