#include <zlib.h>

#include <atomic>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "extensions/pdf/src/document/document.hpp"
#include "extensions/pdf/src/mupdf/pdf.hpp"
#include "extensions/pdf/src/mupdf/watch.hpp"
#include "extensions/pdf/tests/fixtures.hpp"

extern "C" {
#include <mupdf/fitz.h>
#include <mupdf/pdf.h>
}

namespace pdf::mupdf {
namespace {

using namespace std::chrono_literals;
using limit::Clock;
using pdf::testing::Builder;

// Page 1 draws ten million squares through nested forms, which takes MuPDF many seconds;
// page 2 draws one.
std::string slow_pdf() {
    Builder builder(2);
    int form = builder.add(
        pdf::testing::stream("/Type /XObject /Subtype /Form /BBox [0 0 1 1]", "0 0 1 1 re f"));
    std::string tens;
    for (int i = 0; i < 10; ++i)
        tens += "/X Do ";
    for (int level = 0; level < 7; ++level) {
        form = builder.add(pdf::testing::stream(
            fmt::format("/Type /XObject /Subtype /Form /BBox [0 0 1 1] /Resources << /XObject "
                        "<< /X {} 0 R >> >>",
                        form),
            tens));
    }
    int heavy = builder.add(pdf::testing::stream("", "/X Do"));
    int light = builder.add(pdf::testing::stream("", "0 0 1 1 re f"));
    builder.page_entries(
        0, fmt::format("/Resources << /XObject << /X {} 0 R >> >> /Contents {} 0 R", form, heavy));
    builder.page_entries(1, fmt::format("/Contents {} 0 R", light));
    return builder.build();
}

std::unique_ptr<Pdf> open(std::string bytes, std::size_t limit = allocation_limit) {
    auto opened = Pdf::open(std::make_unique<std::string>(std::move(bytes)), std::nullopt, limit);
    auto* pdf = std::get_if<std::unique_ptr<Pdf>>(&opened);
    EXPECT_TRUE(pdf);
    return pdf ? std::move(*pdf) : nullptr;
}

Ran run_with(const Pdf& pdf, int page, const limit::Deadline& deadline, const Watch& watch) {
    (void)deadline;
    fz_device* device = deadline_device(pdf.context(), watch);
    EXPECT_TRUE(device);
    Ran ran = run_page(pdf.context(), pdf.document(), page, device, watch);
    fz_drop_device(pdf.context(), device);
    return ran;
}

TEST(MupdfTest, DeadlineStopsMupdfThroughTheCookieAndTheContextStaysUsable) {
    auto pdf = open(slow_pdf());
    ASSERT_TRUE(pdf);

    limit::Deadline deadline(Clock::now(), 200ms);
    Watch watch(deadline);
    auto start = Clock::now();
    EXPECT_EQ(run_with(*pdf, 0, deadline, watch), Ran::Stopped);
    EXPECT_LT(Clock::now() - start, 1s);
    EXPECT_THROW(watch.check(), limit::Expired);

    limit::Deadline fresh(Clock::now(), 60s);
    Watch again(fresh);
    EXPECT_EQ(run_with(*pdf, 1, fresh, again), Ran::Finished);
    EXPECT_NO_THROW(again.check());
}

TEST(MupdfTest, TimedOutWorkerStopsAtItsNextCookieCheck) {
    pdf::testing::Workspace workspace;
    workspace.write("slow.pdf", slow_pdf());
    auto stopped = std::make_shared<std::atomic<bool>>(false);
    auto result = limit::run(
        200ms, [context = workspace.context(), stopped](const limit::Deadline& deadline) {
            auto document = document::Document::open(context, "slow.pdf", std::nullopt);
            if (!document) return document.error();
            Watch watch(deadline);
            Ran ran = run_with(document->pdf(), 0, deadline, watch);
            *stopped = ran == Ran::Stopped;
            watch.check();
            return std::string("finished");
        });
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), limit::Failure::TimedOut);
    for (int i = 0; i < 100 && !*stopped; ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(*stopped);
}

// A Flate stream of `size` zero bytes.
std::string deflated_zeros(std::size_t size) {
    z_stream z{};
    EXPECT_EQ(deflateInit(&z, 9), Z_OK);
    std::string zeros(1 << 20, '\0');
    std::string out;
    char buffer[1 << 16];
    for (std::size_t fed = 0; fed < size; fed += zeros.size()) {
        z.next_in = reinterpret_cast<Bytef*>(zeros.data());
        z.avail_in = static_cast<uInt>(zeros.size());
        int flush = fed + zeros.size() >= size ? Z_FINISH : Z_NO_FLUSH;
        do {
            z.next_out = reinterpret_cast<Bytef*>(buffer);
            z.avail_out = sizeof buffer;
            deflate(&z, flush);
            out.append(buffer, sizeof buffer - z.avail_out);
        } while (z.avail_out == 0);
    }
    deflateEnd(&z);
    return out;
}

TEST(MupdfTest, AllocationsStopAtTheLimit) {
    Builder builder(1);
    int bomb =
        builder.add(pdf::testing::stream("/Filter /FlateDecode", deflated_zeros(256u << 20)));
    int small = builder.add(pdf::testing::stream("", "hello"));
    constexpr std::size_t limit = 32u << 20;
    auto pdf = open(builder.build(), limit);
    ASSERT_TRUE(pdf);
    fz_context* context = pdf->context();
    pdf_document* document = pdf->document();

    auto load = [&](int number) {
        fz_buffer* volatile buffer = nullptr;
        fz_try(context) {
            buffer = pdf_load_stream_number(context, document, number);
        }
        fz_catch(context) {
            return std::size_t{0};
        }
        std::size_t size = buffer->len;
        fz_drop_buffer(context, buffer);
        return size;
    };
    EXPECT_EQ(load(bomb), 0u);
    EXPECT_LE(pdf->worker().peak(), limit);
    EXPECT_EQ(load(small), 5u);
}

}  // namespace
}  // namespace pdf::mupdf
