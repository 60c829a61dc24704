#include "extensions/common/view/tree.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "extensions/common/tests/spans.hpp"

namespace {

namespace tree = extension_common::view::tree;
using core::Spans;
using extension_common::view::Row;
using tree::Node;
using namespace view_test;

Node leaf(std::string text) {
    return Node{{plain(std::move(text))}, {}};
}

TEST(ViewTreeRows, DrawConnectorsBeforeEachNodeAndItsDescendants) {
    EXPECT_TRUE(tree::rows({}).empty());
    EXPECT_EQ(tree::rows({leaf("only")}), (std::vector<Row>{{dim("└─ "), plain("only")}}));

    std::vector<Node> nodes{Node{{plain("A")}, {leaf("A1"), Node{{plain("A2")}, {leaf("A2a")}}}},
                            Node{{plain("B")}, {leaf("B1")}}};
    std::vector<Row> expected = {
        {dim("├─ "), plain("A")},     {dim("│  ├─ "), plain("A1")},
        {dim("│  └─ "), plain("A2")}, {dim("│     └─ "), plain("A2a")},
        {dim("└─ "), plain("B")},     {dim("   └─ "), plain("B1")},
    };
    EXPECT_EQ(tree::rows(nodes), expected);
}

TEST(ViewTreePush, AppendsAfterExistingRowsWithPrefix) {
    std::vector<Row> rows{{plain("head")}};
    tree::push(rows, {leaf("x")}, "> ");
    EXPECT_EQ(rows, (std::vector<Row>{{plain("head")}, {dim("> └─ "), plain("x")}}));
}

struct Group {
    std::vector<std::pair<std::string, std::size_t>> items;
    std::vector<Node> expected;
};

TEST(ViewTreeGroup, ArrangesPathsAsDirectoriesInOrderOfFirstAppearance) {
    auto named = [](std::string_view name, std::size_t index) {
        return Spans{plain(std::string(name) + "#" + std::to_string(index))};
    };
    auto l = [](std::string text) { return leaf(std::move(text)); };
    auto dir = [](std::string label, std::vector<Node> children) {
        return Node{{dim(std::move(label))}, std::move(children)};
    };
    std::vector<Group> cases = {
        {{}, {}},
        {{{"src/a.rs", 0}, {"docs/x/y.md", 1}, {"README.md", 2}, {"src/b.rs", 3}},
         {dir("src/", {l("a.rs#0"), l("b.rs#3")}), dir("docs/x/", {l("y.md#1")}),
          l("README.md#2")}},
        {{{"a/b/c/d.txt", 7}}, {dir("a/b/c/", {l("d.txt#7")})}},
        {{{"/abs", 0}, {"dir/", 1}, {"plain", 2}}, {l("/abs#0"), l("dir/#1"), l("plain#2")}},
        {{{"x", 0}, {"x/y", 1}}, {l("x#0"), dir("x/", {l("y#1")})}},
        {{{"x/y", 0}, {"x", 1}}, {dir("x/", {l("y#0")}), l("x#1")}},
        // A directory that holds two entries keeps them as children.
        {{{"a/b/1", 0}, {"a/b/2", 1}}, {dir("a/b/", {l("1#0"), l("2#1")})}},
        {{{"a/b/1", 0}, {"a/c", 1}}, {dir("a/", {dir("b/", {l("1#0")}), l("c#1")})}},
        {{{"a//b", 0}}, {dir("a/", {l("/b#0")})}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(tree::group(c.items, named), c.expected);
}

TEST(ViewTreeGroup, CallsLeafOncePerLeafDepthFirst) {
    std::vector<std::string> calls;
    tree::group({{"a/x", 0}, {"b", 1}, {"a/y", 2}}, [&](std::string_view name, std::size_t) {
        calls.emplace_back(name);
        return Spans{};
    });
    EXPECT_EQ(calls, (std::vector<std::string>{"x", "y", "b"}));
}

}  // namespace
