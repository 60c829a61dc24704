// The page text of real PDFs from Debian packages against pdftotext's words and the characters
// of `mutool draw -F stext`.

#include <cmath>
#include <filesystem>
#include <regex>
#include <set>
#include <sstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "extensions/common/src/chars.hpp"
#include "extensions/pdf/src/document/document.hpp"
#include "extensions/pdf/src/text/reader.hpp"
#include "extensions/pdf/src/text/unicode.hpp"
#include "extensions/pdf/tests/fixtures.hpp"

namespace pdf::text {
namespace {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;
using pdf::testing::quoted;
using pdf::testing::run;
using pdf::testing::Workspace;

const stdfs::path libtasn1 = "/usr/share/doc/libtasn1-doc/libtasn1.pdf";
const stdfs::path mime_spec = "/usr/share/doc/shared-mime-info/shared-mime-info-spec.pdf";

// Runs of letters and digits of at least four characters.
std::vector<std::string> words(std::string_view text) {
    // The length counts characters while the string grows by UTF-8 bytes, so a four-letter word
    // with an accent is kept although it has five bytes. Each character that is neither a letter
    // nor an ASCII digit ends the run.
    std::vector<std::string> out;
    std::string current;
    std::size_t length = 0;
    auto flush = [&] {
        if (length >= 4) out.push_back(current);
        current.clear();
        length = 0;
    };
    extension_common::chars::each(text, [&](char32_t c) {
        if (unicode::is_letter(c) || (c >= '0' && c <= '9')) {
            extension_common::chars::append(current, c);
            ++length;
        } else {
            flush();
        }
    });
    // A run that reaches the end of the text has no separator after it to flush it.
    flush();
    return out;
}

// Members are destroyed in reverse order, so the document goes before the workspace that holds its
// file.
struct Opened {
    Workspace workspace;
    std::optional<document::Document> document;
};

// Works on a copy inside a fresh workspace. The result is never null: when opening fails the
// failure is recorded and the document stays empty, so callers check that before they use it.
std::unique_ptr<Opened> open(const stdfs::path& file) {
    auto opened = std::make_unique<Opened>();
    stdfs::copy_file(file, opened->workspace.root() / "file.pdf");
    auto document = document::Document::open(opened->workspace.context(), "file.pdf", {});
    EXPECT_TRUE(document) << (document ? "" : document.error());
    if (document) opened->document.emplace(std::move(*document));
    return opened;
}

class RealFiles : public ::testing::TestWithParam<stdfs::path> {};

TEST_P(RealFiles, ReadTextHoldsPdftotextsWordsOnEveryPage) {
    auto opened = open(GetParam());
    ASSERT_TRUE(opened->document);
    const auto& document = *opened->document;
    // One deadline of 600 seconds covers all pages of the file, not each page.
    auto reader = TextReader::create(limit::Deadline(limit::Clock::now(), 600s));
    double worst = 1;
    for (std::size_t page = 0; page < document.page_count(); ++page) {
        // Page indices start at 0 here and at 1 for pdftotext, so index 0 asks for -f 1 -l 1.
        auto expected = words(
            run(fmt::format("pdftotext -q -f {0} -l {0} {1} -", page + 1, quoted(GetParam()))));
        // The text may still hold picture markers. Their words only add to the words found and
        // cannot lower the share.
        auto text = reader.page(document, page).read(false, false);
        auto found = words(text);
        // Only presence counts: a word expected three times scores three hits even if it was found
        // once. The order of the words plays no part either.
        std::multiset<std::string> ours(found.begin(), found.end());
        std::size_t hits = 0;
        for (const auto& word : expected)
            hits += ours.contains(word);
        // Without expected words the share would be 0 / 0.
        if (expected.empty()) continue;
        double share = double(hits) / double(expected.size());
        worst = std::min(worst, share);
        // Of 100 expected words, three may be missing.
        EXPECT_GE(share, 0.97) << "page " << page + 1 << ":\n" << text;
    }
    RecordProperty("worst_page_share", fmt::format("{:.4f}", worst));
}

// The characters of `mutool draw -F stext`: origin and horizontal extent of each glyph.
struct Char {
    double x = 0;
    double y = 0;
    double x0 = 0;
    double x1 = 0;
};

// Runs mutool for one page and reads the characters out of its XML with a regular expression, in
// the order mutool writes them. Blanks are left out.
std::vector<Char> stext_chars(const stdfs::path& file, std::size_t page) {
    std::string xml =
        run(fmt::format("mutool draw -q -F stext -o - {} {} 2>/dev/null", quoted(file), page + 1));
    // Static, so that the expression is compiled once and not for each page. The groups are the
    // first and third number of the quad, which are the left and right x of its upper edge, then
    // the origin's x and y, then the character.
    static const std::regex pattern(
        R"re(<char quad="([-\d.e]+) [-\d.e]+ ([-\d.e]+) [-\d.e]+ [^"]*" x="([-\d.e]+)" y="([-\d.e]+)"[^>]* c="([^"]*)")re");
    std::vector<Char> out;
    for (std::sregex_iterator it(xml.begin(), xml.end(), pattern), end; it != end; ++it) {
        const auto& m = *it;
        if (m[5] == " " || m[5].str().empty()) continue;
        // The fields are origin first and extent second, while the groups come the other way
        // round: 3, 4, 1, 2.
        out.push_back({std::stod(m[3]), std::stod(m[4]), std::stod(m[1]), std::stod(m[2])});
    }
    return out;
}

TEST_P(RealFiles, GlyphBoxesMatchMutoolsCharacters) {
    auto opened = open(GetParam());
    ASSERT_TRUE(opened->document);
    const auto& document = *opened->document;
    auto reader = TextReader::create(limit::Deadline(limit::Clock::now(), 600s));
    for (std::size_t page = 0; page < document.page_count(); ++page) {
        auto chars = stext_chars(GetParam(), page);
        PageText text = reader.page(document, page);
        std::vector<PageRect> boxes;
        for (const Line& line : text.lines) {
            for (const Word& word : line.words) {
                // mutool leaves out what reaches past the page's edges.
                for (const GlyphSpan& glyph : word.glyphs) {
                    const PageRect& b = glyph.bounds;
                    if (b.x0 >= 0 && b.y0 >= 0 && b.x1 <= text.width && b.y1 <= text.height)
                        boxes.push_back(b);
                }
            }
        }
        // Every glyph of ours inside the page is one of mutool's characters: same left and right
        // edge, and the baseline inside the box, 0.2 em above its bottom.
        std::size_t matched = 0;
        // Where the next search starts: just behind the last match, wrapping around at the end.
        // When both lists run in the same order each box is found at the first try, and a box that
        // is out of order still gets compared with every character.
        std::size_t next = 0;
        std::string missed;
        for (const PageRect& box : boxes) {
            std::size_t before = matched;
            // For size 10 and a box from 92 to 102 this gives 100.
            double baseline = box.y1 - box.height() * 0.2;
            for (std::size_t tried = 0; tried < chars.size(); ++tried) {
                // With no characters the loop body never runs, so the remainder is never taken by
                // zero.
                const Char& c = chars[(next + tried) % chars.size()];
                if (std::abs(c.x0 - box.x0) <= 0.5 && std::abs(c.x1 - box.x1) <= 0.5 &&
                    std::abs(c.y - baseline) <= 0.5) {
                    ++matched;
                    next = (next + tried + 1) % chars.size();
                    break;
                }
            }
            if (matched == before)
                missed += fmt::format(" ({} {} {} {})", box.x0, box.y0, box.x1, box.y1);
        }
        EXPECT_EQ(matched, boxes.size()) << "page " << page + 1 << ", unmatched:" << missed;
        // The other direction, so that a page with too few glyphs cannot pass: of 100 characters,
        // at least 88 boxes are needed. The 2 gives pages with very few characters some room.
        EXPECT_GE(boxes.size() + 2, chars.size() * 9 / 10) << "page " << page + 1;
    }
}

INSTANTIATE_TEST_SUITE_P(Debian, RealFiles, ::testing::Values(libtasn1, mime_spec),
                         [](const auto& info) {
                             // Test names may hold only letters, digits and underscores, so the
                             // path itself cannot serve as the name.
                             return info.param == libtasn1 ? std::string("libtasn1")
                                                           : std::string("mime");
                         });

}  // namespace
}  // namespace pdf::text
