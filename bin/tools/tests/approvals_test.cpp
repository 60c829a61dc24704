/*
 * Checks how the approval gate treats an approvals file that it cannot read and a data folder that
 * another user has swapped. The fixture points the provider backing at a temporary folder, and
 * each gating call offers the same single server, so one approved or one skipped server tells the
 * result. A call with an approving asker followed by one with an empty asker shows whether an
 * approval was kept.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <unistd.h>

#include "bin/provider/backing.hpp"
#include "bin/tools/approvals.hpp"
#include "bin/tools/tests/workspace.hpp"

namespace {

using korvel::tools::approvals::gate;
namespace granted = ::mcp::approvals;

// Gives the bytes unchanged, or an empty string when the file cannot be opened, so a comparison
// with expected text also fails for a missing file.
std::string read(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// A temporary folder whose "data/korvel.db" is the database the approvals file lies beside.
class Approvals : public ::testing::Test {
  protected:
    // The store always fails and only the database path is usable. What `use_backing` returns is
    // kept for `TearDown`, which must put it back because the path callback refers to this
    // fixture.
    void SetUp() override {
        backing = korvel::provider::use_backing(
            {[]() -> core::Result<std::shared_ptr<core::store::Store>> {
                 return core::fail("no store in this test");
             },
             [this]() -> core::Result<std::filesystem::path> {
                 return folder.root / "data" / "korvel.db";
             }});
    }
    void TearDown() override { korvel::provider::use_backing(std::move(backing)); }

    // Parses the configuration afresh for each call, so that approvals can carry over from one
    // call to the next only outside of it.
    korvel::tools::approvals::Gated gated(const granted::Asker& asker,
                                          std::vector<std::string>& warnings) {
        auto config = ::mcp::config::Config::from_str(R"({"mcpServers":{"m":{"command":"x"}}})");
        EXPECT_TRUE(config);
        return gate(folder.root / "work", *config, asker, warnings);
    }

    tools_test::Folder folder;
    std::filesystem::path file = folder.root / "data" / "mcp-approvals.json";
    korvel::provider::Backing backing;
};

TEST_F(Approvals, AFileThatCannotBeReadIsNeverReplacedAndItsFaultIsNamed) {
    const std::pair<std::string, std::string> cases[] = {
        {"{\"workspaces\": {\"/other\": [\"h\"]},}", "trailing comma at line 1 column 34"},
        {"{\"workspaces\": {\"/other\": [\"h\"]}\n",
         "EOF while parsing an object at line 2 column 0"},
        {"{\"workspaces\": {\"/other\": [\"h\"]}} x", "trailing characters at line 1 column 35"},
        {"[\"/other\"]", "not a JSON object"},
        {"{\"workspaces\": [\"/other\"]}", "`workspaces` is not an object"},
        {"{\"workspaces\": {\"/other\": \"h\"}}", "an approval list is not an array"},
    };
    auto approve = [](const granted::Request&) { return granted::Answer::Approve; };
    for (const auto& [text, fault] : cases) {
        folder.write("data/mcp-approvals.json", text);
        std::vector<std::string> warnings;
        auto approved = gated(approve, warnings);
        // The unreadable file does not block an approval given now.
        EXPECT_EQ(approved.approved.servers().size(), 1u) << text;
        EXPECT_EQ(warnings,
                  std::vector<std::string>{
                      "cannot read the MCP server approvals in " + file.string() + ": " + fault +
                      "; no workspace server counts as approved, and the file is left as it is: "
                      "approvals given now hold for this run only"})
            << text;
        EXPECT_EQ(read(file), text) << "the other workspaces' approvals stay";

        // The approval held for that run only.
        warnings.clear();
        // An empty asker approves nothing new, so a server approved here would have to come from
        // the earlier call.
        auto later = gated({}, warnings);
        EXPECT_TRUE(later.approved.servers().empty()) << text;
        EXPECT_EQ(later.skipped.size(), 1u) << text;
    }

    // A file that reads well takes the approval, and it holds from then on.
    std::filesystem::remove(file);
    std::vector<std::string> warnings;
    EXPECT_EQ(gated(approve, warnings).approved.servers().size(), 1u);
    // No one is asked this time, so the approval must come from the file that the call before
    // wrote. The warnings are not cleared between the two calls, so the check below covers both.
    EXPECT_EQ(gated({}, warnings).approved.servers().size(), 1u);
    EXPECT_TRUE(warnings.empty());
}

// Another user who may change the way to the data folder after the approvals were first read
// swaps in a folder of their own, with an approval and a link at the lock file: no approval of
// theirs counts, and nothing is written through their link nor into their folder.
TEST_F(Approvals, ASwappedDataFolderGivesNoApproval) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root can give a folder to another user";
    auto approve = [](const granted::Request&) { return granted::Answer::Approve; };
    std::vector<std::string> warnings;
    // Gates once while the folder is still root's own, which shows that the later refusal comes
    // from the change of owner and not from the setup.
    ASSERT_EQ(gated(approve, warnings).approved.servers().size(), 1u);
    ASSERT_TRUE(warnings.empty()) << warnings.front();
    std::filesystem::remove(file);

    auto config = ::mcp::config::Config::from_str(R"({"mcpServers":{"m":{"command":"x"}}})");
    // The planted entry carries the real hash of the same server and the canonical workspace path,
    // so it would match if the file were believed. Doubled braces are literal ones in the format
    // string.
    auto hash = granted::entry_hash(config->servers().at(0));
    auto planted = fmt::format(R"({{"workspaces":{{"{}":["{}"]}}}})",
                               std::filesystem::canonical(folder.root / "work").string(), hash);
    auto target = folder.write("precious", "root's own words\n");
    // Renaming `data` needs write access to the folder that holds it, so that folder is given to
    // user 65534, under whom the command below runs.
    ASSERT_EQ(::chown(folder.root.c_str(), 65534, 65534), 0);
    // The sequence `'\''` closes the quoted `sh -c` argument, adds a literal quote and opens it
    // again. The inner shell thus gets the JSON in single quotes and keeps its double quotes.
    ASSERT_EQ(
        std::system(fmt::format("setpriv --reuid=65534 --regid=65534 --clear-groups sh -c "
                                "'cd {} && mv data moved && mkdir data && echo {} > "
                                "data/mcp-approvals.json && ln -s {} "
                                "data/mcp-approvals.json.lock'",
                                folder.root.string(), "'\\''" + planted + "'\\''", target.string())
                        .c_str()),
        0);
    // Proves that the swap took place before anything is concluded from it; the line break comes
    // from `echo`.
    ASSERT_EQ(read(file), planted + "\n");

    auto unasked = gated({}, warnings);
    EXPECT_TRUE(unasked.approved.servers().empty());
    EXPECT_EQ(unasked.skipped.size(), 1u);
    // The refusal names the folder above `data`, since its owner can replace `data` at will.
    auto refusal = fmt::format(
        "cannot read the MCP server approvals: the folder `{}` belongs to another user or may be "
        "changed by others, who could make korvel run their programs: make it yours alone "
        "(`chown` it to yourself and `chmod go-w` it), or set XDG_DATA_HOME to a folder of your "
        "own; no workspace server counts as approved",
        folder.root.string());
    EXPECT_EQ(warnings, std::vector<std::string>{refusal});

    // An approval given now holds for this run, and goes nowhere.
    warnings.clear();
    EXPECT_EQ(gated(approve, warnings).approved.servers().size(), 1u);
    EXPECT_EQ(warnings, std::vector<std::string>{refusal});
    EXPECT_EQ(read(target), "root's own words\n");
    EXPECT_EQ(read(file), planted + "\n");
    // The file was removed before the swap, so finding one here would mean that the approval was
    // written into the folder moved aside.
    EXPECT_FALSE(std::filesystem::exists(folder.root / "moved" / "mcp-approvals.json"));
    // Gives the folder back to root before the fixture is torn down.
    ASSERT_EQ(::chown(folder.root.c_str(), 0, 0), 0);
}

}  // namespace
