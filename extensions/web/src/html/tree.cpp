#include "extensions/web/src/html/tree.hpp"

#include "extensions/web/src/html/nesting.hpp"

namespace web::html {

namespace {

// Errors are not recorded: their recording grows with the square of the nesting depth.
GumboOptions options() {
    GumboOptions options = kGumboDefaultOptions;
    options.max_errors = 0;
    return options;
}

const GumboOptions parse_options = options();

}  // namespace

void Tree::Destroy::operator()(GumboOutput* output) const {
    gumbo_destroy_output(&parse_options, output);
}

Tree Tree::parse(std::string text) {
    Tree tree;
    tree.text_ = std::make_unique<std::string>(cap_nesting(std::move(text)));
    tree.output_.reset(
        gumbo_parse_with_options(&parse_options, tree.text_->data(), tree.text_->size()));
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

}  // namespace web::html
