// Reading pages that take too long (the reader stops at the next check inside MuPDF, and the
// worker thread ends cleanly) and pages that are damaged.

#include <atomic>
#include <memory>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "extensions/pdf/src/document/document.hpp"
#include "extensions/pdf/src/text/reader.hpp"
#include "extensions/pdf/tests/fixtures.hpp"

namespace pdf::text {
namespace {

using namespace std::chrono_literals;
using limit::Clock;

// A page that draws the leaf ten million times through nested forms; MuPDF takes many seconds
// over it. Page 2 draws the leaf once.
std::string slow_pdf(const std::string& leaf) {
    testing::Builder builder(2);
    int font = builder.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    std::string resources = fmt::format("/Font << /F1 {} 0 R >>", font);
    // A form looks names up in its own resources, so the innermost one must carry the font for a
    // leaf that shows text with /F1.
    int form = builder.add(testing::stream(
        fmt::format("/Type /XObject /Subtype /Form /BBox [0 0 10 10] /Resources << {} >>",
                    resources),
        leaf));
    std::string tens;
    for (int i = 0; i < 10; ++i)
        tens += "/X Do ";
    // Each pass wraps the last form in a new one that draws it ten times. Seven passes multiply to
    // 10^7 draws of the leaf, while the file grows by only seven short objects.
    for (int level = 0; level < 7; ++level) {
        form = builder.add(testing::stream(
            fmt::format("/Type /XObject /Subtype /Form /BBox [0 0 10 10] /Resources << "
                        "/XObject << /X {} 0 R >> >>",
                        form),
            tens));
    }
    int heavy = builder.add(testing::stream("", "/X Do"));
    int light = builder.add(testing::stream("", leaf));
    builder.page_entries(
        0, fmt::format("/Resources << /XObject << /X {} 0 R >> >> /Contents {} 0 R", form, heavy));
    // The quick page has the leaf directly as its contents, so the page itself must name the font.
    builder.page_entries(1, fmt::format("/Resources << {} >> /Contents {} 0 R", resources, light));
    return builder.build();
}

TEST(TextReaderTest, APageThatRunsPastTheDeadlineStopsAndTheWorkerEnds) {
    // One leaf fills a path and the other shows text, so the deadline has to take hold in both
    // kinds of drawing.
    for (const char* leaf : {"0 0 5 5 re f", "BT /F1 5 Tf 0 0 Td (x) Tj ET"}) {
        testing::Workspace workspace;
        workspace.write("slow.pdf", slow_pdf(leaf));
        // The worker may still run after the wait for it has timed out, so it shares ownership of
        // the flag instead of referring to a local of this loop.
        auto ended = std::make_shared<std::atomic<bool>>(false);
        auto start = Clock::now();
        auto result = limit::run(
            300ms, [context = workspace.context(), ended](const limit::Deadline& deadline) {
                // The destructor sets the flag on a plain return and on unwinding alike. Being
                // declared first, it is destroyed last, so a set flag means that the reader and
                // the document are already gone.
                struct Done {
                    std::shared_ptr<std::atomic<bool>> flag;
                    ~Done() { *flag = true; }
                } done{ended};
                auto document = document::Document::open(context, "slow.pdf", {});
                // A document that does not open gives a value, which fails the assertion below
                // instead of passing for a timeout.
                if (!document) return std::size_t{0};
                auto reader = TextReader::create(deadline);
                // The quick page reads; the slow one throws at the deadline.
                std::size_t lines = reader.page(*document, 1).lines.size();
                return lines + reader.page(*document, 0).lines.size();
            });
        ASSERT_FALSE(result) << leaf;
        EXPECT_EQ(result.error(), limit::Failure::TimedOut) << leaf;
        // Polls for up to about 2 s. The tighter bound is the last check, which counts from the
        // start: with 300 ms spent on the limit, about 1.2 s remain for the worker to end.
        for (int i = 0; i < 200 && !*ended; ++i)
            std::this_thread::sleep_for(10ms);
        EXPECT_TRUE(*ended) << leaf;
        EXPECT_LT(Clock::now() - start, 1500ms) << leaf;
    }
}

TEST(TextReaderTest, AnExpiredDeadlineStopsBeforeThePageIsRead) {
    testing::Workspace workspace;
    workspace.write("slow.pdf", slow_pdf("0 0 5 5 re f"));
    auto document = document::Document::open(workspace.context(), "slow.pdf", {});
    ASSERT_TRUE(document);
    // The time began a second ago and lasted 1 ms, so it ran out before the reader was made.
    // Reading the quick page then shows that the throw does not depend on slow content.
    auto reader = TextReader::create(limit::Deadline(Clock::now() - 1s, 1ms));
    EXPECT_THROW(reader.page(*document, 1), limit::Expired);
    // Pages past the end, and a reader whose time has not run out, read nothing and fail nothing.
    auto fresh = TextReader::create(limit::Deadline(Clock::now(), 60s));
    // The document has two pages, so index 5 lies past the end. It is the same document that the
    // expired reader was given, which must still be usable after the throw.
    EXPECT_TRUE(fresh.page(*document, 5).lines.empty());
    EXPECT_EQ(fresh.page(*document, 1).width, 612);
}

TEST(TextReaderTest, DamagedContentKeepsWhatWasDrawnBeforeIt) {
    testing::Builder builder(2);
    int font = builder.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    int good = builder.add(testing::stream("", "BT /F1 10 Tf 20 700 Td (before) Tj ET"));
    // The stream claims to be deflated but holds plain text, so decoding it fails.
    int broken = builder.add(testing::stream("/Filter /FlateDecode", "not deflated at all"));
    // The streams of a /Contents array are read in order as one, so the good text is drawn before
    // the damage is met.
    builder.page_entries(0, fmt::format("/Resources << /Font << /F1 {} 0 R >> >> /Contents [{} 0 R "
                                        "{} 0 R]",
                                        font, good, broken));
    testing::Workspace workspace;
    workspace.write("damaged.pdf", builder.build());
    auto document = document::Document::open(workspace.context(), "damaged.pdf", {});
    ASSERT_TRUE(document);
    auto reader = TextReader::create(limit::Deadline(Clock::now(), 60s));
    auto page = reader.page(*document, 0);
    ASSERT_EQ(page.lines.size(), 1u);
    EXPECT_EQ(page.lines[0].text(), "before");
    EXPECT_TRUE(reader.page(*document, 1).lines.empty());  // no contents at all
}

}  // namespace
}  // namespace pdf::text
