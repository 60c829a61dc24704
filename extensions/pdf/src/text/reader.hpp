#pragma once

#include <cstddef>

#include "extensions/pdf/src/limit.hpp"
#include "extensions/pdf/src/text/page_text.hpp"

namespace pdf::document {
class Document;
}

namespace pdf::text {

// Reads the text of the pages of one call's document. MuPDF keeps its decoded fonts and images
// in the document's context between pages.
class TextReader {
  public:
    static TextReader create(const limit::Deadline& deadline) { return TextReader(deadline); }

    // The text and pictures of one page (0-based). A page that MuPDF cannot load or interpret
    // gives what was drawn before the failure. Throws `limit::Expired`, after MuPDF has
    // returned, once the deadline has passed.
    PageText page(const document::Document& document, std::size_t index) const;

  private:
    explicit TextReader(const limit::Deadline& deadline) : deadline_(deadline) {}

    limit::Deadline deadline_;
};

}  // namespace pdf::text
