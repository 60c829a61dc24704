/*
 * Arranges flat lists of slash-separated paths as a nested tree and draws nested trees as rows.
 * `group` gathers paths by their first component and recurses on the remainders, asking the
 * caller's callback for the spans of each leaf. `rows` starts `push` with an empty prefix, which
 * grows by one step per level on the way down.
 */
#include "extensions/common/view/tree.hpp"

#include <algorithm>
#include <optional>

#include "extensions/common/src/style.hpp"

namespace extension_common::view::tree {

namespace {

// A leaf, or a directory with the items below it.
struct Entry {
    std::string name;
    // Meaningful for leaves; a directory holds 0 here, and its items carry their own indices.
    std::size_t index = 0;
    // Its presence alone marks a directory.
    std::optional<std::vector<std::pair<std::string, std::size_t>>> items;
};

}  // namespace

std::vector<Row> rows(const std::vector<Node>& nodes) {
    std::vector<Row> out;
    push(out, nodes, "");
    return out;
}

void push(std::vector<Row>& rows, const std::vector<Node>& nodes, std::string_view prefix) {
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        bool last = i + 1 == nodes.size();
        Row row{core::Span::text(std::string(prefix) + (last ? "└─ " : "├─ "), style::dim())};
        row.insert(row.end(), nodes[i].spans.begin(), nodes[i].spans.end());
        rows.push_back(std::move(row));
        // Three columns, as wide as a connector, so children line up; below a last node no bar is
        // needed.
        push(rows, nodes[i].children, std::string(prefix) + (last ? "   " : "│  "));
    }
}

std::vector<Node> group(const std::vector<std::pair<std::string, std::size_t>>& items,
                        const Leaf& leaf) {
    std::vector<Entry> entries;
    for (const auto& [path, index] : items) {
        auto slash = path.find('/');
        // A slash at either end does not split: "/etc" and "src/" stay whole as leaves, "src/a.rs"
        // becomes "src" and "a.rs".
        bool nested = slash != std::string::npos && slash > 0 && slash + 1 < path.size();
        if (!nested) {
            entries.push_back(Entry{path, index, std::nullopt});
            continue;
        }
        std::string name = path.substr(0, slash);
        // Leaves are passed over, so a file "a" and a directory "a" remain separate entries.
        auto entry = std::find_if(entries.begin(), entries.end(),
                                  [&](const Entry& e) { return e.items && e.name == name; });
        if (entry == entries.end()) {
            entries.push_back(Entry{name, 0, std::vector<std::pair<std::string, std::size_t>>{}});
            // The push may have moved the entries, so the old iterator cannot be reused.
            entry = entries.end() - 1;
        }
        entry->items->emplace_back(path.substr(slash + 1), index);
    }

    std::vector<Node> nodes;
    nodes.reserve(entries.size());
    for (auto& entry : entries) {
        if (!entry.items) {
            nodes.push_back(Node{leaf(entry.name, entry.index), {}});
            continue;
        }
        std::string label = entry.name + "/";
        auto children = group(*entry.items, leaf);
        // Stops at a leaf, which has no children: for "a/b/c.txt", "a/" absorbs "b/" and keeps
        // c.txt as its child.
        while (children.size() == 1 && !children.front().children.empty()) {
            label += text(children.front().spans);
            // Moved out first, because assigning to `children` destroys the node that owns them.
            auto grandchildren = std::move(children.front().children);
            children = std::move(grandchildren);
        }
        nodes.push_back(
            Node{{core::Span::text(std::move(label), style::dim())}, std::move(children)});
    }
    return nodes;
}

}  // namespace extension_common::view::tree
