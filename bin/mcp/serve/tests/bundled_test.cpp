/*
 * Runs the built-in tools directly, without the JSON-RPC layer, on a file in a test folder, then
 * checks both the file on disk and the events the session recorded.
 */
#include "bin/mcp/serve/tools.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "bin/agent/workspace.hpp"
#include "bin/interactive/tests/folders.hpp"

namespace korvel::mcp::serve::tools {
namespace {

using core::session::Event;
using core::session::ModelResponse;

TEST(McpServeBundled, CallsAreRecordedUnderNumberedIdsAndSeenByTheNextCall) {
    const auto& folders = interactive_test::folders();
    std::ofstream(folders.work / "file.txt") << "one\n";
    auto bundled = Bundled::create(agent::workspace::at(folders.work));
    ASSERT_TRUE(bundled) << bundled.error().render();
    // An unknown name gives no result and uses up no number: the first real call below is still
    // mcp-1.
    EXPECT_FALSE(bundled->call("no_such_tool", nlohmann::json::object(), {}));

    auto read = bundled->call("fs_read", {{"paths", {"file.txt"}}}, {});
    ASSERT_TRUE(read);
    EXPECT_EQ((*read)["isError"], false) << read->dump();
    // An edit needs the file read in the same session first.
    auto edit = bundled->call(
        "fs_edit", {{"path", "file.txt"}, {"oldString", "one"}, {"newString", "two"}}, {});
    // Success here also shows that both calls share one session, since the edit depends on the
    // read before it.
    ASSERT_TRUE(edit);
    EXPECT_EQ((*edit)["isError"], false) << edit->dump();
    std::ifstream edited(folders.work / "file.txt");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(edited), {}), "two\n");

    std::vector<std::string> ids;
    for (const auto& [time, event] : bundled->session().events)
        if (const auto* response = std::get_if<Event::Response>(&event.kind))
            if (const auto* call = std::get_if<ModelResponse::ToolCall>(&response->response.kind))
                ids.push_back(call->id + " " + call->name);
    // Ids count up from 1 in call order, and the two entries show that the unknown tool left no
    // tool call behind.
    EXPECT_EQ(ids, (std::vector<std::string>{"mcp-1 fs_read", "mcp-2 fs_edit"}));
    // The workspace, then four events a call.
    EXPECT_EQ(bundled->session().events.size(), 9u);
    EXPECT_TRUE(bundled->session().id.empty());
}

}  // namespace
}  // namespace korvel::mcp::serve::tools
