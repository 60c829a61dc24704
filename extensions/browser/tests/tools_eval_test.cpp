#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "extensions/browser/src/tools/eval.hpp"
#include "extensions/browser/src/tools/snapshot.hpp"
#include "extensions/browser/tests/tool_fixture.hpp"

namespace {

using ::browser::testing::json;
using ::browser::tools::eval::Eval;
using namespace std::chrono_literals;

class EvalTool : public ::browser::testing::ToolTest {};

TEST_F(EvalTool, ReturnsTheScriptsValueAsJson) {
    auto tab = current("/eval", "<title>Eval page</title><p id=p>text</p>");
    Eval tool(*handle_);
    EXPECT_EQ(json_of(output(run(tool, {{"script", "return document.title;"}}))).dump(),
              fmt::format(R"({{"result":"Eval page","tab":{}}})", tab));

    struct Case {
        json arguments;
        json result;
    };
    const Case cases[] = {
        {{{"script", "return NaN;"}}, "NaN"},
        {{{"script", "let x = 1;"}}, nullptr},
        {{{"script", "return undefined;"}}, nullptr},
        {{{"script", "return null;"}}, nullptr},
        {{{"script", "return -0;"}}, "-0"},
        {{{"script", "return await new Promise(r => setTimeout(() => r(7), 50));"}}, 7},
        {{{"script", "return [element, args];"}}, json::array({nullptr, json::array()})},
        {{{"script", "return args;"}, {"args", {1, "two", {{"three", 3}}}}},
         {1, "two", {{"three", 3}}}},
        {{{"script", "return window.pageOnly;"}, {"tab", tab}}, "main world"},
    };
    {
        auto page = ::browser::page::Page::acquire(running_, tab, {}).value();
        evaluate(page, "window.pageOnly = 'main world'");
    }
    for (const auto& [arguments, result] : cases)
        EXPECT_EQ(json_of(output(run(tool, arguments)))["result"], result) << arguments.dump();

    EXPECT_EQ(failure_of(run(tool, {{"script", "throw new Error('boom');"}})),
              "the script threw: boom");
    EXPECT_EQ(failure_of(run(tool, {{"script", "await Promise.reject(new Error('late'));"}})),
              "the script threw: late");
}

TEST_F(EvalTool, CutsResultsBeyondFiftyThousandCharacters) {
    current("/long", "<p>long</p>");
    Eval tool(*handle_);
    // The JSON text of a string of n characters has n + 2.
    auto cut = json_of(output(run(tool, {{"script", "return 'é'.repeat(49999);"}})));
    ASSERT_TRUE(cut["result"].is_string());
    auto text = cut["result"].get<std::string>();
    EXPECT_EQ(text.size(), 1 + 49999 * 2) << "a quote and 49,999 two-byte characters";
    EXPECT_TRUE(text.starts_with("\"é"));
    EXPECT_EQ(cut["note"],
              "The result had 50001 characters of JSON and was cut; return less of it.");

    auto whole = json_of(output(run(tool, {{"script", "return 'x'.repeat(49998);"}})));
    EXPECT_EQ(whole["result"], std::string(49998, 'x'));
    EXPECT_FALSE(whole.contains("note"));
}

TEST_F(EvalTool, HandsTheTargetToTheScript) {
    current("/target", "<button id=b>Press</button><input id=i value=typed>");
    ::browser::tools::snapshot::Snapshot snapshot(*handle_);
    auto outline = text_of(output(run(snapshot, json::object())), 1);
    ASSERT_THAT(outline, ::testing::HasSubstr("button \"Press\" [e1]"));
    Eval tool(*handle_);
    EXPECT_EQ(json_of(output(run(tool, {{"script", "return [element.id, args[0]];"},
                                        {"target", "e1"},
                                        {"args", {5}}})))["result"],
              json({"b", 5}));
    EXPECT_EQ(json_of(output(
                  run(tool, {{"script", "return element.value;"}, {"target", "#i"}})))["result"],
              "typed");
    EXPECT_EQ(failure_of(
                  run(tool, {{"script", "return 1;"}, {"target", "#nothing"}, {"timeoutMs", 300}})),
              "no element matches `#nothing`");
}

TEST_F(EvalTool, EndsWhenTheScriptOpensADialog) {
    auto tab = current("/alert", "<p>alert</p>");
    Eval tool(*handle_);
    auto started = ::browser::page::Clock::now();
    EXPECT_EQ(failure_of(run(tool, {{"script", "alert('Hi'); return 1;"}, {"timeoutMs", 60000}})),
              "a dialog opened while the script ran; handle it with a `dialog` step of "
              "browser_act");
    EXPECT_LT(::browser::page::Clock::now() - started, 30s);
    EXPECT_EQ(failure_of(run(tool, {{"script", "return 1;"}, {"target", "p"}})),
              "an alert dialog is open with the message \"Hi\"; accept or dismiss it with a "
              "`dialog` step of browser_act first");
    auto page = ::browser::page::Page::acquire(running_, tab, {}).value();
    (void)page.call("Page.handleJavaScriptDialog", {{"accept", true}});
}

// The spans of the call's view once it has ended.
core::Spans finished(core::extension::tool::Tool& tool, const json& arguments) {
    auto task = tool.invoke(arguments, {});
    while (!task->advance()) {
    }
    return task->render();
}

TEST_F(EvalTool, ShowsTheScriptAndItsResult) {
    current("/view", "<p>view</p>");
    Eval tool(*handle_);
    std::string script;
    for (int i = 1; i <= 10; ++i)
        script += fmt::format("\tconst v{} = {};\r\n", i, i);
    script += "\n";
    auto spans = finished(tool, {{"script", " " + script + "return v10;"}});
    std::vector<std::string> code;
    std::vector<std::string> dim;
    for (const auto& span : spans) {
        if (const auto* shown = std::get_if<core::Span::Code>(&span.kind)) {
            EXPECT_EQ(shown->language, "javascript");
            code.push_back(shown->text);
        }
        if (const auto* text = std::get_if<core::Span::Text>(&span.kind); text && text->style.dim)
            dim.push_back(text->text);
    }
    ASSERT_EQ(code.size(), 6u);
    EXPECT_EQ(code[0], "const v1 = 1;") << "trimmed, and the carriage return dropped";
    EXPECT_EQ(code[1], "  const v2 = 2;") << "a tab shown as two spaces";
    EXPECT_THAT(dim, ::testing::Contains("… 6 more lines"));
    EXPECT_THAT(dim, ::testing::Contains("→ 10"));

    auto wide = finished(tool, {{"script", "return '" + std::string(300, 'a') + "\x7f';"}});
    auto code_span = std::find_if(wide.begin(), wide.end(), [](const core::Span& span) {
        return std::holds_alternative<core::Span::Code>(span.kind);
    });
    ASSERT_NE(code_span, wide.end());
    auto line = std::get<core::Span::Code>(code_span->kind).text;
    EXPECT_TRUE(line.ends_with("a…")) << line;
    EXPECT_EQ(line.size(), 159 + std::string("…").size());

    auto failed = finished(tool, {{"script", "throw new Error('no\\nway');"}});
    bool red = std::ranges::any_of(failed, [](const core::Span& span) {
        const auto* text = std::get_if<core::Span::Text>(&span.kind);
        return text && text->style.color == core::Color::Red &&
               text->text == "the script threw: no";
    });
    EXPECT_TRUE(red);
}

TEST(EvalPreview, CountsTheLinesBeyondSix) {
    std::string script;
    for (int i = 1; i <= 10; ++i)
        script += fmt::format("line{}\x01\n", i);
    auto rows = ::browser::tools::eval::preview({{"script", script}});
    ASSERT_EQ(rows.size(), 7u);
    EXPECT_EQ(std::get<core::Span::Code>(rows[0][0].kind).text, "line1");
    EXPECT_EQ(std::get<core::Span::Text>(rows[6][0].kind).text, "… 4 more lines");
    EXPECT_EQ(::browser::tools::eval::preview({{"script", 5}}).size(), 0u);
    EXPECT_EQ(::browser::tools::eval::preview({{"script", "one"}}).size(), 1u);
    EXPECT_EQ(::browser::tools::eval::title({{"tab", 3}}).spans.size(), 1u);
    EXPECT_EQ(
        std::get<core::Span::Text>(::browser::tools::eval::title({{"tab", 3}}).spans[0].kind).text,
        " in tab 3");
    EXPECT_EQ(
        std::get<core::Span::Text>(::browser::tools::eval::title({{"tab", "3"}}).spans[0].kind)
            .text,
        "");
}

TEST(EvalValue, TakesWhatTheReplyHolds) {
    using ::browser::tools::eval::value_of;
    EXPECT_EQ(value_of({{"result", {{"type", "object"}, {"value", nullptr}}}}), nullptr);
    EXPECT_EQ(value_of({{"result", {{"type", "number"}, {"unserializableValue", "Infinity"}}}}),
              "Infinity");
    EXPECT_EQ(value_of({{"result", {{"type", "undefined"}}}}), nullptr);
    EXPECT_EQ(value_of({{"result", {{"type", "symbol"}, {"description", "Symbol(a)"}}}}),
              "Symbol(a)");
    EXPECT_EQ(value_of({{"result", {{"type", "bigint"}}}}),
              "(a value that cannot be returned as JSON)");
}

}  // namespace
