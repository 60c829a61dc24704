#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "extensions/browser/tests/page_fixture.hpp"

namespace {

using browser::page::Clock;
using browser::page::Page;
using browser::testing::failure;
using browser::testing::json;
using namespace std::chrono_literals;
using ::testing::ElementsAre;

class PageOutline : public browser::testing::PageTest {
  protected:
    static std::vector<std::string> outline(Page& page, json options = json::object()) {
        auto value = page.script("outline", json::array({options}));
        EXPECT_TRUE(value) << value.error();
        if (!value) return {};
        EXPECT_EQ((*value)["truncated"], false);
        return (*value)["lines"].get<std::vector<std::string>>();
    }

    // The id of the element that the target names.
    static std::string id_of(Page& page, const std::string& target) {
        auto object = page.element_object("element", target);
        if (!object) return "error: " + object.error();
        auto reply = page.call("Runtime.callFunctionOn",
                               {{"functionDeclaration", "function() { return this.id; }"},
                                {"objectId", *object},
                                {"returnByValue", true}});
        return reply ? (*reply)["result"].value("value", "") : "error: " + reply.error();
    }
};

TEST_F(PageOutline, ShowsRolesNamesStatesAndValues) {
    auto page = show("/outline", R"html(
        <nav><button>Save</button></nav>
        <input type="password" aria-label="Secret" value="abcdefghijkl">
        <div role="heading">Plain</div><h3>Third</h3>
        <ul><li>One</li><li>Two <b>bold</b></li></ul>
        <a href="/x">Home</a>
        <p>Just text</p>)html");
    EXPECT_THAT(outline(page), ElementsAre("- navigation [e1]:", "  - button \"Save\" [e2]",
                                           "- textbox \"Secret\" [e3]: ••••••••",
                                           "- heading \"Plain\" [e4] [level=2]",
                                           "- heading \"Third\" [e5] [level=3]", "- list [e6]:",
                                           "  - listitem [e7]: One", "  - listitem [e8]: Two bold",
                                           "- link \"Home\" [e9] → /x", "- text: Just text"));

    // Elements seen before keep their refs; new ones continue the numbers.
    evaluate(page, "document.body.insertAdjacentHTML('afterbegin', '<button>New</button>'); 1");
    auto lines = outline(page);
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0], "- button \"New\" [e10]");
    EXPECT_EQ(lines[1], "- navigation [e1]:");

    EXPECT_THAT(outline(page, {{"query", "HOME"}}), ElementsAre("- link \"Home\" [e9] → /x"));
    EXPECT_THAT(outline(page, {{"query", "just"}}), ElementsAre("- text \"Just text\" [e11]"));
    EXPECT_THAT(
        outline(page, {{"interactive", true}}),
        ElementsAre("- button \"New\" [e10]", "- button \"Save\" [e2]",
                    "- textbox \"Secret\" [e3]: ••••••••", "- heading \"Plain\" [e4] [level=2]",
                    "- heading \"Third\" [e5] [level=3]", "- link \"Home\" [e9] → /x"));
    EXPECT_THAT(outline(page, {{"scope", "nav"}}),
                ElementsAre("- navigation [e1]:", "  - button \"Save\" [e2]"));
    EXPECT_EQ(page.script("text", json::array({json{{"scope", "e1"}}})), json("Save"));
    EXPECT_EQ(page.script("html", json::array({json{{"scope", "nav"}}})),
              json("<nav><button>Save</button></nav>"));
    auto html = page.script("html", json::array({json::object()}));
    ASSERT_TRUE(html && html->is_string());
    EXPECT_TRUE(html->get<std::string>().starts_with("<html><head>")) << *html;
}

// Hidden, collapsed, contents-only and pointer-styled elements, text across inline and block
// boxes, a folded details element and the focused button.
TEST_F(PageOutline, FollowsStylesAndVisibility) {
    auto page = show("/styles", R"html(
        <div style="visibility:hidden"><button>invisible</button><span style="visibility:visible"><button>shown</button></span></div>
        <div style="display:contents"><button>contents</button> loose</div>
        <div style="display:none"><button>none</button></div>
        <span>one</span><span>two</span><div>block</div>three
        <div style="cursor:pointer">Card <span>text</span></div>
        <div style="cursor:pointer"><button>inner</button></div>
        <p style="visibility:collapse" role="note">collapsed</p>
        <label>Name <input></label><input aria-label="Other">
        <details><summary>More</summary><button>folded</button></details>
        <button id="go">Go</button><script>document.getElementById('go').focus()</script>)html");
    EXPECT_THAT(outline(page),
                ElementsAre("- text: invisible", "- button \"shown\" [e1]",
                            "- button \"contents\" [e2]", "- text: loose one two", "- text: block",
                            "- text: three", "- clickable \"Card text\" [e3]",
                            "- button \"inner\" [e4]", "- text: collapsed", "- text: Name",
                            "- textbox \"Name\" [e5]", "- textbox \"Other\" [e6]", "- group [e7]:",
                            "  - button \"More\" [e8]", "- button \"Go\" [e9] [focused]"));
}

TEST_F(PageOutline, ResolvesTargets) {
    auto page = show("/targets", R"html(
        <div id="partial"><span id="deep">Click to sign in today</span></div>
        <button id="exact">Sign  in</button>
        <button id="gone">Removed later</button>)html");
    EXPECT_EQ(id_of(page, "text=sign in"), "exact");
    EXPECT_EQ(id_of(page, "text=Sign in today"), "deep");
    EXPECT_EQ(id_of(page, "  #partial "), "partial");
    auto start = Clock::now();
    EXPECT_EQ(failure(page.script_until("exists", json::array({")("}), start + 10s)),
              "`)(` is neither a ref such as `e12` nor a valid CSS selector");
    EXPECT_LT(Clock::now() - start, 5s);
    EXPECT_EQ(failure(page.script("exists", json::array({" "}))), "the target is empty");
    EXPECT_EQ(failure(page.script_until("exists", json::array({"text=nowhere"}), Clock::now())),
              "no element has the text `nowhere`");

    // A ref follows its element out of the document and back in.
    auto ref = outline(page, {{"query", "removed"}});
    ASSERT_THAT(ref, ElementsAre("- button \"Removed later\" [e2]"));
    evaluate(page, "window.kept = document.getElementById('gone'); kept.remove(); 1");
    auto expired =
        "ref e2 is not on the page; refs of earlier pages and removed elements expire, "
        "so take a new browser_snapshot";
    EXPECT_EQ(page.script("exists", json::array({"e2"})), std::unexpected(std::string(expired)));
    evaluate(page, "document.body.append(kept); 1");
    EXPECT_EQ(page.script("exists", json::array({"e2"})), json(true));
}

TEST_F(PageOutline, ContinuesRefsAcrossDocuments) {
    std::string buttons;
    for (int i = 1; i <= 40; ++i)
        buttons += fmt::format("<button>b{}</button>", i);
    auto page = show("/forty", buttons);
    auto lines = outline(page);
    ASSERT_EQ(lines.size(), 40u);
    EXPECT_EQ(lines.back(), "- button \"b40\" [e40]");
    site_->add("/one", "<button>only</button>");
    navigate(page, site_->url("/one"));
    EXPECT_THAT(outline(page), ElementsAre("- button \"only\" [e41]"));
    EXPECT_EQ(failure(page.script("exists", json::array({"e40"}))),
              "ref e40 is not on the page; refs of earlier pages and removed elements expire, so "
              "take a new browser_snapshot");
}

TEST_F(PageOutline, CutsLongOutlines) {
    auto page = show("/long", R"html(<script>
        for (let i = 0; i < 20050; i++) document.write('<p>row ' + i + '</p>');
    </script>)html");
    for (auto options : {json::object(), json{{"query", "row"}}}) {
        auto value = page.script("outline", json::array({options}));
        ASSERT_TRUE(value) << value.error();
        EXPECT_EQ((*value)["lines"].size(), 20000u) << options.dump();
        EXPECT_EQ((*value)["truncated"], true) << options.dump();
    }
}

TEST_F(PageOutline, WalksShadowRootsAndSameOriginFrames) {
    site_->add("/inner", "<button>Inner</button>");
    other_->add("/inner", "<button>Elsewhere</button>");
    auto page = show("/frames", fmt::format(R"html(
        <my-card><span slot="title">Slotted</span><i>not slotted</i></my-card>
        <script>
            const root = document.querySelector('my-card').attachShadow({{mode: 'open'}});
            root.innerHTML = '<p><slot name="title"></slot></p><button id="inside">Inside</button>';
        </script>
        <iframe src="/inner"></iframe>
        <iframe src="{}"></iframe>)html",
                                            other_->url("/inner")));
    EXPECT_THAT(outline(page),
                ElementsAre("- text: Slotted", "- button \"Inside\" [e1]",
                            "- iframe [e2]:", "  - button \"Inner\" [e3]", "- iframe [e4]"));
    EXPECT_EQ(id_of(page, "#inside"), "inside");
}

}  // namespace
