#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/span.hpp"
#include "extensions/common/view.hpp"

// Nested nodes drawn as rows with box-drawing connectors.
namespace extension_common::view::tree {

struct Node {
    core::Spans spans;  // the node's own row, after its connector
    std::vector<Node> children;

    friend bool operator==(const Node&, const Node&) = default;
};

// One row per node, each node before its descendants.
std::vector<Row> rows(const std::vector<Node>& nodes);

// Appends the rows of the nodes and their descendants, each connector after `prefix`.
void push(std::vector<Row>& rows, const std::vector<Node>& nodes, std::string_view prefix);

// Called for each leaf with its name and the index its item came with.
using Leaf = std::function<core::Spans(std::string_view name, std::size_t index)>;

// The paths arranged as a tree of directories, in the order in which names first appear; a
// chain of single directories is joined into one label ("a/b/c/").
std::vector<Node> group(const std::vector<std::pair<std::string, std::size_t>>& items,
                        const Leaf& leaf);

}  // namespace extension_common::view::tree
