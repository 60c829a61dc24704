#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <gumbo.h>

#include "core/result.hpp"
#include "extensions/web/src/html/stop.hpp"

// A parsed HTML document: gumbo's tree over the page's text, with the nesting capped first.
namespace web::html {

// What a parsed page may take: a fixed part and so much for each byte of its text, in memory
// and in pieces (the blocks that the parser holds: nodes, attributes, texts, lists). A page
// whose tree grows with its text stays within both: the parser makes at most about 2 pieces
// and 150 bytes for a byte of any such page (tables whose end tags are left out, runs of empty
// paragraphs, elements with many attributes, re-opened formatting elements that repeat).
// Formatting elements left open are re-opened in every later block, but a few at most: the
// rest are closed in the text first (see `cap_nesting`).
inline constexpr std::size_t tree_memory_base = std::size_t{16} << 20;
inline constexpr std::size_t tree_memory_per_byte = 192;
inline constexpr std::size_t tree_pieces_base = std::size_t{1} << 16;
inline constexpr std::size_t tree_pieces_per_byte = 4;

// The failure when the machine (or this process's share of it) has no memory for the page.
inline constexpr std::string_view memory_message = "not enough memory to read the page";

// How deep a parsed page's elements nest: the text's cap, and room for the elements that the
// parser adds itself (html, body, table sections, list items it leaves open).
inline constexpr std::size_t max_tree_depth = 576;

class Tree {
  public:
    // The page's tree, no deeper than `max_tree_depth` elements: the content of an element at that
    // depth that holds further elements becomes its one text. Fails once the tree would take
    // more than `memory` bytes (by default the budget above) or its pieces, or when `stop` says
    // so.
    static core::Result<Tree> parse(std::string text, const Stop& stop = {},
                                    std::optional<std::size_t> memory = std::nullopt);

    Tree(Tree&&) noexcept;
    Tree& operator=(Tree&&) noexcept;
    ~Tree();

    const GumboNode& document() const { return *output_->document; }
    // The html element.
    const GumboNode& root() const { return *output_->root; }
    // Whether content nested deeper than `max_tree_depth` elements was made plain text.
    bool flattened() const { return flattened_; }

    struct Memory;

  private:
    Tree() = default;

    // Gumbo's nodes point into the text, so it lives as long as they do.
    std::unique_ptr<std::string> text_;
    // All that gumbo allocated, freed at once.
    std::unique_ptr<Memory> memory_;
    GumboOutput* output_ = nullptr;
    bool flattened_ = false;
};

// The element's local name in lower case (SVG's in its own camel case); custom elements take
// it from the source.
std::string name(const GumboNode& element);

// Whether the node is an element or a template (gumbo keeps them apart).
bool is_element(const GumboNode& node);

// The value of an attribute, or none.
const char* attribute(const GumboNode& element, const char* name);

// The children of a document, element or template.
const GumboVector& children(const GumboNode& node);

// 1 to 6 for the tags of the headings h1 to h6, 0 for any other tag.
int heading_level(GumboTag tag);

// The `i`th node of a gumbo vector of nodes.
const GumboNode& child(const GumboVector& all, unsigned i);

// Elements whose content is no text of the page (scripts, styles, embedded documents, …).
bool hidden(GumboTag tag);

}  // namespace web::html
