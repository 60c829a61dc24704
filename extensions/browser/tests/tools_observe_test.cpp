#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "extensions/browser/src/tools/observe.hpp"

namespace browser::tools {
namespace {

std::string text_of(const Contents& contents) {
    EXPECT_EQ(contents.size(), 1u);
    if (contents.empty()) return {};
    return std::get<core::session::Content::Text>(contents[0].kind).text;
}

TEST(Sight, FollowsTheChoiceTheDialogAndTheNavigation) {
    struct Case {
        Observe observe;
        bool dialog, before;
        nlohmann::json result;
        Sight sight;
    };
    nlohmann::json none = nlohmann::json::object();
    nlohmann::json navigated = {{"navigated", true}};
    std::vector<Case> cases = {
        {Observe::None, true, true, none, Sight::Nothing},
        {Observe::None, false, false, navigated, Sight::Nothing},
        {Observe::Diff, true, true, none, Sight::Blocked},
        {Observe::Screenshot, true, false, none, Sight::Blocked},
        {Observe::Screenshot, false, true, none, Sight::Screenshot},
        {Observe::Snapshot, false, true, none, Sight::Outline},
        {Observe::Diff, false, true, none, Sight::Changes},
        {Observe::Diff, false, false, none, Sight::Outline},
        {Observe::Diff, false, true, navigated, Sight::Outline},
        {Observe::Diff, false, true, {{"navigated", false}}, Sight::Changes},
        {Observe::Diff, false, true, {{"navigated", "true"}}, Sight::Changes},
        {Observe::Diff, false, true, {{"navigated", 1}}, Sight::Changes},
    };
    for (const auto& c : cases)
        EXPECT_EQ(sight(c.observe, c.dialog, c.before, c.result), c.sight)
            << name(c.observe) << " " << c.dialog << c.before << " " << c.result.dump();
}

TEST(WholeOutline, GivesTheFirst400PiecesAndSaysWhereTheRestIs) {
    nlohmann::json result = {{"tab", 1}};
    std::vector<std::string> lines = {"- heading \"Title\" [e1]", "- link \"Next\" [e2]"};
    EXPECT_EQ(text_of(whole_outline(lines, result)),
              "- heading \"Title\" [e1]\n- link \"Next\" [e2]");
    EXPECT_EQ(result.dump(), R"({"outline":"snapshot","tab":1})");

    std::vector<std::string> many(450, "- text: x");
    many[0] = std::string(4500, 'y');  // three pieces
    result = nlohmann::json::object();
    auto text = text_of(whole_outline(many, result));
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 399);
    EXPECT_EQ(result["note"],
              "The outline has 452 lines; continue with browser_snapshot and offset 401.");

    result = nlohmann::json::object();
    EXPECT_EQ(text_of(whole_outline({}, result)), "");
    EXPECT_EQ(result.dump(), R"({"outline":"snapshot"})");
}

TEST(ChangedOutline, MarksChangedLinesAndSeparatesHunks) {
    std::vector<std::string> before;
    for (int i = 1; i <= 20; ++i)
        before.push_back("- item " + std::to_string(i));
    nlohmann::json result = nlohmann::json::object();
    EXPECT_TRUE(changed_outline(before, before, result).empty());
    EXPECT_EQ(result.dump(), R"({"outline":"unchanged"})");

    auto now = before;
    now[1] = "- item two";
    now.erase(now.begin() + 17);
    result = nlohmann::json::object();
    EXPECT_EQ(text_of(changed_outline(before, now, result)),
              "  - item 1\n- - item 2\n+ - item two\n  - item 3\n  - item 4\n  - item 5\n"
              "…\n  - item 15\n  - item 16\n  - item 17\n- - item 18\n  - item 19\n  - item 20");
    EXPECT_EQ(result.dump(), R"({"outline":"diff"})");

    std::vector<std::string> grown = before;
    for (int i = 0; i < 500; ++i)
        grown.push_back("- added " + std::to_string(i));
    result = {{"note", "Navigated."}};
    auto text = text_of(changed_outline(before, grown, result));
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 399);
    EXPECT_EQ(result["note"],
              "Navigated. The diff is cut; take a browser_snapshot to see the whole outline.");
}

}  // namespace
}  // namespace browser::tools
