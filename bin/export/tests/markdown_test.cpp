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

TEST(MarkdownExport, FencesTextWithMoreBackticksThanItHolds) {
    EXPECT_EQ(markdown::fenced("text", "a\n\n"), "```text\na\n```");
    EXPECT_EQ(markdown::fenced("json", "``x````y\r\n"), "`````json\n``x````y\r\n`````");
}

}  // namespace
