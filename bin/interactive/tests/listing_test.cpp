/*
 * Checks the text and styles of the tool listing, the view of the system prompt and the resolving
 * of a typed directory. The listing and prompt tests build their data in memory, call the view
 * functions and compare spans, or the joined text where styles do not matter. The directory test
 * looks at the real file system, so it builds a temporary tree and passes the home and current
 * directories in as arguments. Where a test has a table of cases, a new rule is one more row.
 */
#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "bin/interactive/worker/directory.hpp"
#include "bin/interactive/worker/listing.hpp"
#include "bin/interactive/worker/system.hpp"
#include "extensions/common/view.hpp"
#include "stores/local/tests/support.hpp"

namespace korvel::interactive::worker {
namespace {

using core::Color;
using core::Span;
using core::session::Event;
using listing::Listed;

std::string text_of(const core::Spans& spans) {
    return extension_common::view::text(spans);
}

std::string repeat(std::string_view text, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i)
        out += text;
    return out;
}

TEST(Listing, GroupsByFirstAppearanceWithAnEmptyRowBetween) {
    // `fs_write` comes after `github_search` here but is shown under the first header: a group
    // stands where its first tool appeared and keeps its tools in input order. One name column
    // serves all groups. The longest name has 13 characters, so `fs_read` gets 6 spaces of padding
    // and then the 2 that separate the columns.
    std::vector<Listed> tools{
        {"fs_read", "Reads a file", "extension:fs", true},
        {"github_search", "Searches code", "mcp:github", false},
        {"fs_write", "Writes a file", "extension:fs", false},
        {"loose", "Belongs nowhere", std::nullopt, true},
    };
    EXPECT_EQ(text_of(listing::view(tools)),
              "extension:fs · 1/2 on\n"
              "  ✓ fs_read        Reads a file\n"
              "  ✗ fs_write       Writes a file\n"
              "\n"
              "mcp:github · 0/1 on\n"
              "  ✗ github_search  Searches code\n"
              "\n"
              "other · 1/1 on\n"
              "  ✓ loose          Belongs nowhere");
}

TEST(Listing, StylesOfEnabledAndDisabledTools) {
    // The count is dim while no tool of the group is on and plain as soon as one is, 0/3 here
    // against 1/2 below. An empty description still gives a span, so a row has six spans either
    // way.
    std::vector<Listed> off{{"a", "", "g", false}, {"b", "", "g", false}, {"c", "", "g", false}};
    auto view = listing::view(off);
    EXPECT_EQ(view[0], Span::text("g", {.bold = true}));
    EXPECT_EQ(view[1], Span::text(" · ", {.dim = true}));
    EXPECT_EQ(view[2], Span::text("0/3 on", {.dim = true}));
    EXPECT_EQ(listing::row(off[0], 1),
              (core::Spans{Span::text("  "), Span::text("✗", {.color = Color::Red}),
                           Span::text(" "), Span::text("a", {.dim = true}), Span::text("  "),
                           Span::text("", {.dim = true})}));

    std::vector<Listed> on{{"a", "", "g", true}, {"b", "", "g", false}};
    view = listing::view(on);
    EXPECT_EQ(view[2], Span::text("1/2 on"));
    // The padding belongs to the name's own span: at width 3, "a" becomes "a  ", and the two-space
    // separator follows as a span of its own.
    EXPECT_EQ(listing::row(on[0], 3),
              (core::Spans{Span::text("  "), Span::text("✓", {.color = Color::Green}),
                           Span::text(" "), Span::text("a  ", {.bold = true}), Span::text("  "),
                           Span::text("", {.dim = true})}));
}

TEST(Listing, NamesArePaddedByCharactersUpTo28) {
    // The long name is shown whole, yet it does not widen the column past 28. The second name has
    // 2 characters and so gets 26 spaces.
    auto long_name = repeat("x", 40);
    std::vector<Listed> tools{{long_name, "d", "g", true}, {"工具", "d", "g", true}};
    auto view = listing::view(tools);
    EXPECT_EQ(text_of(view),
              "g · 2/2 on\n  ✓ " + long_name + "  d\n  ✓ 工具" + repeat(" ", 26) + "  d");
    // Widths in characters, whatever the bytes or columns.
    EXPECT_EQ(text_of(listing::row({"é", "", std::nullopt, true}, 3)), "  ✓ é    ");
}

TEST(Listing, DescriptionsShowTheirFirstLineShortened) {
    struct Case {
        std::string description;
        std::string shown;
    };
    // The limit is 60 characters including the ellipsis: 60 letters stay as they are, while 61
    // become 59 and "…". Counting is by character, so the two-byte "é" is cut at the same place
    // and never in the middle.
    const std::vector<Case> cases{
        {"Reads a file.\r\n\nWith many   details.", "Reads a file."},
        {"  spaced\tout  words ", "spaced out words"},
        {repeat("a", 60), repeat("a", 60)},
        {repeat("a", 61), repeat("a", 59) + "…"},
        {repeat("é", 70) + "\nrest", repeat("é", 59) + "…"},
    };
    for (const auto& [description, shown] : cases) {
        auto row = listing::row({"t", description, std::nullopt, true}, 1);
        EXPECT_EQ(row.back(), Span::text(shown, {.dim = true})) << description;
    }
}

// Builds one prompt event for each entry, oldest first; a null entry gives a prompt that carries
// no system text. The vector is taken by value because its strings are moved into the events.
core::session::Session with_prompts(std::vector<std::optional<std::string>> systems) {
    core::session::Session session;
    for (auto& system : systems)
        session.events.emplace_back(core::Time{},
                                    Event::Prompt{.system = std::move(system), .text = "hi"});
    return session;
}

TEST(SystemView, ShowsThePromptTheNextTurnSends) {
    const auto empty = core::Spans{Span::text("The system prompt is empty.", {.dim = true})};
    struct Case {
        std::string name;
        core::session::Session session;
        std::optional<std::string> text;
        core::Spans view;
    };
    // The configured text comes first and the session's prompt after a rule. Whitespace alone
    // counts as empty on both sides, and trailing newlines are dropped. In the last case the null
    // prompt is passed over and "newer" replaces "old" instead of being added to it.
    const std::vector<Case> cases{
        {"nothing", {}, std::nullopt, empty},
        {"blank", with_prompts({" \n"}), "  ", empty},
        {"the given text", {}, "Be brief.\n\n", {Span::text("Be brief.")}},
        {"the newest prompt that carries one",
         with_prompts({"old", "newer", std::nullopt}),
         "Base",
         {Span::text("Base\n\n---\n\nnewer")}},
    };
    for (const auto& [name, session, text, view] : cases)
        EXPECT_EQ(system::view(session, text), view) << name;
}

TEST(Directory, ResolvesAgainstHomeAndCurrentDirectory) {
    local::testing::TempDir root;
    auto home = root / "home";
    auto here = root / "here";
    std::filesystem::create_directories(home / "projects");
    std::filesystem::create_directories(here / "sub");
    local::testing::write_file(here / "file.txt", "x");
    struct Case {
        std::string text;
        std::optional<std::filesystem::path> home;
        // A path stands for success and a string for the expected error. Literal messages have to
        // be wrapped in `std::string`, since a bare literal converts to both alternatives and
        // would not compile.
        std::variant<std::filesystem::path, std::string> result;
    };
    const std::vector<Case> cases{
        {"~", home, home},
        {"", home, home},
        {"  ~  ", home, home},
        {"~/projects", home, home / "projects"},
        {"sub", home, here / "sub"},
        {"sub/..", home, here / "sub/.."},    // as typed
        {home.string(), std::nullopt, home},  // absolute, whatever the current directory
        {"file.txt", home, fmt::format("`{}` is not a directory", (here / "file.txt").string())},
        {"~\\projects", home,
         fmt::format("`{}` is not a directory", (here / "~\\projects").string())},
        {"~/missing", home, fmt::format("`{}` is not a directory", (home / "missing").string())},
        {"~", std::nullopt, std::string("the home directory is unknown")},
        {"~/projects", std::nullopt, std::string("the home directory is unknown")},
        // the system would see "sub" and go there
        {std::string("sub\0/x", 6), home,
         std::string("directory `sub\\u{0}/x` contains a NUL byte")},
    };
    for (const auto& [text, known, result] : cases) {
        SCOPED_TRACE(text);
        auto resolved = directory::resolve(text, here, known);
        if (const auto* path = std::get_if<std::filesystem::path>(&result)) {
            // Asserted, not merely expected, because the next line dereferences the result.
            ASSERT_TRUE(resolved) << resolved.error().render();
            EXPECT_EQ(*resolved, *path);
        } else {
            ASSERT_FALSE(resolved);
            EXPECT_EQ(resolved.error().render(), std::get<std::string>(result));
        }
    }
}

}  // namespace
}  // namespace korvel::interactive::worker
