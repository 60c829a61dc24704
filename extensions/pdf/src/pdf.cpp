#include "extensions/pdf/src/pdf.hpp"

#include <memory>

#include "extensions/pdf/src/tools/info.hpp"
#include "extensions/pdf/src/tools/read.hpp"
#include "extensions/pdf/src/tools/render.hpp"
#include "extensions/pdf/src/tools/search.hpp"

namespace pdf {

namespace {

constexpr const char* instructions =
    "Use the `pdf_*` tools to read PDF files instead of `fs_read` or `terminal`: `pdf_info` for "
    "an overview, such as the outline, the labels that pages print, and the pages without text "
    "or with pictures, `pdf_read` for the text of pages, `pdf_search` to find text and where it "
    "is, and `pdf_render` to see pages as images, such as figures, tables, scans, and layout. "
    "Pages are numbered from 1 in file order, and their printed labels, such as `iv`, also "
    "select them. Regions are fractions of a page from its top-left corner, as `pdf_search` "
    "returns them and `pdf_read` marks pictures with them; render a region to zoom into it, and "
    "set `grid` to read the fractions of what you see when you choose a region. When `pdf_read` "
    "says that the text of a page cannot be read, render the page instead.";

}  // namespace

core::extension::Extension Pdf::extension() const {
    core::extension::Extension extension{
        "pdf",
        "Tools that read the PDF files of the workspace: their text, where it is, and images of "
        "their pages.",
        {}};
    extension.items.emplace_back(core::extension::ExtensionType::Instructions{instructions});
    extension.items.emplace_back(std::shared_ptr<core::extension::tool::Tool>(
        std::make_shared<tools::info::Info>(context_)));
    extension.items.emplace_back(std::shared_ptr<core::extension::tool::Tool>(
        std::make_shared<tools::read::Read>(context_)));
    extension.items.emplace_back(std::shared_ptr<core::extension::tool::Tool>(
        std::make_shared<tools::search::Search>(context_)));
    extension.items.emplace_back(std::shared_ptr<core::extension::tool::Tool>(
        std::make_shared<tools::render::Render>(context_)));
    return extension;
}

}  // namespace pdf
