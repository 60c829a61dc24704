/*
 * Turns content streams into PDFs with `mutool create` and reads them back for tests, either as
 * finished page text or as the raw shapes the collector records. `drawn` and `shapes` take the
 * same path through `page`, `created` and `open`, and part only at the reading step. `line` skips
 * PDFs and computes a text line from plain arithmetic.
 */
#include "extensions/pdf/tests/text_fixtures.hpp"

#include <fstream>
#include <random>
#include <sstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "extensions/common/src/chars.hpp"
#include "extensions/pdf/src/document/document.hpp"
#include "extensions/pdf/src/mupdf/pdf.hpp"
#include "extensions/pdf/src/mupdf/watch.hpp"
#include "extensions/pdf/src/text/reader.hpp"
#include "extensions/pdf/tests/fixtures.hpp"

namespace pdf::testing {

namespace {

using namespace std::chrono_literals;

std::string page(std::string_view content, double width, double height, std::string_view header) {
    return fmt::format("%%MediaBox 0 0 {} {}\n%%Font F1 Helvetica\n{}\n{}\n", width, height, header,
                       content);
}

// A failure is recorded for the running test and an empty optional returned, so the callers give
// back an empty result instead of reading a document that isn't there.
std::optional<document::Document> open(const Workspace& workspace, const std::string& bytes) {
    workspace.write("page.pdf", bytes);
    auto document = document::Document::open(workspace.context(), "page.pdf", {});
    EXPECT_TRUE(document) << (document ? "" : document.error());
    if (!document) return std::nullopt;
    return std::move(*document);
}

}  // namespace

std::string image_header() {
    // One file a process, removed when it ends: test processes run side by side, and one
    // rewriting a shared file while another's mutool reads it broke that fixture.
    struct Grey {
        std::filesystem::path file =
            std::filesystem::temp_directory_path() /
            fmt::format("korvel-pdf-grey-{:x}.pgm", std::random_device()());
        // A 2 × 2 binary PGM with one byte per pixel. No pixel may be zero, since the literal is
        // written as a C string and would end there. The temporary stream closes with the
        // statement, so the file is complete before its path is used.
        Grey() { std::ofstream(file, std::ios::binary) << "P5\n2 2\n255\n\x40\x80\xC0\xFF"; }
        ~Grey() {
            // The overload with an error code keeps the destructor from throwing if the file is
            // already gone.
            std::error_code ignored;
            std::filesystem::remove(file, ignored);
        }
    };
    static const Grey grey;
    return "%%Image Im1 " + grey.file.string();
}

std::string created(const std::vector<std::string>& pages) {
    Workspace workspace;
    std::string arguments;
    // The files are passed in the order of `pages`, which becomes the page order.
    for (std::size_t i = 0; i < pages.size(); ++i) {
        auto file = workspace.write(fmt::format("page{}.txt", i), pages[i]);
        arguments += " " + quoted(file);
    }
    auto out = workspace.root() / "out.pdf";
    run(fmt::format("mutool create -o {}{} 2>/dev/null", quoted(out), arguments));
    std::ifstream in(out, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

text::PageText drawn(std::string_view content, double width, double height,
                     std::string_view header) {
    Workspace workspace;
    auto document = open(workspace, created({page(content, width, height, header)}));
    if (!document) return {};
    auto reader = text::TextReader::create(limit::Deadline(limit::Clock::now(), 60s));
    return reader.page(*document, 0);
}

std::vector<text::Shape> shapes(std::string_view content, double width, double height,
                                std::string_view header) {
    Workspace workspace;
    auto document = open(workspace, created({page(content, width, height, header)}));
    if (!document) return {};
    const mupdf::Pdf& pdf = document->pdf();
    limit::Deadline deadline(limit::Clock::now(), 60s);
    mupdf::Watch watch(deadline);
    // The collector is driven directly here, without a `TextReader`, so that tests see single
    // shapes before any grouping into pictures.
    text::Collector collector(pdf.context(), watch, {0, 0, width, height});
    mupdf::run_page(pdf.context(), pdf.document(), 0, collector.device(), watch);
    return collector.shapes;
}

text::Line line(std::string_view words, double x, double y, double size) {
    text::Line out;
    out.direction = {1, 0};
    out.origin = {x, y};
    out.size = size;
    double at = x;
    double gap = 0;
    std::string word;
    // Ends the current word, if there is one. With x 0 and size 10, `ab c` puts a at 0 to 5 and b
    // at 5 to 10; the gap of 0.3 sizes moves c to 13 to 18, and the line's end is 18.
    auto finish = [&] {
        if (word.empty()) return;
        text::Word w;
        w.text = word;
        w.gap = out.words.empty() ? 0 : gap;
        at += w.gap * size;
        double start = at;
        std::size_t offset = 0;
        // Glyph offsets count UTF-8 bytes while the position moves by half a size per character,
        // so a two-byte letter spans offsets 0 to 2 but is as wide as any other.
        extension_common::chars::each(word, [&](char32_t c) {
            std::size_t length = extension_common::chars::encode(c).size();
            w.glyphs.push_back(
                {offset, offset + length, {at, y - 0.8 * size, at + 0.5 * size, y + 0.2 * size}});
            offset += length;
            at += 0.5 * size;
        });
        w.bounds = {start, y - 0.8 * size, at, y + 0.2 * size};
        out.words.push_back(std::move(w));
        word.clear();
    };
    for (char c : words) {
        if (c == ' ' || c == '\t') {
            finish();
            // In a run of separators the last one decides the gap, and separators before the first
            // word add none.
            gap = c == ' ' ? 0.3 : 2;
        } else {
            word += c;
        }
    }
    finish();
    // The end is a distance from the origin, not a page coordinate.
    out.end = at - x;
    return out;
}

}  // namespace pdf::testing
