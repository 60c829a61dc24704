/*
 * Runs the extension against two real MCP servers started with node, one of them serving a
 * temporary directory. For each test the fixture writes that directory, builds a configuration as
 * JSON text, parses it, connects and derives the extension; the tests then call tools through the
 * extension and compare the shown outcomes. Where the servers are not installed, the tests are
 * skipped.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "extensions/mcp/mcp.hpp"
#include "extensions/mcp/tests/extension.hpp"
#include "extensions/mcp/tests/peers.hpp"

namespace mcp {
namespace {

namespace stdfs = std::filesystem;
using nlohmann::json;
using tests::call;
using tests::shown;

// `everything` (server-everything) and `files` (server-filesystem on a temporary root), from a
// configuration file as a workspace would hold it.
class PeerServers : public testing::Test {
  protected:
    void SetUp() override {
        auto everything = tests::server_everything();
        auto filesystem = tests::peer("@modelcontextprotocol/server-filesystem/dist/index.js");
        // GTEST_SKIP returns from SetUp and the test body does not run. TearDown still does;
        // removing a root that was never created is no error.
        if (!everything || !filesystem) GTEST_SKIP() << tests::peers_missing;
        // The directory and its note have to exist before the connection is made, because the file
        // server gets the root as a start argument.
        stdfs::create_directories(root);
        std::ofstream(root / "note.txt") << "inside";
        json file = {
            {"mcpServers",
             {{"files", {{"command", "node"}, {"args", {filesystem->string(), root.string()}}}},
              {"everything", {{"command", "node"}, {"args", {everything->string(), "stdio"}}}}}}};
        auto config = config::Config::from_str(file.dump());
        ASSERT_TRUE(config) << config.error().display();
        connected = Mcp::connect(*config);
        extension = Mcp::extension(connected.state);
    }
    void TearDown() override { stdfs::remove_all(root); }

    // The random suffix keeps test runs side by side out of each other's directory. TearDown
    // removes it while `connected` is still held, as members are destroyed only afterwards.
    stdfs::path root =
        stdfs::temp_directory_path() / ("korvel-peers-" + std::to_string(std::random_device{}()));
    Mcp::Connected connected;
    core::extension::Extension extension;
};

TEST_F(PeerServers, OffersTheirToolsResourcesAndPrompt) {
    EXPECT_TRUE(connected.warnings.empty());
    auto statuses = connected.state->list_servers();
    ASSERT_EQ(statuses.size(), 2u);
    EXPECT_EQ(statuses[0].name, "everything");
    EXPECT_EQ(statuses[1].name, "files");
    auto names = tests::tool_names(extension);
    // The iterator range below takes three names, so a shorter list must stop the test here.
    ASSERT_GE(names.size(), 3u);
    EXPECT_THAT(std::vector(names.begin(), names.begin() + 3),
                testing::ElementsAre("mcp_list_resources", "mcp_list_resource_templates",
                                     "mcp_read_resource"));
    // Only a subset is named, so further tools of these servers do not break the test.
    EXPECT_THAT(names, testing::IsSupersetOf({"everything_echo", "everything_get-tiny-image",
                                              "files_read_text_file"}));
    auto* text =
        std::get_if<core::extension::ExtensionType::Instructions>(&extension.items[0].kind);
    ASSERT_TRUE(text);
    EXPECT_EQ(text->text,
              "Tools named `<server>_<tool>` come from MCP servers; use them for the services that "
              "they connect to. Find and read the resources of MCP servers with the `mcp_*` "
              "resource tools.");
}

TEST_F(PeerServers, CallsConvertTheirAnswers) {
    auto echoed = call(extension, "everything_echo", {{"message", "hi"}});
    EXPECT_EQ(echoed.title, "Call everything/echo message: hi");
    EXPECT_EQ(shown(echoed.outcome), "text:Echo: hi");

    // The answer holds text as well as an image: the text comes first, and the image has to start
    // on a new line as a file with its media type.
    auto image = shown(call(extension, "everything_get-tiny-image", json::object()).outcome);
    EXPECT_TRUE(image.starts_with("text:")) << image;
    EXPECT_NE(image.find("\nfile:image/png:iVBOR"), std::string::npos) << image;

    // Without `message` the server rejects the call, and its error text reaches the caller as a
    // failed outcome, not as ordinary text.
    auto invalid = shown(call(extension, "everything_echo", json::object()).outcome);
    EXPECT_TRUE(invalid.starts_with("fail: MCP error -32602: Input validation error:")) << invalid;

    auto inside = shown(
        call(extension, "files_read_text_file", {{"path", (root / "note.txt").string()}}).outcome);
    EXPECT_EQ(inside, "text:inside");
    // This path lies outside the root given to the server, so the refusal comes from the server
    // and is passed on as a failure.
    auto outside =
        shown(call(extension, "files_read_text_file", {{"path", "/etc/hostname"}}).outcome);
    EXPECT_TRUE(outside.starts_with("fail: Access denied - path outside allowed directories: "))
        << outside;
}

TEST_F(PeerServers, ReadsAndListsResources) {
    auto blob = shown(call(extension, "mcp_read_resource",
                           {{"server", "everything"}, {"uri", "demo://resource/dynamic/blob/1"}})
                          .outcome);
    ASSERT_TRUE(blob.starts_with("file:")) << blob;
    auto listed = call(extension, "mcp_list_resources", {{"server", "everything"}});
    auto* output = std::get_if<core::session::ToolOutcome::Output>(&listed.outcome.kind);
    ASSERT_TRUE(output) << shown(listed.outcome);
    const auto& value = std::get<core::session::Content::Json>(output->contents[0].kind).value;
    ASSERT_FALSE(value["resources"].empty());
    // Each listed resource is expected to carry the name of its server, which mcp_read_resource
    // needs along with the URI.
    EXPECT_EQ(value["resources"][0]["server"], "everything");
}

}  // namespace
}  // namespace mcp
