#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bin/export/markdown.hpp"
#include "bin/export/tests/events.hpp"

namespace {

using namespace events;
namespace markdown = korvel::export_::markdown;

TEST(MarkdownExport, WritesTheWholeConversation) {
    using core::provider::ModelProviderError;
    auto session = session_of({
        prompt("first", "Be brief."),
        prompt("second  \n\n"),
        invocation(),
        answer("Here:\n```cpp\n"),
        answer("int x;"),
        thinking("line1\nline2"),
        answer("done"),
        call("c1", "fs_read"),
        arguments("c1", "{\"path\":"),
        arguments("c1", "\"a\"}"),
        result("c1", ToolOutcome::Output{{core::session::Content::Text{"has ````four```` ticks\n"},
                                          core::session::Content::Json{{{"k", 1}}},
                                          core::session::File{"image/png", {1, 2}}}}),
        call("c2", "x"),
        arguments("c2", "not json"),
        result("c2", ToolOutcome::Failure{"boom"}),
        call("c3", "y"),
        arguments("c3", " \n"),
        result("c3", ToolOutcome::Output{}),
        invocation(),
        result("c1", ToolOutcome::NotRun{"  denied "}),
        Event::Interrupt{},
        Event::Completion{{}, {}, ModelProviderError{ModelProviderError::Api{500, "broke"}}},
        Event::Compaction{"p", "m", "v", "sum", {}},
        prompt("third", std::nullopt, {core::session::File{"text/plain", {1, 2, 3}}}),
        title("My\n  title"),
    });
    EXPECT_EQ(markdown::render(session),
              "# My title\n\n"
              "- Session: `s1`\n"
              "- Model: `anthropic/m:v`\n"
              "\n## System\n\n```text\nBe brief.\n```\n"
              "\n## User\n\nfirst\n\nsecond\n"
              "\n## Assistant\n\nHere:\n```cpp\nint x;\n```\n"
              "\n> line1\n> line2\n"
              "\ndone\n"
              "\n**Tool call** `fs_read`\n\n```json\n{\n  \"path\": \"a\"\n}\n```\n"
              "\n`````text\nhas ````four```` ticks\n`````\n"
              "\n```json\n{\n  \"k\": 1\n}\n```\n"
              "\n_File: image/png (2 bytes)_\n"
              "\n**Tool call** `x`\n\n```json\nnot json\n```\n\n_Failed:_\n\n```text\nboom\n```\n"
              "\n**Tool call** `y`\n\n_Empty output_\n"
              "\n**Tool call** `unknown tool`\n\n_Not run: denied_\n"
              "\n_Interrupted_\n"
              "\n_Error: broke_\n"
              "\n## Compaction\n\n```text\nsum\n```\n"
              "\n## User\n\nthird\n\n_Attachment: text/plain (3 bytes)_\n");
}

TEST(MarkdownExport, StartsWithTheIdentifierWithoutATitleAndLeavesOutRolledBackTurns) {
    auto session = session_of({prompt("kept"), answer("a"), prompt("undone"), answer("b"),
                               Event::Rollback{2}, prompt("again")});
    EXPECT_EQ(markdown::render(session),
              "# Session s1\n\n- Model: `anthropic/m:v`\n"
              "\n## User\n\nkept\n\n## Assistant\n\na\n\n## User\n\nagain\n");
    EXPECT_EQ(markdown::render(session_of({}, "")), "# Session\n\n");
    EXPECT_EQ(markdown::render(session_of({title("t")}, "")), "# t\n\n");

    // Stored events that could not be read are named in the head, each on one line.
    auto partial = session_of({prompt("kept")});
    partial.unreadable = {{3, "bad\nrow"}, {7, "worse"}};
    EXPECT_EQ(markdown::render(partial),
              "# Session s1\n\n- Model: `anthropic/m:v`\n"
              "- Left out: stored event 3 cannot be read: bad row\n"
              "- Left out: stored event 7 cannot be read: worse\n"
              "\n## User\n\nkept\n");
}

TEST(MarkdownExport, ClosesAFenceThatATextLeavesOpen) {
    const std::pair<std::string, std::string> cases[] = {
        {"```", "\n```"},
        {"```\n", "```"},
        {"````py\ncode\n```", "\n````"},  // a shorter run does not close
        {"~~~\ncode\n~~~~", ""},          // a longer one does
        {"```\ncode\n```  ", ""},         // trailing white space is allowed
        {"```\ncode\n``` x", "\n```"},    // anything else after it is not
        {"```\ncode\n~~~", "\n```"},      // nor the other character
        {"    ```\n", ""},                // indented four spaces: code, not a fence
        {"   ```\n   ```\n", ""},
        {"``` a`b\n", ""},  // a backtick in a backtick fence's info string: no fence
        {"~~~ a`b\r\ncode\r\n", "~~~"},
        {"``\n", ""},
        {"text ```\n", ""},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(markdown::closing(text), expected) << text;
}

// The exported block of one call's arguments.
std::string exported_arguments(const std::string& text) {
    auto shown =
        markdown::render(session_of({prompt("p"), invocation(), call("c", "t"),
                                     arguments("c", text), result("c", ToolOutcome::Output{})}));
    auto start = shown.find("**Tool call** `t`\n\n");
    auto end = shown.find("\n\n_Empty output_");
    if (start == std::string::npos || end == std::string::npos) return shown;
    start += std::string_view("**Tool call** `t`\n\n").size();
    return shown.substr(start, end - start);
}

std::string nested(std::size_t depth, std::string_view inner = "") {
    return std::string(depth, '[') + std::string(inner) + std::string(depth, ']');
}

TEST(MarkdownExport, IndentsArgumentsOnlyAsDeepAndAsLongAsTheStoreReadsThem) {
    std::string wide = "[";
    for (int i = 0; i < 2000; ++i)
        wide += i ? ",[]" : "[]";
    wide += "]";
    std::string indented_127 = "```json\n";
    for (int level = 0; level < 126; ++level)
        indented_127 += std::string(2 * level, ' ') + "[\n";
    indented_127 += std::string(2 * 126, ' ') + "[]\n";
    for (int level = 125; level >= 0; --level)
        indented_127 += std::string(2 * level, ' ') + "]\n";
    indented_127 += "```";
    const std::pair<std::string, std::string> cases[] = {
        // As deep as the reader goes: indented.
        {nested(127), indented_127},
        // Deeper: the text as the model wrote it, however deep.
        {nested(128), "```json\n" + nested(128) + "\n```"},
        {nested(20'000), "```json\n" + nested(20'000) + "\n```"},
        {nested(1'000'000), "```json\n" + nested(1'000'000) + "\n```"},
        {"{\"a\":" + nested(200) + "}", "```json\n{\"a\":" + nested(200) + "}\n```"},
        // Within the depth, but indenting every item 250 columns: as written, too.
        {nested(125, wide), "```json\n" + nested(125, wide) + "\n```"},
        {"[1, 2]", "```json\n[\n  1,\n  2\n]\n```"},
    };
    for (const auto& [text, expected] : cases) {
        auto got = exported_arguments(text);
        EXPECT_EQ(got.size(), expected.size()) << text.substr(0, 40);
        EXPECT_TRUE(got == expected) << text.substr(0, 40);
    }
}

TEST(MarkdownExport, FencesTextWithMoreBackticksThanItHolds) {
    EXPECT_EQ(markdown::fenced("text", "a\n\n"), "```text\na\n```");
    EXPECT_EQ(markdown::fenced("json", "``x````y\r\n"), "`````json\n``x````y\r\n`````");
}

}  // namespace
