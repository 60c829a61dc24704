#include "extensions/web/src/html/tree.hpp"

#include <csetjmp>
#include <cstring>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "extensions/web/src/encoding/decode.hpp"
#include "extensions/web/src/html/nesting.hpp"
#include "extensions/web/src/html/tree_memory.hpp"

namespace web::html {

namespace {

void* allocate(void* memory, std::size_t size) {
    return static_cast<Tree::Memory*>(memory)->allocate(size);
}

void release(void* memory, void* pointer) {
    static_cast<Tree::Memory*>(memory)->release(pointer);
}

// Gumbo can neither be interrupted nor told that an allocation failed: past the budget, or once
// the stop says so, the allocator jumps back here and the parse is dropped. Gumbo keeps no state
// outside its parser, and every block it had is in `memory`.
GumboOutput* guarded_parse(Tree::Memory& memory, const GumboOptions& options,
                           const std::string& text) {
    std::jmp_buf escape;
    memory.escape = &escape;
    if (setjmp(escape) != 0) {
        memory.escape = nullptr;
        return nullptr;
    }
    GumboOutput* output = gumbo_parse_with_options(&options, text.data(), text.size());
    memory.escape = nullptr;
    return output;
}

bool is_text(const GumboNode& node) {
    return node.type == GUMBO_NODE_TEXT || node.type == GUMBO_NODE_WHITESPACE ||
           node.type == GUMBO_NODE_CDATA;
}

// Inline elements, whose text runs on; any other element's text is set apart by a line break.
bool inline_element(GumboTag tag) {
    switch (tag) {
        case GUMBO_TAG_A:
        case GUMBO_TAG_ABBR:
        case GUMBO_TAG_B:
        case GUMBO_TAG_BIG:
        case GUMBO_TAG_CITE:
        case GUMBO_TAG_CODE:
        case GUMBO_TAG_EM:
        case GUMBO_TAG_FONT:
        case GUMBO_TAG_I:
        case GUMBO_TAG_KBD:
        case GUMBO_TAG_MARK:
        case GUMBO_TAG_NOBR:
        case GUMBO_TAG_Q:
        case GUMBO_TAG_S:
        case GUMBO_TAG_SAMP:
        case GUMBO_TAG_SMALL:
        case GUMBO_TAG_SPAN:
        case GUMBO_TAG_STRIKE:
        case GUMBO_TAG_STRONG:
        case GUMBO_TAG_SUB:
        case GUMBO_TAG_SUP:
        case GUMBO_TAG_TT:
        case GUMBO_TAG_U:
        case GUMBO_TAG_VAR:
            return true;
        default:
            return false;
    }
}

// The text of everything below the element, without recursion.
std::string flat_text(const GumboNode& element) {
    std::string out;
    std::vector<std::pair<const GumboNode*, unsigned>> stack{{&element, 0}};
    while (!stack.empty()) {
        auto& [node, next] = stack.back();
        const GumboVector& all = node->v.element.children;
        if (next >= all.length) {
            if (!inline_element(node->v.element.tag) && !out.empty() && out.back() != '\n')
                out += '\n';
            stack.pop_back();
            continue;
        }
        const GumboNode& one = child(all, next++);
        if (is_text(one)) {
            out += one.v.text.text;
        } else if (is_element(one) && !hidden(one.v.element.tag)) {
            if (!inline_element(one.v.element.tag) && !out.empty() && out.back() != '\n')
                out += '\n';
            stack.push_back({&one, 0});
        }
    }
    return out;
}

// A copy of the text in `memory`, its bytes that are not UTF-8 made U+FFFD.
const char* valid_copy(Tree::Memory& memory, const char* text) {
    auto fixed = encoding::decode(encoding::utf8(), text).text;
    auto* copy = static_cast<char*>(memory.allocate(fixed.size() + 1));
    std::memcpy(copy, fixed.c_str(), fixed.size() + 1);
    return copy;
}

// Gumbo reads a numeric character reference past the range of an int (`&#xCCCCCCCC`) as a
// negative code point and writes it as one stray byte, where the standard has U+FFFD: the texts
// and attribute values of the tree are made UTF-8 again, so that what is made of them is too.
void make_utf8(Tree::Memory& memory, GumboNode* document) {
    std::vector<GumboNode*> stack{document};
    while (!stack.empty()) {
        GumboNode* node = stack.back();
        stack.pop_back();
        if (is_text(*node) || node->type == GUMBO_NODE_COMMENT) {
            if (!encoding::valid_utf8(node->v.text.text))
                node->v.text.text = valid_copy(memory, node->v.text.text);
            continue;
        }
        if (node->type != GUMBO_NODE_DOCUMENT && !is_element(*node)) continue;
        if (node->type != GUMBO_NODE_DOCUMENT) {
            GumboVector& attributes = node->v.element.attributes;
            for (unsigned i = 0; i < attributes.length; ++i) {
                auto* attribute = static_cast<GumboAttribute*>(attributes.data[i]);
                if (!encoding::valid_utf8(attribute->value))
                    attribute->value = valid_copy(memory, attribute->value);
            }
        }
        GumboVector& all = node->type == GUMBO_NODE_DOCUMENT ? node->v.document.children
                                                             : node->v.element.children;
        for (unsigned i = 0; i < all.length; ++i)
            stack.push_back(static_cast<GumboNode*>(all.data[i]));
    }
}

}  // namespace

Tree::Tree(Tree&&) noexcept = default;
Tree& Tree::operator=(Tree&&) noexcept = default;
Tree::~Tree() = default;

core::Result<Tree> Tree::parse(std::string text, const Stop& stop,
                               std::optional<std::size_t> memory) {
    Tree tree;
    tree.text_ = std::make_unique<std::string>(cap_nesting(std::move(text)));
    tree.memory_ = std::make_unique<Memory>();
    Memory& held = *tree.memory_;
    held.budget = memory.value_or(tree_memory_base + tree_memory_per_byte * tree.text_->size());
    held.most_pieces = tree_pieces_base + tree_pieces_per_byte * tree.text_->size();
    held.stop = &stop;
    GumboOptions options = kGumboDefaultOptions;
    options.allocator = allocate;
    options.deallocator = release;
    options.userdata = &held;
    // Errors are not recorded: their recording grows with the square of the nesting depth.
    options.max_errors = 0;
    tree.output_ = guarded_parse(held, options, *tree.text_);
    held.stop = nullptr;
    if (!tree.output_) {
        if (held.why == Memory::Why::Stopped) return core::fail(stop.reason());
        if (held.why == Memory::Why::Refused) return core::fail(std::string(memory_message));
        return core::fail(fmt::format(
            "the page is too complex to read: its {} bytes of HTML build a document of more than "
            "{} MiB or {} pieces, the most allowed for a page of its size; save it with `saveTo` "
            "instead",
            tree.text_->size(), held.budget >> 20, held.most_pieces));
    }

    // Gumbo nests elements that a page leaves open as deep as they come (formatting elements
    // closed around blocks keep those blocks open); the tree is cut at the same depth as the text.
    std::vector<std::pair<GumboNode*, std::size_t>> stack{{tree.output_->document, 0}};
    while (!stack.empty()) {
        auto [node, depth] = stack.back();
        stack.pop_back();
        GumboVector& all = node->type == GUMBO_NODE_DOCUMENT ? node->v.document.children
                                                             : node->v.element.children;
        bool deeper = false;
        for (unsigned i = 0; i < all.length; ++i)
            deeper = deeper || is_element(*static_cast<GumboNode*>(all.data[i]));
        if (!deeper) continue;
        if (depth < max_tree_depth) {
            for (unsigned i = 0; i < all.length; ++i) {
                auto* one = static_cast<GumboNode*>(all.data[i]);
                if (is_element(*one)) stack.push_back({one, depth + 1});
            }
            continue;
        }
        std::string flat = flat_text(*node);
        auto* text_node = static_cast<GumboNode*>(held.allocate(sizeof(GumboNode)));
        std::memset(text_node, 0, sizeof(GumboNode));
        auto* copy = static_cast<char*>(held.allocate(flat.size() + 1));
        std::memcpy(copy, flat.c_str(), flat.size() + 1);
        text_node->type = GUMBO_NODE_TEXT;
        text_node->parent = node;
        text_node->index_within_parent = 0;
        text_node->v.text.text = copy;
        text_node->v.text.original_text = {copy, 0};
        // The element's former children stay in `memory` until the tree goes.
        all.data[0] = text_node;
        all.length = 1;
        tree.flattened_ = true;
    }
    make_utf8(held, tree.output_->document);
    return tree;
}
int heading_level(GumboTag tag) {
    switch (tag) {
        case GUMBO_TAG_H1:
            return 1;
        case GUMBO_TAG_H2:
            return 2;
        case GUMBO_TAG_H3:
            return 3;
        case GUMBO_TAG_H4:
            return 4;
        case GUMBO_TAG_H5:
            return 5;
        case GUMBO_TAG_H6:
            return 6;
        default:
            return 0;
    }
}

bool is_element(const GumboNode& node) {
    return node.type == GUMBO_NODE_ELEMENT || node.type == GUMBO_NODE_TEMPLATE;
}

std::string name(const GumboNode& element) {
    const GumboElement& e = element.v.element;
    if (e.tag != GUMBO_TAG_UNKNOWN) {
        if (e.tag_namespace == GUMBO_NAMESPACE_SVG && e.original_tag.length > 0) {
            GumboStringPiece piece = e.original_tag;
            gumbo_tag_from_original_text(&piece);
            if (const char* svg = gumbo_normalize_svg_tagname(&piece)) return svg;
        }
        return gumbo_normalized_tagname(e.tag);
    }
    GumboStringPiece piece = e.original_tag;
    gumbo_tag_from_original_text(&piece);
    std::string out(piece.data, piece.length);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (e.tag_namespace == GUMBO_NAMESPACE_SVG) {
        if (const char* svg = gumbo_normalize_svg_tagname(&piece)) return svg;
    }
    return out;
}

const char* attribute(const GumboNode& element, const char* name) {
    const GumboAttribute* found = gumbo_get_attribute(&element.v.element.attributes, name);
    return found ? found->value : nullptr;
}

const GumboVector& children(const GumboNode& node) {
    return node.type == GUMBO_NODE_DOCUMENT ? node.v.document.children : node.v.element.children;
}

const GumboNode& child(const GumboVector& all, unsigned i) {
    return *static_cast<const GumboNode*>(all.data[i]);
}

bool hidden(GumboTag tag) {
    switch (tag) {
        case GUMBO_TAG_HEAD:
        case GUMBO_TAG_SCRIPT:
        case GUMBO_TAG_STYLE:
        case GUMBO_TAG_NOSCRIPT:
        case GUMBO_TAG_TEMPLATE:
        case GUMBO_TAG_SVG:
        case GUMBO_TAG_CANVAS:
        case GUMBO_TAG_IFRAME:
        case GUMBO_TAG_OBJECT:
        case GUMBO_TAG_EMBED:
            return true;
        default:
            return false;
    }
}

}  // namespace web::html
