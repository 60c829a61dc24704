#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include <fmt/format.h>

#include "extensions/browser/src/files.hpp"
#include "extensions/browser/src/tools/screenshot.hpp"
#include "extensions/browser/tests/tool_fixture.hpp"

namespace {

using ::browser::testing::json;
using ::browser::testing::TempFolder;
using ::browser::tools::screenshot::Screenshot;
using namespace std::chrono_literals;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::StartsWith;

struct Pixels {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

class ScreenshotTool : public ::browser::testing::ToolTest {
  protected:
    static Pixels pixels(const ::browser::tools::Contents& contents) {
        if (contents.size() < 2) return {};
        const auto* file = std::get_if<core::session::File>(&contents[1].kind);
        if (!file || file->media_type != "image/png" || file->data.size() < 24) return {};
        auto word = [&](std::size_t at) {
            return std::uint32_t(file->data[at]) << 24 | std::uint32_t(file->data[at + 1]) << 16 |
                   std::uint32_t(file->data[at + 2]) << 8 | std::uint32_t(file->data[at + 3]);
        };
        return {word(16), word(20)};
    }
    static core::session::Session in(const std::filesystem::path& directory) {
        core::session::Session session;
        session.events.emplace_back(
            core::Time{},
            core::session::Event(core::session::Event::WorkspaceChanged{{directory}}));
        return session;
    }
    static std::string start_of(const std::filesystem::path& file, std::size_t count) {
        std::ifstream in(file, std::ios::binary);
        std::string text(count, '\0');
        in.read(text.data(), std::streamsize(count));
        return text.substr(0, std::size_t(in.gcount()));
    }
    // The viewport of the tab in CSS pixels.
    static ::browser::page::Viewport view_of(std::uint32_t tab) {
        auto page = ::browser::page::Page::acquire(running_, tab, {}).value();
        return page.viewport();
    }
};

TEST_F(ScreenshotTool, ScalesTheViewportARegionAndTheFullPage) {
    auto tab = current("/shot", "<title>Shot</title><p>picture</p>");
    auto size = view_of(tab);
    Screenshot tool(*handle_);

    auto small = output(run(tool, {{"maxSize", 640}}));
    auto image = pixels(small);
    EXPECT_EQ(std::max(image.width, image.height), 640u);
    EXPECT_EQ(
        text_of(small, 0),
        fmt::format("Tab {} · viewport at scroll position 0, 0 · {}×{} px of {}×{} CSS px · "
                    "Shot · {}",
                    tab, image.width, image.height, size.width, size.height, site_->url("/shot")));

    // The top-right quarter, enlarged until its long edge is 1568 pixels.
    auto quarter =
        output(run(tool, {{"region", {{"x", 0.5}, {"y", 0}, {"width", 0.5}, {"height", 0.5}}}}));
    EXPECT_EQ(pixels(quarter).width, 1568u);
    EXPECT_THAT(text_of(quarter, 0),
                HasSubstr("region x=0.5 y=0 width=0.5 height=0.5 of the viewport"));

    current("/tall", "<title>Tall</title><div style=\"height:20000px\">top</div>");
    auto tall = output(run(tool, {{"fullPage", true}}));
    EXPECT_EQ(pixels(tall).height, 1568u) << "clipped at 16,384 CSS pixels";
    EXPECT_THAT(text_of(tall, 0), HasSubstr("×16384 CSS px"));
}

TEST_F(ScreenshotTool, RemovesItsOverlayAndSavesIntoTheWorkspace) {
    auto tab = current("/overlay", "<title>Overlay</title><button>A</button><a href=\"#b\">B</a>");
    Screenshot tool(*handle_);
    auto drawn = output(run(tool, {{"grid", true}, {"labels", "true"}}));
    EXPECT_THAT(text_of(drawn, 0),
                HasSubstr(" · grid lines are labelled with fractions of the viewport · 2 refs "
                          "labelled · Overlay · "));
    auto grid = output(run(tool, {{"grid", true}}));
    EXPECT_THAT(text_of(grid, 0), HasSubstr(" · 0 refs labelled · "));
    {
        auto page = ::browser::page::Page::acquire(running_, tab, {}).value();
        EXPECT_EQ(evaluate(page, "document.querySelectorAll('korvel-browser-overlay').length"), 0);
    }

    TempFolder workspace;
    auto saved = output(run(tool, {{"saveTo", "shots/a.png"}}, in(workspace.path())));
    ASSERT_EQ(saved.size(), 1u) << "the JSON alone";
    auto result = json_of(saved);
    EXPECT_EQ(result["path"], "shots/a.png");
    EXPECT_EQ(result["message"], "Saved the screenshot to `shots/a.png`.");
    EXPECT_EQ(result["tab"], tab);
    EXPECT_EQ(start_of(workspace.path() / "shots" / "a.png", 4), "\x89PNG");

    auto printed = output(run(tool, {{"saveTo", "page.PDF"}}, in(workspace.path())));
    ASSERT_EQ(printed.size(), 1u);
    EXPECT_EQ(json_of(printed)["path"], "page.PDF");
    EXPECT_EQ(json_of(printed)["size"], std::filesystem::file_size(workspace.path() / "page.PDF"));
    EXPECT_EQ(start_of(workspace.path() / "page.PDF", 5), "%PDF-");
    EXPECT_EQ(failure_of(run(tool, {{"saveTo", "page.pdf"}, {"grid", true}}, in(workspace.path()))),
              "a PDF has the whole page; leave out `target`, `fullPage`, `region`, `grid`, and "
              "`labels`");
}

TEST_F(ScreenshotTool, RefusesBadRequestsBeforeTheBrowserStarts) {
    TempFolder workspace;
    auto outside = ::browser::files::Target::resolve(workspace.path(), "../elsewhere.png");
    ASSERT_FALSE(outside);
    struct Case {
        json arguments;
        std::string failure;
    };
    const Case cases[] = {
        {{{"maxSize", 199}}, "maxSize must be between 200 and 4096"},
        {{{"maxSize", "4097"}, {"target", "a"}, {"fullPage", true}},
         "maxSize must be between 200 and 4096"},
        {{{"target", "a"}, {"fullPage", true}},
         "pass at most one of `target`, `fullPage`, and `region`"},
        {{{"region", {{"x", 0.8}, {"y", 0}, {"width", 0.3}, {"height", 0.5}}}},
         "the region must lie within the viewport, with fractions between 0 and 1"},
        {{{"region", {{"x", 0.5}, {"y", 0}, {"width", 0}, {"height", 0.5}}}},
         "the region must lie within the viewport, with fractions between 0 and 1"},
        {{{"saveTo", "../elsewhere.png"}}, outside.error()},
    };
    auto absent = ::browser::Browsers::with_options({.executable = "/nonexistent/chromium"});
    Screenshot tool(absent);
    for (const auto& [arguments, failure] : cases)
        EXPECT_EQ(failure_of(run(tool, arguments, in(workspace.path()))), failure)
            << arguments.dump();
}

TEST_F(ScreenshotTool, RefusesAPageHiddenByADialog) {
    auto tab = current("/dialog", "<p>hidden</p>");
    {
        auto page = ::browser::page::Page::acquire(running_, tab, {}).value();
        (void)page.call("Runtime.evaluate",
                        {{"expression", "setTimeout(() => confirm('Sure?'), 0)"}});
        ASSERT_TRUE(running_->state->wait(
            ::browser::page::Clock::now() + 10s,
            [&](::browser::state::Inner& inner) -> std::optional<bool> {
                if (inner.tab(tab)->dialog) return true;
                return std::nullopt;
            },
            false));
    }
    Screenshot tool(*handle_);
    EXPECT_EQ(
        failure_of(run(tool, json::object())),
        "a confirm dialog is open with the message \"Sure?\", which hides the page; accept or "
        "dismiss it with a `dialog` step of browser_act");
    auto page = ::browser::page::Page::acquire(running_, tab, {}).value();
    (void)page.call("Page.handleJavaScriptDialog", {{"accept", true}});
}

TEST(ScreenshotTitle, ShowsWhatTheArgumentsAsk) {
    struct Case {
        json arguments;
        std::string details;
    };
    const Case cases[] = {
        {json::object(), ""},
        {{{"target", "#a\nb"}, {"tab", 2}}, " #a b"},
        {{{"tab", 2}, {"fullPage", true}, {"saveTo", "x.png"}}, " tab 2 full page → x.png"},
        {{{"tab", "2"}, {"fullPage", "true"}}, ""},
    };
    for (const auto& [arguments, details] : cases) {
        auto title = ::browser::tools::screenshot::title(arguments);
        EXPECT_EQ(title.text, "Screenshot");
        ASSERT_EQ(title.spans.size(), 1u);
        EXPECT_EQ(std::get<core::Span::Text>(title.spans[0].kind).text, details)
            << arguments.dump();
    }
}

}  // namespace
