#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bin/export/json.hpp"
#include "bin/export/markdown.hpp"
#include "bin/export/tests/events.hpp"
#include "bin/run/tests/answers.hpp"
#include "bin/run/tests/binary.hpp"
#include "providers/anthropic/tests/fake_api.hpp"
#include "stores/local/local.hpp"

namespace {

using binary::Home;
using binary::spawn;
namespace json = korvel::export_::json;
namespace markdown = korvel::export_::markdown;

// A session that `korvel run --format events` made against a fake: a prompt, a tool call with
// its result, an answer with an unclosed fence; and the lines that run wrote.
struct Made {
    Home home;
    fake::AnthropicApi api;
    std::string lines;
    core::session::Session session;

    Made() {
        home.log_in("anthropic");
        home.write("config/korvel/korvel.yml", "titles: false\n");
        home.write("work/notes.txt", "alpha ````\nbeta\n");
        api.on_messages(fake::stream_of(
            answers::tool_call("toolu_1", "fs_read", {{"paths", {{{"path", "notes.txt"}}}}})));
        api.on_messages(fake::stream_of(answers::text({"Read:\n```", "text\nalpha"})));
        auto outcome = binary::korvel(
            home, {"run", "--format", "events", "-m", "anthropic/claude-test:default", "read it"},
            std::nullopt, {{"ANTHROPIC_BASE_URL", api.base()}});
        EXPECT_EQ(outcome.status, 0) << outcome.err;
        lines = outcome.out;
        session = load();
    }

    local::Local store() const {
        auto opened = local::Local::open(home.database());
        EXPECT_TRUE(opened) << opened.error().message;
        return std::move(*opened);
    }
    core::session::Session load() const {
        auto id = binary::sqlite(home.database(), "SELECT id FROM sessions").substr(0, 32);
        return store().load_session(id).value().value();
    }

    std::string write(const std::string& name, const std::string& text) const {
        auto path = home.root / name;
        std::ofstream(path, std::ios::binary) << text;
        return path.string();
    }
};

std::string jq(const std::vector<std::string>& arguments, int* status = nullptr) {
    auto outcome = spawn({"jq", arguments}, std::nullopt);
    if (status) *status = outcome.status;
    return outcome.out;
}

TEST(ExportBinary, TheJsonExportAgreesWithTheEventLinesOfRun) {
    Made made;
    ASSERT_GT(made.session.events.size(), 6u);
    auto file = made.write("export.json", json::render(made.session));
    EXPECT_EQ(jq({"-c", ".events[]", file}), made.lines);

    // Every event keeps its place, also after a rollback; keys are sorted at every level.
    auto store = made.store();
    ASSERT_TRUE(store.append_event(made.session.id, std::chrono::system_clock::now(),
                                   core::session::Event::Rollback{1}));
    auto rolled = made.write("rolled.json", json::render(made.load()));
    int status = -1;
    jq({"-e", "[.events[].index] == [range(0; .events|length)] and (.events|length) > 7", rolled},
       &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(jq({"-S", ".", rolled}), jq({".", rolled}));
    std::ifstream in(rolled, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_TRUE(text.ends_with("}\n"));
}

// Each "## " heading of the document is a heading to CommonMark too: no fence swallowed it.
void expect_fences_closed(const std::string& document) {
    auto html = spawn({"cmark", {}}, document).out;
    std::istringstream in(document);
    std::size_t headings = 0;
    for (std::string line; std::getline(in, line);)
        if (line.starts_with("## ")) ++headings;
    std::size_t shown = 0;
    for (auto at = html.find("<h2>"); at != std::string::npos; at = html.find("<h2>", at + 1))
        ++shown;
    EXPECT_EQ(shown, headings) << document << "\n---\n" << html;
}

TEST(ExportBinary, CommonMarkSeesEveryExportedFenceClosed) {
    using namespace events;
    Made made;
    auto with_heading = made.session;
    with_heading.events.emplace_back(core::Time{}, prompt("next"));
    const core::session::Session fixtures[] = {
        with_heading,
        session_of({prompt("```\nopen prompt"), answer("~~~~"), answer(" x\ntilde open"),
                    prompt("after"), answer("````\nfour"), thinking("```\nthought"), call("c", "t"),
                    arguments("c", "{\"a\": \"```\"}"),
                    result("c", ToolOutcome::Output{{core::session::Content::Text{"``` ````"}}}),
                    Event::Compaction{"p", "m", "v", "```summary", {}}, prompt("last")}),
    };
    for (const auto& session : fixtures) {
        auto document = markdown::render(session);
        EXPECT_TRUE(document.ends_with("\n"));
        expect_fences_closed(document);
    }
    auto html = spawn({"cmark", {}}, markdown::render(made.session)).out;
    EXPECT_NE(html.find("<pre><code class=\"language-text\">alpha\n</code></pre>"),
              std::string::npos)
        << html;
}

}  // namespace
