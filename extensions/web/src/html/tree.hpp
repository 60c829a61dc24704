#pragma once

#include <memory>
#include <string>
#include <string_view>

#include <gumbo.h>

// A parsed HTML document: gumbo's tree over the page's text, with the nesting capped first.
namespace web::html {

class Tree {
  public:
    static Tree parse(std::string text);

    const GumboNode& document() const { return *output_->document; }
    // The html element.
    const GumboNode& root() const { return *output_->root; }

  private:
    struct Destroy {
        void operator()(GumboOutput* output) const;
    };

    // Gumbo's nodes point into the text, so it lives as long as they do.
    std::unique_ptr<std::string> text_;
    std::unique_ptr<GumboOutput, Destroy> output_;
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

}  // namespace web::html
