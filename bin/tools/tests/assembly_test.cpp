/*
 * Checks how a workspace's tool set is put together: the order of its extensions, tools, widgets
 * and commands, which MCP servers are chosen, and which of them may start. The fixture installs an
 * in-memory store and a temporary data path before a test and puts the former backing back
 * afterwards. Most tests call prepare_with, which yields tools, warnings and, where there are
 * servers to connect or to report, a pending part. connect() then consumes that result and turns
 * each server that fails into a warning. The last tests call arrange and core_extension directly
 * with small stubs.
 */
#include <gtest/gtest.h>

#include "bin/agent/tests/fakes.hpp"
#include "bin/provider/backing.hpp"
#include "bin/tools/extensions.hpp"
#include "bin/tools/tests/workspace.hpp"
#include "bin/tools/tools.hpp"
#include "extensions/browser/src/browsers.hpp"
#include "stores/local/local.hpp"

namespace {

using core::extension::Extension;
using core::store::mcp::McpServer;
using core::store::mcp::McpTransport;
using korvel::tasks::Tasks;
using namespace korvel::tools;

// The tools of a workspace's tool set without MCP servers, in order; the browser tools only
// where a browser is found.
const std::vector<std::string> builtin_tools = [] {
    // The tests compare whole vectors, so a tool that is added, renamed or moved must be changed
    // here at the same position.
    std::vector<std::string> names = {
        "fs_read",          "fs_read_image", "fs_glob",        "fs_grep",        "fs_edit",
        "fs_write",         "fs_patch",      "fs_move",        "fs_delete",      "terminal",
        "terminal_status",  "terminal_stop", "terminal_wait",  "terminal_input", "termemu_open",
        "termemu_snapshot", "termemu_send",  "termemu_resize", "termemu_close",  "termemu_list",
        "exec_js",          "web_fetch",     "pdf_info",       "pdf_read",       "pdf_search",
        "pdf_render"};
    // Looked up while the globals are initialized, so the expected list fits the machine the tests
    // run on: 26 + 7 + 3 = 36 names with a browser, 29 without one.
    if (::browser::Browsers::create().shared())
        for (const auto* name :
             {"browser_navigate", "browser_snapshot", "browser_act", "browser_screenshot",
              "browser_eval", "browser_tabs", "browser_logs"})
            names.emplace_back(name);
    // These are added last because the goals extension comes after the browser; they cannot join
    // the list above without breaking the order.
    for (const auto* name : {"goal_create", "goal_update", "goal_list"})
        names.emplace_back(name);
    return names;
}();

// The built-in tools and, after them, the task tools of a conversation that may start tasks.
const std::vector<std::string> conversation_tools = [] {
    // Globals of one source file are initialized in the order of their definitions, so
    // builtin_tools is already filled here. Moving this definition above it would copy an empty
    // vector.
    auto names = builtin_tools;
    // The core extension follows goals, which puts the task tools at the end. Tools of MCP servers
    // come after these, and RemoteToolsTakeNoNameOfTheOtherTools counts on that.
    for (const auto* name :
         {"task", "task_send", "task_status", "task_stop", "task_wait", "models"})
        names.emplace_back(name);
    return names;
}();

std::vector<std::string> names_of(const std::vector<Extension>& extensions) {
    std::vector<std::string> out;
    for (const auto& extension : extensions)
        out.push_back(extension.name);
    return out;
}

std::vector<std::string> widget_names(const Widgets& widgets) {
    std::vector<std::string> out;
    for (const auto& widget : widgets)
        out.push_back(widget->info().name);
    return out;
}

// Throws std::bad_variant_access for a server reached by URL, so it is called only for servers
// that were configured with a command.
std::string command_of(const McpServer& server) {
    return std::get<McpTransport::Stdio>(server.transport.kind).command;
}

// Joins the text without escaping, so neither argument may hold a quote or a backslash. For "s"
// and "c" the result is {"mcpServers": {"s": {"command": "c"}}}.
std::string stdio_config(const std::string& name, const std::string& command) {
    return R"({"mcpServers": {")" + name + R"(": {"command": ")" + command + R"("}}})";
}

// A temporary workspace, and a real in-memory store for the saved MCP servers.
class Assembly : public ::testing::Test {
  protected:
    void SetUp() override {
        auto memory = local::Local::memory();
        ASSERT_TRUE(memory) << memory.error().message;
        store = std::make_shared<local::Local>(std::move(*memory));
        use = std::make_unique<agent_test::UseStore>(store);
        // use_backing returns the backing it replaces, which is kept for TearDown. The two
        // functions capture this and read the members when they are called, so they must not stay
        // installed after the fixture is gone.
        backing = korvel::provider::use_backing(
            {[this]() -> core::Result<std::shared_ptr<core::store::Store>> { return store; },
             [this]() -> core::Result<std::filesystem::path> {
                 // The store lives in memory, but this path still matters: the approvals of
                 // workspace servers are written to the same folder, as data/mcp-approvals.json.
                 return root / "data" / "korvel.db";
             }});
    }
    void TearDown() override {
        // Undoes SetUp in reverse order, while the store and the folder still exist.
        use.reset();
        korvel::provider::use_backing(std::move(backing));
    }

    core::session::Workspace workspace() const { return folder.workspace(); }
    // The path is relative to the temporary root, not to the workspace: "work/AGENTS.md" lands
    // inside the workspace, "one.json" beside it.
    std::filesystem::path write(const std::filesystem::path& relative, const std::string& text) {
        return folder.write(relative, text);
    }

    // Prepares the workspace and records a failure without ending the test: the caller then gets
    // an empty set instead of reading a value that is not there. Without an asker nobody can
    // approve the servers of .mcp.json, so those not approved before are left out.
    Prepared prepared(const Sources& sources, const ::mcp::approvals::Asker& asker = {}) {
        auto result = prepare_with(workspace(), sources, asker);
        // The message is only evaluated when the check fails, so error() is not called on a result
        // that holds a value.
        EXPECT_TRUE(result) << result.error().render();
        return result ? std::move(*result) : Prepared{no_tools(), {}, std::nullopt};
    }
    // Tasks gets a null runner, so this set cannot start tasks.
    static Tools no_tools() {
        return Tools{{}, {}, {}, {}, {}, {}, Tasks::with(nullptr, 0, std::nullopt, {}, nullptr)};
    }

    // Declared first, so it is destroyed last, after the store and the hooks below.
    tools_test::Folder folder;
    // Refers into folder and therefore has to stay below it.
    const std::filesystem::path& root = folder.root;
    std::shared_ptr<local::Local> store;
    std::unique_ptr<agent_test::UseStore> use;
    korvel::provider::Backing backing;
};

// Pins the orders users and models see. The tool names follow the extensions, which is why the
// goal tools come before the task tools of core.
TEST_F(Assembly, ExtensionsComeInTheirFixedOrder) {
    std::vector<std::string> warnings;
    auto loaded = Extensions::load(workspace().directory, std::nullopt, Sources::All{}, warnings);
    ASSERT_TRUE(loaded) << loaded.error().render();
    // A Tasks without a runner is enough: passing a pointer at all puts core between goals and
    // mcp, while nullptr leaves core out and keeps the rest in place.
    auto tasks = Tasks::with(nullptr, 0, std::nullopt, {}, nullptr);
    EXPECT_EQ(
        names_of(loaded->extensions.all(&tasks)),
        (std::vector<std::string>{"instructions", "fs", "terminal", "termemu", "exec", "web", "pdf",
                                  "browser", "skill", "goals", "core", "mcp", "status"}));
    EXPECT_EQ(names_of(loaded->extensions.all(nullptr)),
              (std::vector<std::string>{"instructions", "fs", "terminal", "termemu", "exec", "web",
                                        "pdf", "browser", "skill", "goals", "mcp", "status"}));
    EXPECT_TRUE(warnings.empty());

    auto tools = prepared(Sources::All{}).tools;
    EXPECT_EQ(names(tools.tools), conversation_tools);
    // Both maps are keyed by the tool's name and lead back to the extension that offers it.
    EXPECT_EQ(tools.groups.at("fs_read"), "fs");
    EXPECT_EQ(tools.origins.at("exec_js"), (toggles::Origin{"exec", std::nullopt}));
    // The system text is optional, so each check tests for it first; a missing text then fails the
    // check instead of being dereferenced.
    EXPECT_TRUE(tools.system && tools.system->find("`exec_js`") != std::string::npos);
    EXPECT_TRUE(tools.system && tools.system->find("Use `terminal` only") != std::string::npos);
    EXPECT_TRUE(tools.system &&
                tools.system->find("Use the `termemu_*` tools") != std::string::npos);
    EXPECT_EQ(tools.groups.at("termemu_send"), "termemu");
    EXPECT_EQ(tools.groups.at("pdf_info"), "pdf");
    EXPECT_TRUE(tools.system && tools.system->find("Use the `pdf_*` tools") != std::string::npos);
    ASSERT_TRUE(tools.tasks.runner()) << "a full tool set can start tasks";
    EXPECT_EQ(tools.tasks.depth(), 0u);
    auto bar = tools.widgets();
    // The status widgets frame the bar: four in front and status.sending at the end, with
    // core.tasks ahead of the widgets of the other extensions.
    EXPECT_EQ(widget_names(bar),
              (std::vector<std::string>{"status.model", "status.context", "status.speed",
                                        "status.cost", "core.tasks", "fs.directory",
                                        "goals.progress", "status.sending"}));
    // bar still holds the first set, so its addresses cannot have been reused and an unequal
    // pointer does mean a new widget.
    EXPECT_NE(tools.widgets()[1], bar[1]) << "each call builds fresh widgets";
    std::vector<std::string> commands;
    for (const auto& command : tools.commands)
        commands.push_back(command->info().name);
    EXPECT_EQ(commands, (std::vector<std::string>{"skills", "goals", "mcp", "usage"}));
}

// Covers the four states of AGENTS.md: missing, readable, unreadable, and a link that leaves the
// workspace. Only the unreadable one makes the preparation fail.
TEST_F(Assembly, WorkspaceInstructions) {
    auto without = prepare_with(workspace(), Sources::All{});
    ASSERT_TRUE(without) << "a missing AGENTS.md is no error";

    write("work/AGENTS.md", "Use tabs.");
    // The instructions belong to the workspace and not to its tools, so the set without tools must
    // carry them too.
    for (const Sources& sources : {Sources(Sources::All{}), Sources(Sources::None{})}) {
        auto tools = prepared(sources).tools;
        ASSERT_TRUE(tools.system);
        // Where other extensions add text, it follows after the separator; where none does,
        // AGENTS.md is the whole system text. Either way it comes first.
        EXPECT_TRUE(tools.system->starts_with("Use tabs.\n\n---\n\n") ||
                    *tools.system == "Use tabs.")
            << *tools.system;
    }

    // The file has to go first, since a directory cannot be created under a name that a regular
    // file holds.
    std::filesystem::remove(root / "work/AGENTS.md");
    std::filesystem::create_directories(root / "work/AGENTS.md");
    for (const Sources& sources : {Sources(Sources::All{}), Sources(Sources::None{})}) {
        // Called without the helper, because prepared() would record the expected failure as a
        // failed check.
        auto failed = prepare_with(workspace(), sources);
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error().render(),
                  "failed to read `AGENTS.md`: Is a directory (os error 21)");
    }

    // A link out of the workspace is left out with a warning; the rest is prepared.
    std::filesystem::remove(root / "work/AGENTS.md");
    write("secret", "hidden");
    // A relative link target is resolved from the link's own folder, so work/../secret is the file
    // just written beside the workspace.
    std::filesystem::create_symlink("../secret", root / "work/AGENTS.md");
    for (const Sources& sources : {Sources(Sources::All{}), Sources(Sources::None{})}) {
        auto result = prepared(sources);
        // Without tools there may be no system text at all, which also means that nothing leaked
        // into it.
        EXPECT_TRUE(!result.tools.system ||
                    result.tools.system->find("hidden") == std::string::npos);
        // Has to be an ASSERT, since the next check reads the first warning.
        ASSERT_FALSE(result.warnings.empty());
        EXPECT_TRUE(
            result.warnings[0].starts_with("failed to read `AGENTS.md`: the link leads to "))
            << result.warnings[0];
    }
}

// The name "s" is defined four times: in the store, in .mcp.json and in both files. The file given
// last decides, and servers defined only once are kept, which leaves s, kept and w.
TEST_F(Assembly, TheLastMcpSourceWins) {
    McpServer saved{"s", McpTransport::Stdio{"saved", {}, {}, std::nullopt},
                    core::store::mcp::ProtocolEra::Auto, core::Duration{60, 0}, std::nullopt};
    ASSERT_TRUE(store->create_mcp_server(saved));
    // The same record under a second name, which no other source defines, shows that a saved
    // server survives when it is not overridden.
    McpServer kept = saved;
    kept.name = "kept";
    ASSERT_TRUE(store->create_mcp_server(kept));
    // The server w has a loopback address, so the attempt to connect below stays on this machine.
    write("work/.mcp.json",
          R"({"mcpServers": {"s": {"command": "workspace"}, "w": {"url": "http://127.0.0.1:1"}}})");
    auto first = write("one.json", stdio_config("s", "first file"));
    auto second = write("two.json", stdio_config("s", "second file"));

    // The approval is needed for w: an entry of .mcp.json that is not approved does not get into
    // the list of servers.
    auto result = prepared(Sources::All{{first, second}},
                           [](const auto&) { return ::mcp::approvals::Answer::Approve; });
    ASSERT_TRUE(result.pending);
    const auto& mcp = result.pending->mcp;
    ASSERT_EQ(mcp.servers().size(), 3u);
    EXPECT_EQ(command_of(*mcp.get("s")), "second file");
    EXPECT_EQ(command_of(*mcp.get("kept")), "saved");
    EXPECT_TRUE(mcp.get("w"));
    EXPECT_TRUE(result.pending->skipped.empty());
    EXPECT_TRUE(result.pending->extensions.mcp_servers.empty()) << "filled only when connecting";

    // The same two files in the other order give the other command, so the position decides and
    // not the file's name.
    auto reversed = prepared(Sources::All{{second, first}});
    EXPECT_EQ(command_of(*reversed.pending->mcp.get("s")), "first file");

    auto only_files = prepared(Sources::Files{{first}});
    ASSERT_EQ(only_files.pending->mcp.servers().size(), 1u) << "no saved records, no .mcp.json";
    EXPECT_EQ(command_of(*only_files.pending->mcp.get("s")), "first file");

    // connect() consumes the result. The reference mcp points into result.pending and must not be
    // used from here on.
    auto connected = std::move(result).connect();
    EXPECT_FALSE(connected.pending);
    // Neither the commands nor the address lead to a working server, so there is one warning for
    // each of the three, ordered by name. The other tools are still all there.
    ASSERT_EQ(connected.warnings.size(), 3u);
    EXPECT_TRUE(connected.warnings[0].starts_with("MCP server `kept`: connection failed: "));
    EXPECT_TRUE(connected.warnings[1].starts_with("MCP server `s`: connection failed: "));
    EXPECT_TRUE(connected.warnings[2].starts_with("MCP server `w`: connection failed: "));
    EXPECT_EQ(names(connected.tools.tools), conversation_tools);
}

// The file lists b before a, yet the servers come out as a, b: the order is that of the names, not
// that of the text.
TEST_F(Assembly, PendingConnectNamesTheServersInConfigurationOrder) {
    auto file =
        write("servers.json", R"({"mcpServers": {"b": {"command": "x"}, "a": {"url": "u"}}})");
    auto result = prepared(Sources::Files{{file}});
    ASSERT_TRUE(result.pending);
    // Taken out of the result to run the two steps apart: connect() tries the servers and returns
    // the warnings, then tools() consumes the pending part and builds the set.
    Pending pending = std::move(*result.pending);
    auto warnings = pending.connect();
    EXPECT_EQ(warnings.size(), 2u);
    // Both connections failed, and both names are listed all the same.
    EXPECT_EQ(pending.extensions.mcp_servers, (std::vector<std::string>{"a", "b"}));
    auto tools = std::move(pending).tools();
    EXPECT_EQ(names(tools.tools), conversation_tools);
}

// Separates sources that are passed over from those that end the preparation: a directory named
// .mcp.json is skipped, while an invalid file given by the caller or an unreadable store is an
// error.
TEST_F(Assembly, McpSourcesThatAreSkippedOrFail) {
    std::filesystem::create_directories(root / "work/.mcp.json");
    auto file = write("one.json", stdio_config("s", "c"));
    auto skipped = prepared(Sources::All{{file}});
    ASSERT_TRUE(skipped.pending) << "a .mcp.json directory is skipped, the files still count";
    EXPECT_EQ(skipped.pending->mcp.servers().size(), 1u);

    // The .mcp.json directory is still there, but on its own it leaves nothing to connect.
    auto none = prepared(Sources::All{});
    EXPECT_FALSE(none.pending) << "no server configured";
    // With nothing pending, connect() hands the prepared tools on unchanged.
    auto unchanged = std::move(none).connect();
    EXPECT_TRUE(unchanged.warnings.empty());
    EXPECT_EQ(names(unchanged.tools.tools), conversation_tools);

    auto bad = write("bad.json", R"({"mcpServers": {"s": {}}})");
    // The valid file comes first and does not help: one bad file fails the whole call, and the
    // message names that file and the server in it.
    auto failed = prepare_with(workspace(), Sources::All{{file, bad}});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().render(), "invalid MCP config `" + bad.string() +
                                           "`: MCP server `s`: an MCP server needs a `command` "
                                           "or a `url`");

    // Takes the place of the fixture's store for the rest of the test, so the checks that need a
    // working store have to stand above it.
    agent_test::UseStore broken(korvel::agent::StoreSource(
        [] { return std::unexpected(core::store::StoreError{"cannot open the database"}); }));
    auto unreadable = prepare_with(workspace(), Sources::All{});
    ASSERT_FALSE(unreadable);
    EXPECT_EQ(unreadable.error().render(), "cannot open the database");
    EXPECT_TRUE(prepare_with(workspace(), Sources::Files{})) << "Files reads no saved records";
}

// Follows one entry of .mcp.json through its states: nobody to ask, declined, approved,
// remembered, changed, and at last given as a file by the caller.
TEST_F(Assembly, WorkspaceServersStartOnlyOnceApproved) {
    // The server's command creates this file, so its existence tells whether the process was
    // really started.
    auto marker = root / "marker";
    std::string entry = R"({"mcpServers": {"m": {"command": "sh", "args": ["-c", "touch )" +
                        marker.string() + R"(", "${FLAG:-x}"]}}})";
    auto file = write("work/.mcp.json", entry);
    const std::string not_approved =
        "MCP server `m`: not started: its entry in the workspace's .mcp.json is not approved "
        "(approve it in the interactive mode, or pass the file with --mcp-config)";

    // Although no server is left, pending is set, because connect() still has to report the
    // skipped one.
    auto without = prepared(Sources::All{});
    ASSERT_TRUE(without.pending);
    EXPECT_TRUE(without.pending->mcp.servers().empty());
    auto skipped = std::move(without).connect();
    EXPECT_EQ(skipped.warnings, std::vector<std::string>{not_approved});
    EXPECT_FALSE(std::filesystem::exists(marker));

    std::vector<::mcp::approvals::Request> asked;
    // Makes an asker that notes each request and gives a fixed answer. The answer is captured by
    // value because the parameter is gone by the time the asker runs; the list is shared by
    // reference.
    auto answer = [&](::mcp::approvals::Answer given) {
        return [&asked, given](const ::mcp::approvals::Request& request) {
            asked.push_back(request);
            return given;
        };
    };
    // NotNow is not remembered: the next preparation asks again, which brings the count to 2.
    auto declined =
        std::move(prepared(Sources::All{}, answer(::mcp::approvals::Answer::NotNow))).connect();
    EXPECT_EQ(declined.warnings,
              std::vector<std::string>{
                  "MCP server `m`: not started: its entry in the workspace's .mcp.json was not "
                  "approved this time (you are asked again when korvel next starts in this "
                  "workspace, or pass the file with --mcp-config)"});
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].server, "m");
    EXPECT_EQ(asked[0].workspace, workspace().directory);
    // The variable's value becomes the script's $0, and touches nothing.
    EXPECT_EQ(asked[0].launch, "sh -c \"touch " + marker.string() + "\" \"\\${FLAG:-x}\"");
    EXPECT_EQ(asked[0].variables, std::vector<std::string>{"FLAG"});

    // The approval only admits the server to the list; it is connect() that starts the process.
    auto approved = prepared(Sources::All{}, answer(::mcp::approvals::Answer::Approve));
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_TRUE(approved.pending->mcp.get("m"));
    (void)std::move(approved).connect();
    // The script ends after its touch and never speaks MCP, so the result of connect() is ignored
    // and only the file counts.
    EXPECT_TRUE(std::filesystem::exists(marker));
    EXPECT_TRUE(std::filesystem::exists(root / "data" / "mcp-approvals.json"));

    // This asker would decline, but it is not called: the stored approval admits the server.
    auto again = prepared(Sources::All{}, answer(::mcp::approvals::Answer::NotNow));
    EXPECT_EQ(asked.size(), 2u) << "an approved entry is not asked about again";
    EXPECT_TRUE(again.pending->mcp.get("m"));

    // Cuts the three closing braces, adds an env object to the entry and closes it all again, now
    // with four braces because env needs its own.
    write("work/.mcp.json", entry.substr(0, entry.size() - 3) + R"(, "env": {"A": "1"}}}})");
    auto changed = prepared(Sources::All{}, answer(::mcp::approvals::Answer::NotNow));
    EXPECT_EQ(asked.size(), 3u) << "a changed entry is asked about again";
    // The approval belongs to the old content of the entry and does not carry over to the new one.
    EXPECT_FALSE(changed.pending->mcp.get("m"));

    // This is the same changed .mcp.json, but named by the caller, so it counts without an
    // approval and is not reported as skipped either.
    auto given = prepared(Sources::All{{file}});
    EXPECT_TRUE(given.pending->mcp.get("m")) << "the file given with --mcp-config needs none";
    EXPECT_TRUE(given.pending->skipped.empty());
}

// The server is called fs, so its tools get the prefix fs_ and could collide with the built-in
// ones. A name already taken gets a number: fs_read exists, so the remote one becomes fs_read_2.
// Remote names that come out alike are told apart in the same way, as fs_a_b and fs_a_b_2.
TEST_F(Assembly, RemoteToolsTakeNoNameOfTheOtherTools) {
    auto file = write("servers.json", R"({"mcpServers": {"fs": {"command": ")" MCP_FAKE_SERVER
                                      R"(", "args": ["names"]}}})");
    auto result = prepared(Sources::Files{{file}});
    auto connected = std::move(result).connect();
    auto all = names(connected.tools.tools);
    // Remote tools come last, so skipping as many names as conversation_tools has leaves just
    // them. The list must therefore match the real set, browser tools included.
    std::vector<std::string> remote(all.begin() + conversation_tools.size(), all.end());
    EXPECT_EQ(remote, (std::vector<std::string>{"fs_read_2", "fs_do_it_", "fs_a_b", "fs_a_b_2"}));
}

// The workspace directory is a regular file here. The preparation fails as a whole instead of
// returning a set without the file system tools.
TEST_F(Assembly, AnUnusableRootFailsTheFileSystemTools) {
    auto file = write("plain", "x");
    auto failed = prepare_with({file, root}, Sources::Files{});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().render(),
              "failed to initialize file system tools: file system root `" + file.string() +
                  "` is not a directory");
}

// Leaving out the tools does not empty the set: the status and directory widgets and the usage
// command remain, while those of core and goals are gone.
TEST_F(Assembly, TheNoToolsSet) {
    auto result = prepared(Sources::None{});
    EXPECT_FALSE(result.pending);
    EXPECT_TRUE(result.warnings.empty());
    EXPECT_TRUE(result.tools.tools.empty());
    EXPECT_TRUE(result.tools.groups.empty());
    EXPECT_FALSE(result.tools.system) << "no AGENTS.md, and the status extension has no text";
    EXPECT_FALSE(result.tools.tasks.runner());
    EXPECT_EQ(widget_names(result.tools.widgets()),
              (std::vector<std::string>{"status.model", "status.context", "status.speed",
                                        "status.cost", "fs.directory", "status.sending"}));
    ASSERT_EQ(result.tools.commands.size(), 1u);
    EXPECT_EQ(result.tools.commands[0]->info().name, "usage");
}

// Tools offered to MCP clients are the built-in ones only. The saved server and AGENTS.md are set
// up here to show that neither gets in, and there are no task tools.
TEST_F(Assembly, BundledToolsForMcpClients) {
    ASSERT_TRUE(store->create_mcp_server({"s", McpTransport::Stdio{"c", {}, {}, std::nullopt},
                                          core::store::mcp::ProtocolEra::Auto, core::Duration{1, 0},
                                          std::nullopt}));
    write("work/AGENTS.md", "not for MCP clients");
    auto result = bundled(workspace().directory);
    ASSERT_TRUE(result) << result.error().render();
    EXPECT_EQ(names(result->tools), builtin_tools);
    // The text of the tools themselves is still present; only the workspace's own instructions are
    // missing.
    ASSERT_TRUE(result->system);
    EXPECT_EQ(result->system->find("not for MCP clients"), std::string::npos);
}

// A widget that is only its name.
class Named : public core::extension::widget::Widget {
  public:
    explicit Named(std::string name) : name_(std::move(name)) {}
    core::extension::widget::WidgetInfo info() const override { return {name_, ""}; }
    core::Spans render() const override { return {}; }
    void feed(const core::session::Event&) override {}
    void update(const core::client::State&) override {}

  private:
    std::string name_;
};

Extension with_widgets(std::string name, std::vector<std::string> widgets) {
    Extension extension{std::move(name), "", {}};
    // Each widget is turned into a pointer to the base class first, and the item is built from
    // that.
    for (auto& widget : widgets)
        extension.items.emplace_back(
            std::shared_ptr<core::extension::widget::Widget>(std::make_shared<Named>(widget)));
    return extension;
}

TEST(Arrange, StatusWidgetsFrameTheOthers) {
    auto status = with_widgets("status", {"status.model", "status.context", "status.speed",
                                          "status.cost", "status.sending"});
    // status stands second on purpose: its widgets must move to both ends wherever the extension
    // is in the list, while the others keep their order.
    std::vector<Extension> extensions = {with_widgets("fs", {"fs.directory"}), status,
                                         with_widgets("skill", {"skill.loaded"}),
                                         with_widgets("goals", {"goals.progress"})};
    auto tasks = std::make_shared<Named>("core.tasks");
    EXPECT_EQ(widget_names(arrange(extensions, tasks)),
              (std::vector<std::string>{"status.model", "status.context", "status.speed",
                                        "status.cost", "core.tasks", "fs.directory", "skill.loaded",
                                        "goals.progress", "status.sending"}));
    // Without a status extension there is no frame, and the task widget simply comes first.
    EXPECT_EQ(widget_names(arrange({with_widgets("fs", {"fs.directory"})}, tasks)),
              (std::vector<std::string>{"core.tasks", "fs.directory"}));
}

// A tool that is only its name.
class Tool : public core::extension::tool::Tool {
  public:
    core::extension::tool::ToolInfo info() const override { return {"task", "", {}}; }
    std::unique_ptr<core::extension::tool::ToolTask> invoke(
        const nlohmann::json&, const core::session::Session&) override {
        // There is no task behind this tool, so the tests may list it but must not run it.
        return nullptr;
    }
};

// A runner that is never asked for anything.
struct IdleRunner : korvel::tasks::Runner {
    // Only the runner's presence matters to core_extension; the methods return plain answers to
    // satisfy the interface.
    korvel::tasks::Answer<std::string> resolve(const std::string&) override { return ""; }
    korvel::tasks::Answer<std::unique_ptr<korvel::tasks::Conversation>> start(
        const korvel::tasks::Spec&, const Tasks&) override {
        return std::unexpected("idle");
    }
    korvel::tasks::Answer<korvel::tasks::Models> models(
        const std::optional<std::string>&) override {
        return korvel::tasks::Models{};
    }
};

// Three things must hold before the extension offers anything: a runner, a depth that still allows
// tasks, and at least one task tool. Each of the last three checks breaks one of them.
TEST(CoreExtension, OffersTaskToolsOnlyWhileTasksMayStart) {
    std::shared_ptr<korvel::tasks::Runner> runner = std::make_shared<IdleRunner>();
    std::vector<std::shared_ptr<core::extension::tool::Tool>> tools = {std::make_shared<Tool>()};

    auto top = core_extension(Tasks::with(runner, 2, std::nullopt, {}, nullptr), tools);
    EXPECT_EQ(top.name, "core");
    EXPECT_EQ(top.description,
              "Core tools, which delegate work to tasks that run in the foreground or in the "
              "background.");
    // The instructions come first and the single tool second; the next lines read the first item
    // by its position.
    ASSERT_EQ(top.items.size(), 2u);
    const auto& text =
        std::get<core::extension::ExtensionType::Instructions>(top.items[0].kind).text;
    EXPECT_TRUE(
        text.starts_with("Delegate independent or context-heavy work to tasks with `task`"));

    // With the same runner and tools, 2 still offers tasks and 3 no longer does, so the limit lies
    // between them.
    EXPECT_TRUE(
        core_extension(Tasks::with(runner, 3, std::nullopt, {}, nullptr), tools).items.empty());
    EXPECT_TRUE(
        core_extension(Tasks::with(nullptr, 0, std::nullopt, {}, nullptr), tools).items.empty());
    EXPECT_TRUE(core_extension(Tasks::with(runner, 0, std::nullopt, {}, nullptr), {}).items.empty())
        << "no instructions for task tools that do not exist";
}

}  // namespace
