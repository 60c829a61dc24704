#include <gtest/gtest.h>

#include <fmt/format.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <thread>

#include "extensions/mcp/approvals.hpp"
#include "extensions/mcp/config.hpp"
#include "platform/own_folder.hpp"

namespace mcp::approvals {
namespace {

namespace stdfs = std::filesystem;

struct Folder {
    stdfs::path path = stdfs::temp_directory_path() /
                       ("korvel-approvals-" + std::to_string(std::random_device{}()));
    Folder() { stdfs::create_directories(path); }
    ~Folder() { stdfs::remove_all(path); }
};

config::McpServer entry(std::string_view text) {
    auto config = config::Config::from_str(text);
    EXPECT_TRUE(config) << config.error().display();
    return config->servers().at(0);
}

TEST(Approvals, TheHashFollowsTheEntryAsWritten) {
    auto base = entry(R"({"mcpServers":{"s":{"command":"run","args":["${HOME}"]}}})");
    EXPECT_EQ(entry_hash(base), entry_hash(base));
    EXPECT_EQ(entry_hash(base).size(), 64u);
    for (auto changed :
         {R"({"mcpServers":{"t":{"command":"run","args":["${HOME}"]}}})",
          R"({"mcpServers":{"s":{"command":"run","args":["/root"]}}})",
          R"({"mcpServers":{"s":{"command":"run","args":["${HOME}"],"timeout":5}}})",
          R"({"mcpServers":{"s":{"command":"run","args":["${HOME}"],"env":{"A":"1"}}}})"})
        EXPECT_NE(entry_hash(entry(changed)), entry_hash(base)) << changed;
}

TEST(Approvals, TheRequestShowsTheLaunchAndItsVariables) {
    auto asked = request("/w", entry(R"({"mcpServers":{"s":{"command":"${BIN:-node}",
        "args":["a b","${HOME}/x"],"env":{"K":"${TOKEN}"}}}})"));
    EXPECT_EQ(asked.launch, R"("\${BIN:-node}" "a b" "\${HOME}/x")");
    EXPECT_EQ(asked.variables, (std::vector<std::string>{"BIN", "HOME", "TOKEN"}));
    EXPECT_FALSE(asked.http);
    EXPECT_EQ(asked.environment, (std::map<std::string, std::string>{{"K", "${TOKEN}"}}));
    EXPECT_EQ(asked.cwd, std::nullopt);
    auto remote = request("/w", entry(R"({"mcpServers":{"r":{"url":"https://${HOST}/mcp",
        "headers":{"X-Key":"k","Authorization":"Bearer ${T}"}}}})"));
    EXPECT_EQ(remote.launch, "https://${HOST}/mcp");
    EXPECT_TRUE(remote.http);
    EXPECT_EQ(remote.variables, (std::vector<std::string>{"HOST", "T"}));
    EXPECT_EQ(remote.headers, (std::vector<std::string>{"Authorization", "X-Key"}));
    auto placed = request("/w", entry(R"({"mcpServers":{"s":{"command":"run","cwd":"${D}/x"}}})"));
    EXPECT_EQ(placed.cwd, "${D}/x");
    EXPECT_EQ(placed.variables, (std::vector<std::string>{"D"}));
}

TEST(Approvals, RememberedPerWorkspaceInAPrivateFile) {
    Folder folder;
    auto file = folder.path / "data" / "mcp-approvals.json";
    auto data = platform::own_folder::Folder::open(folder.path / "data");
    ASSERT_TRUE(data);
    auto workspace = folder.path / "w";
    stdfs::create_directories(workspace);
    auto first = Approvals::read(*data, "mcp-approvals.json");
    EXPECT_FALSE(first.warning);
    EXPECT_FALSE(first.approvals.approved(workspace, "h1"));

    // Two threads approving at once both keep their approval.
    std::thread other(
        [&] { ASSERT_TRUE(Approvals::remember(*data, "mcp-approvals.json", workspace, "h2")); });
    ASSERT_TRUE(Approvals::remember(*data, "mcp-approvals.json", workspace / ".", "h1"));
    other.join();
    auto loaded = Approvals::read(*data, "mcp-approvals.json");
    EXPECT_FALSE(loaded.warning);
    EXPECT_TRUE(loaded.approvals.approved(workspace, "h1"));
    EXPECT_TRUE(loaded.approvals.approved(workspace / "..", "h1") == false);
    EXPECT_TRUE(loaded.approvals.approved(workspace, "h2"));
    EXPECT_FALSE(loaded.approvals.approved(folder.path, "h1"));
    EXPECT_EQ(stdfs::status(file).permissions() & stdfs::perms::all,
              stdfs::perms::owner_read | stdfs::perms::owner_write);

    std::ofstream(file) << "{not json";
    auto broken = Approvals::read(*data, "mcp-approvals.json");
    ASSERT_TRUE(broken.warning);
    EXPECT_NE(broken.warning->find(file.string()), std::string::npos);
    EXPECT_FALSE(broken.approvals.approved(workspace, "h1"));
}

std::string contents(const stdfs::path& file) {
    std::ifstream in(file);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(Approvals, AFileThatDoesNotReadSaysWhyAndIsNeverReplaced) {
    Folder folder;
    auto file = folder.path / "mcp-approvals.json";
    auto data = platform::own_folder::Folder::open(folder.path);
    ASSERT_TRUE(data);
    auto workspace = folder.path / "w";
    stdfs::create_directories(workspace);
    struct Case {
        std::string_view text;
        std::string_view why;
    };
    for (auto [text, why] : std::initializer_list<Case>{
             {"{not json", "key must be a string at line 1 column 2"},
             {"{\"workspaces\": {}", "EOF while parsing an object at line 1 column 17"},
             {"{} x", "trailing characters at line 1 column 4"},
             {"[]", "not a JSON object"},
             {"{\"workspaces\": []}", "`workspaces` is not an object"},
             {"{\"workspaces\": {\"/w\": [1]}}", "an approval is not a string"},
         }) {
        std::ofstream(file) << text;
        auto read = Approvals::read(*data, "mcp-approvals.json");
        ASSERT_TRUE(read.warning) << text;
        EXPECT_NE(read.warning->find(fmt::format("{}: {};", file.string(), why)), std::string::npos)
            << *read.warning;
        // Another process's approvals may still be in it: the approval is not saved.
        auto remembered = Approvals::remember(*data, "mcp-approvals.json", workspace, "h1");
        ASSERT_FALSE(remembered) << text;
        EXPECT_EQ(remembered.error(), fmt::format("cannot update {}: {}; the file is left as it is",
                                                  file.string(), why));
        EXPECT_EQ(contents(file), text);
    }
    // No temporary file stays behind.
    EXPECT_EQ(std::distance(stdfs::directory_iterator(folder.path), {}), 3);
}

}  // namespace
}  // namespace mcp::approvals
