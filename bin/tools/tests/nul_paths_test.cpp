/*
 * Calls the workspace's tools with paths, URLs and commands that hold a NUL byte or bidirectional
 * controls. The fixture supplies an in-memory store, and bundled() prepares the tools anew for
 * each test, which then walks a table of tool names and arguments. The NUL test runs each call to
 * its end through failure() and compares listing() of the workspace with the one taken before the
 * first call. The other test reads the rendered title before the first advance() and again after
 * the outcome.
 */
#include <chrono>
#include <map>
#include <thread>

#include <gtest/gtest.h>

#include "bin/agent/tests/fakes.hpp"
#include "bin/provider/backing.hpp"
#include "bin/tools/tests/workspace.hpp"
#include "bin/tools/tools.hpp"
#include "stores/local/local.hpp"

namespace {

namespace stdfs = std::filesystem;
using core::session::ToolOutcome;
using namespace std::chrono_literals;

// Every entry below the folder with its size and a hash of its bytes, or its link target.
std::map<std::string, std::string> listing(const stdfs::path& folder) {
    std::map<std::string, std::string> entries;
    for (auto it = stdfs::recursive_directory_iterator(folder); it != stdfs::end(it); ++it) {
        auto name = stdfs::relative(it->path(), folder).native();
        // Links have to be tested first: is_regular_file() follows a link and would report its
        // target instead.
        if (it->is_symlink()) {
            entries[name] = "link " + stdfs::read_symlink(it->path()).native();
        } else if (it->is_regular_file()) {
            std::ifstream in(it->path(), std::ios::binary);
            std::string bytes(std::istreambuf_iterator<char>(in), {});
            // std::hash is only sure to give equal values within one run of the program, which is
            // enough here because both listings are made in the same run.
            entries[name] = std::to_string(bytes.size()) + " " +
                            std::to_string(std::hash<std::string>{}(bytes));
        } else {
            entries[name] = "folder";
        }
    }
    return entries;
}

class NulPaths : public ::testing::Test {
  protected:
    void SetUp() override {
        auto memory = local::Local::memory();
        ASSERT_TRUE(memory) << memory.error().message;
        store = std::make_shared<local::Local>(std::move(*memory));
        use = std::make_unique<agent_test::UseStore>(store);
        // The replaced backing is kept for TearDown. The functions read the members when they are
        // called, so they must be uninstalled before the fixture goes.
        backing = korvel::provider::use_backing(
            {[this]() -> core::Result<std::shared_ptr<core::store::Store>> { return store; },
             [this]() -> core::Result<stdfs::path> { return folder.root / "data" / "korvel.db"; }});
    }
    void TearDown() override {
        use.reset();
        korvel::provider::use_backing(std::move(backing));
    }

    // The outcome's failure message, or what else it was.
    std::string failure(core::extension::tool::Tool& tool, const nlohmann::json& arguments) {
        core::session::Session session;
        auto task = tool.invoke(arguments, session);
        // Bounds the wait, so a call that never ends fails its case instead of hanging the whole
        // run.
        auto deadline = std::chrono::steady_clock::now() + 60s;
        while (std::chrono::steady_clock::now() < deadline) {
            auto outcome = task->advance();
            // advance() returns nothing while the call is still running, so it is asked again
            // until there is an outcome.
            if (!outcome) continue;
            if (const auto* failed = std::get_if<ToolOutcome::Failure>(&outcome->kind))
                return failed->message;
            // Returned as text so that the caller's search for the NUL message fails and prints
            // what happened instead.
            return "not a failure";
        }
        // Stops the call, so that it does not go on working in the folder while later cases
        // compare it.
        task->cancel();
        return "no outcome within a minute";
    }

    // The workspace's tools by name; none when they cannot be prepared.
    std::map<std::string, std::shared_ptr<core::extension::tool::Tool>> bundled() {
        std::map<std::string, std::shared_ptr<core::extension::tool::Tool>> tools;
        auto prepared =
            korvel::tools::prepare_with(folder.workspace(), korvel::tools::Sources::Files{{}});
        EXPECT_TRUE(prepared) << prepared.error().render();
        // EXPECT_TRUE does not leave the function, so the failed result has to be caught here
        // before it is dereferenced.
        if (!prepared) return tools;
        for (const auto& tool : prepared->tools.tools)
            tools[tool->info().name] = tool;
        return tools;
    }

    tools_test::Folder folder;
    std::shared_ptr<local::Local> store;
    std::unique_ptr<agent_test::UseStore> use;
    korvel::provider::Backing backing;
};

// A NUL byte in a path would reach the system as the text before it and name another file, or
// the workspace itself (and in a URL, another address): every tool that takes a path refuses it
// and touches nothing.
TEST_F(NulPaths, EveryToolThatTakesAPathRefusesOneHoldingNul) {
    // These are the names that remain when a path is cut at its NUL: "victim.txt", NUL, ".bak"
    // would hit victim.txt. Because the files exist, a tool that took the short name would find
    // something to read, change or delete.
    folder.write("work/victim.txt", "keep me");
    folder.write("work/a.txt", "a\n");
    folder.write("work/mv", "moving");
    folder.write("work/nul", "");
    folder.write("work/sub/inner.txt", "inner");
    folder.write("work/doc.pdf", "%PDF-1.4\n");
    folder.write("work/image.png", "\x89PNG\r\n\x1a\n");
    // Built with a length, because a string made from the literal "\0" ends at the NUL and would
    // be empty.
    const std::string nul(1, '\0');

    struct Case {
        std::string tool;
        nlohmann::json arguments;
    };
    // Tools with several path arguments have a case for each, such as the two ends of fs_move. The
    // recursive fs_delete starts with the NUL, so the cut path would be empty and mean the
    // workspace itself. The terminal case has it in the command, where the cut text would create
    // the file "made".
    const std::vector<Case> cases{
        {"fs_read", {{"paths", {"victim.txt" + nul + ".bak"}}}},
        {"fs_read_image", {{"path", "image.png" + nul + "x"}}},
        {"fs_glob", {{"pattern", "*"}, {"path", "sub" + nul + "x"}}},
        {"fs_grep", {{"pattern", "a"}, {"path", "sub" + nul + "x"}}},
        {"fs_edit", {{"path", "a.txt" + nul + ".new"}, {"oldString", "a"}, {"newString", "b"}}},
        {"fs_write", {{"path", "a.txt" + nul + ".new"}, {"content", "x"}}},
        {"fs_write", {{"path", "nul" + nul + ".txt"}, {"content", "x"}}},
        {"fs_patch",
         {{"patchText",
           "--- a/a.txt" + nul + "x\n+++ b/a.txt" + nul + "x\n@@ -1 +1 @@\n-a\n+b\n"}}},
        {"fs_move", {{"source", "mv" + nul + "zz"}, {"destination", "moved"}}},
        {"fs_move", {{"source", "mv"}, {"destination", "moved" + nul + "x"}}},
        {"fs_delete", {{"path", "victim.txt" + nul + ".bak"}}},
        {"fs_delete", {{"path", nul + "x"}, {"recursive", true}}},
        {"terminal", {{"command", "true"}, {"workdir", "sub" + nul + "x"}}},
        {"terminal", {{"command", "touch made" + nul + "x"}}},
        {"termemu_open", {{"command", "true"}, {"workdir", "sub" + nul + "x"}}},
        {"web_fetch", {{"url", "https://example.invalid/"}, {"saveTo", "a.txt" + nul + "x"}}},
        {"web_fetch", {{"url", "http://127.0.0.1:1/victim.txt" + nul + "x"}}},
        {"pdf_info", {{"path", "doc.pdf" + nul + "x"}}},
        {"pdf_read", {{"path", "doc.pdf" + nul + "x"}}},
        {"pdf_search", {{"path", "doc.pdf" + nul + "x"}, {"pattern", "a"}}},
        {"pdf_render", {{"path", "doc.pdf" + nul + "x"}}},
    };

    auto tools = bundled();
    ASSERT_FALSE(tools.empty());

    // Taken once, after the files are written and the tools prepared. Each case is compared with
    // this same state, so a change made by one call also shows in the cases after it.
    auto before = listing(folder.root / "work");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tool + " " + c.arguments.dump());
        // A tool that is missing from the set must stop the test here, since at() would throw for
        // it.
        ASSERT_TRUE(tools.contains(c.tool));
        auto message = failure(*tools.at(c.tool), c.arguments);
        EXPECT_NE(message.find("contains a NUL byte"), std::string::npos) << message;
        EXPECT_EQ(listing(folder.root / "work"), before);
    }
}

// Bidirectional controls in a path or URL would make a title show another name (U+202E turns
// "txt.a" into what reads as "a.txt"): every tool's title shows them as visible escapes, while
// the call runs and once it has ended.
TEST_F(NulPaths, EveryToolsTitleShowsBidirectionalControlsEscaped) {
    // U+2066 opens a left-to-right isolate; a second kind of control shows that the escaping is
    // not made for U+202E alone.
    const std::string rlo = "\u202e", isolate = "\u2066";
    struct Case {
        std::string tool;
        nlohmann::json arguments;
    };
    // No files are created for these cases, so many of the calls fail. That does not matter, as
    // only the title is checked, whatever the outcome. Patterns and text that is no valid URL are
    // covered too, because titles show them as well.
    const std::vector<Case> cases{
        {"fs_read", {{"paths", {rlo + "txt.a"}}}},
        {"fs_read_image", {{"path", rlo + "gnp.a"}}},
        {"fs_glob", {{"pattern", rlo + "*"}, {"path", isolate + "sub"}}},
        {"fs_grep", {{"pattern", rlo + "a"}, {"path", isolate + "sub"}}},
        {"fs_edit", {{"path", rlo + "txt.a"}, {"oldString", "a"}, {"newString", "b"}}},
        {"fs_write", {{"path", rlo + "w.txt"}, {"content", "x"}}},
        {"fs_move", {{"source", rlo + "mv"}, {"destination", isolate + "moved"}}},
        {"fs_delete", {{"path", rlo + "txt.a"}}},
        {"terminal", {{"command", "true"}, {"workdir", rlo + "sub"}}},
        {"termemu_open", {{"command", "true"}, {"workdir", rlo + "sub"}}},
        {"web_fetch", {{"url", "http://127.0.0.1:1/" + rlo + "x"}}},
        {"web_fetch", {{"url", rlo + "not a url"}}},
        {"pdf_info", {{"path", rlo + "fdp.a"}}},
        {"pdf_read", {{"path", rlo + "fdp.a"}}},
        {"pdf_search", {{"path", rlo + "fdp.a"}, {"pattern", rlo}}},
        {"pdf_render", {{"path", rlo + "fdp.a"}}},
    };
    auto tools = bundled();
    ASSERT_FALSE(tools.empty());
    // Returns the text of the first span that holds one of the controls unescaped, or an empty
    // string when there is none. Comparing with "" makes a failed check print the offending text.
    auto raw = [&](const core::Spans& spans) {
        for (const auto& span : spans) {
            // Stays empty for a span that is neither text nor link, which then counts as having no
            // control.
            std::string text;
            if (const auto* plain = std::get_if<core::Span::Text>(&span.kind)) text = plain->text;
            if (const auto* link = std::get_if<core::Span::Link>(&span.kind)) text = link->text;
            if (text.find(rlo) != std::string::npos || text.find(isolate) != std::string::npos)
                return text;
        }
        return std::string();
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tool + " " + c.arguments.dump());
        ASSERT_TRUE(tools.contains(c.tool));
        core::session::Session session;
        auto task = tools.at(c.tool)->invoke(c.arguments, session);
        // Rendered before the first advance(), so this is the title of a call that has no outcome
        // yet.
        EXPECT_EQ(raw(task->render()), "") << "while it runs";
        auto deadline = std::chrono::steady_clock::now() + 60s;
        std::optional<ToolOutcome> outcome;
        while (!outcome && std::chrono::steady_clock::now() < deadline)
            outcome = task->advance();
        // Without an outcome the check below would look at a call that is still running and prove
        // nothing about the final title.
        ASSERT_TRUE(outcome);
        EXPECT_EQ(raw(task->render()), "") << "once ended";
    }
}

}  // namespace
