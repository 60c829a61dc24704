#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "extensions/browser/src/tools/observe.hpp"
#include "extensions/browser/src/tools/paginate.hpp"
#include "extensions/browser/src/tools/tools.hpp"

namespace browser::tools {
namespace {

using namespace std::chrono_literals;

std::vector<std::string> numbered(std::size_t count, std::size_t width = 1) {
    std::vector<std::string> lines;
    for (std::size_t i = 1; i <= count; ++i) {
        auto line = std::to_string(i);
        lines.push_back(line + std::string(width > line.size() ? width - line.size() : 0, '.'));
    }
    return lines;
}

TEST(Paginate, PagesPiecesByCountAndCharacters) {
    struct Case {
        std::vector<std::string> lines;
        std::uint64_t offset, limit;
        std::string text;
        std::uint64_t next;
        bool more;
        std::size_t total;
    };
    std::vector<Case> cases = {
        {{"a", "b", "c"}, 1, 2, "a\nb", 3, true, 3},
        {{"a", "b", "c"}, 3, 2, "c", 4, false, 3},
        {{"a", "b", "c"}, 2, 5, "b\nc", 4, false, 3},
        {{}, 1, 400, "", 1, false, 0},
        {{""}, 1, 400, "", 2, false, 1},
        {{"a", "", "b"}, 1, 400, "a\n\nb", 4, false, 3},
    };
    for (const auto& c : cases) {
        auto page = paginate(c.lines, c.offset, c.limit);
        ASSERT_TRUE(page) << page.error();
        EXPECT_EQ(*page, (Excerpt{c.text, c.next, c.more, c.total})) << c.offset;
    }

    // 30 pieces of 2,000 characters: a 25th would pass 50,000 with the 24 line feeds
    std::vector<std::string> wide(30, std::string(2000, 'x'));
    auto page = paginate(wide, 1, 400);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->text.size(), 48'023u);
    EXPECT_EQ(page->next_offset, 25u);
    EXPECT_TRUE(page->more);

    // the cap counts characters, not bytes; the first piece is always taken
    std::vector<std::string> accented(30, "");
    for (auto& line : accented)
        for (int i = 0; i < 2000; ++i)
            line += "é";
    page = paginate(accented, 29, 400);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->next_offset, 31u);
    EXPECT_EQ(page->text.size(), 2 * 4000u + 1);
    auto one = paginate(std::vector<std::string>{std::string(2000, 'x')}, 1, 1);
    ASSERT_TRUE(one);
    EXPECT_EQ(one->next_offset, 2u);

    // 1,200 short lines: 1,000, then the 200 left
    auto lines = numbered(1200);
    page = paginate(lines, 1, 1000);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->next_offset, 1001u);
    EXPECT_TRUE(page->more);
    page = paginate(lines, 1001, 1000);
    ASSERT_TRUE(page);
    EXPECT_THAT(page->text, testing::StartsWith("1001\n1002\n"));
    EXPECT_THAT(page->text, testing::EndsWith("\n1200"));
    EXPECT_EQ(page->next_offset, 1201u);
    EXPECT_FALSE(page->more);
}

TEST(Paginate, RefusesZeroAndOffsetsPastTheEnd) {
    std::vector<std::string> three = {"a", "b", "c"};
    struct Case {
        std::vector<std::string> lines;
        std::uint64_t offset, limit;
        std::string error;
    };
    std::vector<Case> cases = {
        {three, 4, 2, "offset 4 is past the last line (3)"},
        {{}, 2, 2, "offset 2 is past the last line (0)"},
        {three, 0, 2, "offset and limit must be greater than zero"},
        {three, 1, 0, "offset and limit must be greater than zero"},
        {{std::string(4500, 'x')}, 4, 1, "offset 4 is past the last line (3)"},
    };
    for (const auto& c : cases) {
        auto page = paginate(c.lines, c.offset, c.limit);
        ASSERT_FALSE(page) << c.offset;
        EXPECT_EQ(page.error(), c.error);
    }
}

TEST(Split, CutsEvery2000CharactersNeverInsideOne) {
    EXPECT_THAT(split(""), testing::ElementsAre(""));
    EXPECT_THAT(split(std::string(4000, 'x')),
                testing::ElementsAre(std::string(2000, 'x'), std::string(2000, 'x')));
    auto pieces = split(std::string(4500, 'x'));
    ASSERT_EQ(pieces.size(), 3u);
    EXPECT_EQ(pieces[2].size(), 500u);

    std::string mixed = std::string(1999, 'x') + "€" + "😀";
    EXPECT_THAT(split(mixed), testing::ElementsAre(std::string(1999, 'x') + "€", "😀"));
}

TEST(Note, AppendsWithOneSpace) {
    nlohmann::json result = {{"tab", 1}};
    note(result, "A");
    note(result, "B");
    EXPECT_EQ(result.dump(), R"({"note":"A B","tab":1})");
    nlohmann::json odd = {{"note", 3}};
    note(odd, "C");
    EXPECT_EQ(odd.dump(), R"({"note":"C"})");
}

TEST(Deadline, TakesOneTo120000Milliseconds) {
    for (std::uint64_t bad : {std::uint64_t{0}, std::uint64_t{120001}, UINT64_MAX}) {
        auto refused = deadline(bad);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), "timeoutMs must be between 1 and 120000");
    }
    auto before = browser::Clock::now();
    auto soon = deadline(1);
    auto late = deadline(120000);
    ASSERT_TRUE(soon && late);
    EXPECT_GE(*soon, before + 1ms);
    EXPECT_LT(*soon, browser::Clock::now() + 1ms);
    EXPECT_GE(*late, before + 120s);
}

TEST(Schemas, AreTheSharedFragments) {
    EXPECT_EQ(tab_schema().dump(),
              R"({"description":"Tab to act on, as browser_tabs lists them; defaults to the )"
              R"(current tab.","minimum":1,"type":"integer"})");
    EXPECT_EQ(observe_schema(Observe::Diff).dump(),
              R"({"default":"diff","description":"What to return about the page afterwards: )"
              R"(the changed lines of its outline (the whole outline after a navigation), its )"
              R"(outline, a screenshot of the viewport, or nothing.","enum":["diff","snapshot",)"
              R"("screenshot","none"],"type":"string"})");
    EXPECT_EQ(observe_schema(Observe::Snapshot)["default"], "snapshot");
    EXPECT_EQ(timeout_schema(30000, "How long to wait.").dump(),
              R"({"default":30000,"description":"How long to wait.","maximum":120000,)"
              R"("minimum":1,"type":"integer"})");
}

TEST(TitlePart, IsOneLineOfAtMost80Characters) {
    EXPECT_EQ(title_part("  click\n\tthe   button "), "click the button");
    EXPECT_EQ(title_part(std::string(81, 'x')), std::string(79, 'x') + "…");
    EXPECT_EQ(title_part(std::string(80, 'x')), std::string(80, 'x'));
}

TEST(WorkspaceOf, IsTheLastWorkspaceChange) {
    core::session::Session session;
    EXPECT_EQ(workspace_of(session), std::nullopt);
    auto changed = [](std::filesystem::path directory) {
        return core::session::Event(core::session::Event::WorkspaceChanged{{std::move(directory)}});
    };
    session.events.emplace_back(core::Time{}, changed("/work/one"));
    session.events.emplace_back(core::Time{}, changed("/work/two"));
    session.events.emplace_back(core::Time{}, core::session::Event::Interrupt{});
    EXPECT_EQ(workspace_of(session), std::filesystem::path("/work/two"));
}

}  // namespace
}  // namespace browser::tools
