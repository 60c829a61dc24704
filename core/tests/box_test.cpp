#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/box.hpp"

namespace {

struct Node {
    std::string name;
    std::vector<core::Box<Node>> children;
};

TEST(Box, CopiesAreDeepAndIndependent) {
    Node root{"root", {}};
    root.children.emplace_back(Node{"child", {}});
    root.children[0]->children.emplace_back(Node{"grandchild", {}});

    Node copy = root;
    copy.children[0]->children[0]->name = "changed";
    EXPECT_EQ(root.children[0]->children[0]->name, "grandchild");

    core::Box<Node> a(Node{"a", {}});
    core::Box<Node> b(Node{"b", {}});
    a = b;
    b->name = "b2";
    EXPECT_EQ(a->name, "b");
    core::Box<Node> moved = std::move(a);
    EXPECT_EQ(moved->name, "b");
    a = moved;  // a moved-from box can be assigned again
    EXPECT_EQ(a->name, "b");
}

}  // namespace
