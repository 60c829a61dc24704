/*
 * Runs the korvel executable in a home of its own and checks its exit status, its output and the
 * rows it leaves in the SQLite database. Sessions are made with `run` against a fake API that
 * answers with what the test queued, so an answer has to be queued before the process that asks
 * for it. Tests then change rows with plain SQL and start further processes on the same home,
 * which carry state to each other through its files. The test of damaged events also loads the
 * database in its own process, to compare the transcript and the exports with what the binary
 * reported.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "bin/export/render.hpp"
#include "bin/run/tests/answers.hpp"
#include "bin/run/tests/binary.hpp"
#include "bin/sessions/transcript.hpp"
#include "providers/anthropic/tests/fake_api.hpp"

namespace {

using binary::Home;
using binary::korvel;
using binary::lines;
using binary::sqlite;

// A logged-in home whose sessions are made by `korvel run` against a fake Anthropic API.
struct Fixture {
    // One home serves all the runs of a test: the database written by one process is what the next
    // one lists, continues or deletes.
    Home home;
    fake::AnthropicApi api;

    Fixture() {
        home.log_in("anthropic");
        // With titles off, the listing shows the prompt itself as the title, which the expected
        // rows below rely on, and one queued answer is enough for a plain prompt.
        home.write("config/korvel/korvel.yml", "titles: false\n");
    }

    binary::Outcome run(std::vector<std::string> arguments) {
        return korvel(home, std::move(arguments), std::nullopt,
                      {{"ANTHROPIC_BASE_URL", api.base()}});
    }

    // Saves a session answering the prompt; returns its identifier.
    std::string make(const std::string& prompt) {
        // Queued first, because the run below returns only once the process has ended, and by then
        // it must have had its answer.
        api.on_messages(fake::stream_of(answers::text({"ok"})));
        auto outcome = run({"run", "-m", "anthropic/claude-test:default", "--no-tools", prompt});
        EXPECT_EQ(outcome.status, 0) << outcome.err;
        // The session just made is the one with the latest creation time. Identifiers are 32
        // characters long, so the cut also drops the newline that ends the query's output.
        return sqlite(home.database(), "SELECT id FROM sessions ORDER BY created_at DESC LIMIT 1")
            .substr(0, 32);
    }
};

// A bare home is enough here: listing needs neither a login nor an API. The message names the
// working directory unless `--all` lifts that restriction, and an empty store counts as success.
TEST(SessionBinary, AnEmptyStoreHasNoSessionsToList) {
    Home home;
    auto here = korvel(home, {"session"});
    EXPECT_EQ(here.status, 0) << here.err;
    EXPECT_EQ(here.out, "No saved sessions in " + home.work().string() +
                            " (use --all to list the sessions of every directory).\n");
    auto all = korvel(home, {"sessions", "--all"});
    EXPECT_EQ(all.out, "No saved sessions.\n");
}

TEST(SessionBinary, ListsRenamesAndDeletesSessionsMadeByRun) {
    Fixture f;
    // The doubled space and the newline are there to be collapsed: the listing must show this
    // title on one line as "first prompt here".
    f.make("first  prompt\nhere");
    auto second = f.make("second");
    auto third = f.make("third");

    auto listed = f.run({"session"});
    ASSERT_EQ(listed.status, 0) << listed.err;
    auto rows = lines(listed.out);
    // One header line and three sessions, the newest first: `third` is row 1, `second` row 2 and
    // the first prompt row 3.
    ASSERT_EQ(rows.size(), 4u) << listed.out;
    EXPECT_EQ(rows[0],
              "ID                                CREATED (UTC)     "
              "MODEL                          TITLE");
    // The identifier is followed by two spaces and the creation time, of which only the leading
    // digits of the year are fixed enough to compare.
    EXPECT_TRUE(rows[1].starts_with(third + "  20")) << rows[1];
    EXPECT_TRUE(rows[1].ends_with("  anthropic/claude-test:default  third")) << rows[1];
    EXPECT_TRUE(rows[2].starts_with(second)) << rows[2];
    EXPECT_TRUE(rows[3].ends_with("  first prompt here")) << rows[3];

    auto limited = f.run({"session", "--limit", "1"});
    // The header, the single row allowed by the limit and the closing note make three lines.
    EXPECT_EQ(lines(limited.out).size(), 3u);
    EXPECT_TRUE(limited.out.ends_with(rows[1] + "\n… older sessions not shown (use --limit to "
                                                "show more)\n"))
        << limited.out;

    // A row whose event cannot be read says so, and the listing goes on.
    sqlite(f.home.database(),
           "UPDATE events SET event = 'not json' WHERE session = '" + second + "'");
    // Every event of `second` was overwritten, so nothing is left to build a title from. It is the
    // middle row of three, which shows that the rows after a damaged one are still printed, and
    // unchanged.
    auto damaged = lines(f.run({"session"}).out);
    ASSERT_EQ(damaged.size(), 4u);
    EXPECT_TRUE(damaged[2].ends_with("  [unreadable session; use `korvel session " + second +
                                     " --delete` to remove]"))
        << damaged[2];
    EXPECT_EQ(damaged[3], rows[3]);

    // Eight characters of the identifier do as long as no other session shares them. The new title
    // is trimmed and its inner spaces are collapsed, so "  a   b " is stored and reported as "a
    // b".
    auto renamed = f.run({"session", third.substr(0, 8), "--title", "  a   b "});
    EXPECT_EQ(renamed.status, 0) << renamed.err;
    EXPECT_EQ(renamed.out, "Renamed session `" + third + "` to \"a b\"\n");
    EXPECT_TRUE(lines(f.run({"session"}).out)[1].ends_with("  a b"));

    auto deleted = f.run({"session", second, "--delete"});
    EXPECT_EQ(deleted.status, 0) << deleted.err;
    EXPECT_EQ(deleted.out, "Deleted session `" + second + "`\n");
    // The count is taken from the events table, since deleting a session has to remove its events
    // and not just the row that lists it.
    EXPECT_EQ(
        sqlite(f.home.database(), "SELECT count(*) FROM events WHERE session = '" + second + "'"),
        "0\n");
    EXPECT_EQ(lines(f.run({"session"}).out).size(), 3u);
}

// Each case must end with status 1, print nothing on standard output and give exactly one message
// on standard error. The count at the end shows that no refused `--delete` removed a session.
TEST(SessionBinary, NamesTheSessionThatAnIdentifierFailsToFind) {
    Fixture f;
    auto older = f.make("one");
    auto newer = f.make("two");
    // Two identifiers that share the prefix "ab".
    auto rename = [&](const std::string& from, const std::string& to) {
        // The identifier stands in both tables, so both are updated together; changing one alone
        // would part the session from its events.
        sqlite(f.home.database(), "UPDATE events SET session = '" + to + "' WHERE session = '" +
                                      from + "'; UPDATE sessions SET id = '" + to +
                                      "' WHERE id = '" + from + "'");
    };
    // The rows are changed while the variables still hold the old identifiers, which the WHERE
    // clauses need; only then do the variables take the new ones. Two characters replace two, so
    // the length stays at 32.
    rename(older, "ab" + older.substr(2));
    rename(newer, "ab" + newer.substr(2));
    older = "ab" + older.substr(2);
    newer = "ab" + newer.substr(2);

    // After the renaming both identifiers begin with "ab", so "zz" matches none and "ab" matches
    // two, listed older first. A blank identifier is refused as empty instead of being treated as
    // a prefix of everything. The last case names a session but gives no prompt, which asks for an
    // interactive terminal that the test does not provide.
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"session", "zz", "--delete"},
         "Error: no saved session matches \"zz\" (see `korvel session`)\n"},
        {{"session", " ", "--delete"},
         "Error: session ID cannot be empty (use a full ID or unique prefix from `korvel "
         "session`)\n"},
        {{"session", "ab", "--delete"},
         "Error: session ID prefix \"ab\" is ambiguous (matches: " + older + ", " + newer +
             "); use a longer prefix or full ID\n"},
        {{"session", "ab", "--title", "t"},
         "Error: session ID prefix \"ab\" is ambiguous (matches: " + older + ", " + newer +
             "); use a longer prefix or full ID\n"},
        {{"session", newer, "--title", " \t "}, "Error: a session title cannot be empty\n"},
        {{"session", newer},
         "Error: an interactive terminal is required (use `korvel session <ID> --prompt "
         "<PROMPT>` for a single prompt; `korvel session` lists the IDs)\n"},
    };
    for (const auto& [arguments, message] : cases) {
        auto outcome = f.run(arguments);
        EXPECT_EQ(outcome.status, 1) << arguments[1];
        EXPECT_EQ(outcome.out, "");
        EXPECT_EQ(outcome.err, message);
    }
    EXPECT_EQ(sqlite(f.home.database(), "SELECT count(*) FROM sessions"), "2\n");
}

// Whether the messages of a request alternate from the user's, and each tool call is answered in
// the message after it.
std::string malformed(const nlohmann::json& messages) {
    // Returns the first problem found, or an empty string when there is none. An empty list has no
    // problem either, so the caller also checks that the new prompt is in the request.
    for (std::size_t i = 0; i < messages.size(); ++i) {
        const auto& message = messages[i];
        if (message["role"] != (i % 2 == 0 ? "user" : "assistant"))
            return "message " + std::to_string(i) + " is out of turn";
        // Content may be a plain string, which can hold no tool call and needs no pairing.
        if (!message["content"].is_array()) continue;
        for (const auto& block : message["content"]) {
            if (block["type"] != "tool_use") continue;
            bool answered = false;
            // A call in the last message has no message after it, so it stays unanswered and is
            // reported. The result is matched by the identifier of the call, not by its place.
            if (i + 1 < messages.size() && messages[i + 1]["content"].is_array())
                for (const auto& reply : messages[i + 1]["content"])
                    answered = answered || (reply["type"] == "tool_result" &&
                                            reply["tool_use_id"] == block["id"]);
            if (!answered) return "the call of message " + std::to_string(i) + " has no result";
        }
    }
    return "";
}

// A session of two turns, the first with a tool call, where one event cannot be read: the
// continuation leaves it out, says so once, and sends the model a well-formed conversation.
TEST(SessionBinary, AContinuationLeavesADamagedEventOutAndNamesIt) {
    // `type` and `which` pick one row, `damage` is the SET clause applied to it, and the remaining
    // fields say what must survive. Cases that stop early in their list get the two defaults at
    // the end.
    struct Case {
        std::string name;
        std::string type;               // of the event damaged
        std::string which;              // "min" or "max" of the positions of that type
        std::vector<std::string> kept;  // texts the continuation's request still holds
        std::vector<std::string> gone;
        std::string damage = "event = 'not json'";  // what the row's columns become
        std::string reason = "expected";            // how the warning's reason begins
    };
    // The last response belongs to the second turn, so losing it removes "second" and leaves P1.
    // "alpha" is the content of the file read in the first turn, so it goes with the tool result.
    // A prompt overwritten with 'not json' leaves its answer in place, while one cut to 20
    // characters takes its answer along. Damage to a title costs the conversation no text, so
    // `gone` is empty there.
    const std::vector<Case> cases = {
        {"delta", "response", "max", {"P0", "alpha", "first", "P1"}, {"second"}},
        {"tool result", "tool_result", "min", {"P0", "P1", "second"}, {"alpha"}},
        // Nothing of the row tells that it was a prompt: its answer stays.
        {"prompt", "prompt", "max", {"P0", "alpha", "first", "second"}, {"P1"}},
        {"prompt cut short",
         "prompt",
         "max",
         {"P0", "alpha", "first"},
         {"P1", "second"},
         "event = substr(event, 1, 20)",
         "EOF"},
        {"title", "title", "max", {"P0", "alpha", "first", "P1", "second"}, {}},
        {"row of a kind not known here",
         "title",
         "max",
         {"P0", "alpha", "first", "P1", "second"},
         {},
         "event = '{\"type\":\"later_kind\"}'",
         "unknown variant `later_kind`"},
        {"event stored as a blob",
         "response",
         "max",
         {"P0", "alpha", "first", "P1"},
         {"second"},
         "event = CAST(event AS BLOB)",
         "Invalid column type Blob at index: 2, name: event"},
        {"time stored as text",
         "response",
         "max",
         {"P0", "alpha", "first", "P1"},
         {"second"},
         "time = 'soon'",
         "Invalid column type Text at index: 1, name: time"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new home for each case keeps the damage of one out of the next and leaves a single
        // session, so the queries below need not choose between sessions.
        Fixture f;
        f.home.write("work/notes.txt", "alpha\n");
        // The first turn takes two requests: the model asks to read notes.txt, then answers once
        // it has the result. Both answers are queued in that order before the run.
        f.api.on_messages(fake::stream_of(
            answers::tool_call("toolu_1", "fs_read", {{"paths", {{{"path", "notes.txt"}}}}})));
        f.api.on_messages(fake::stream_of(answers::text({"first ", "answer"})));
        auto made = f.run({"run", "-m", "anthropic/claude-test:default", "P0"});
        ASSERT_EQ(made.status, 0) << made.err;
        auto id = sqlite(f.home.database(), "SELECT id FROM sessions").substr(0, 32);
        f.api.on_messages(fake::stream_of(answers::text({"second"})));
        ASSERT_EQ(f.run({"session", id, "--prompt", "P1"}).status, 0);
        ASSERT_EQ(f.run({"session", id, "--title", "Named"}).status, 0);

        // The row is found by the type inside its JSON, so its position must be read before the
        // update: afterwards the text may no longer parse.
        auto where = "FROM events WHERE session = '" + id +
                     "' AND json_extract(event, '$.type') = '" + c.type + "'";
        // An aggregate over no rows still gives one row, holding NULL. Once the newline is cut, an
        // empty string therefore means that no event of this type was stored.
        auto position = sqlite(f.home.database(), "SELECT " + c.which + "(position) " + where);
        position.pop_back();
        ASSERT_FALSE(position.empty());
        sqlite(f.home.database(), "UPDATE events SET " + c.damage + " WHERE session = '" + id +
                                      "' AND position = " + position);

        // The listing shows what still reads: a damaged last prompt is counted, not a reason
        // to delete the session.
        auto listed = lines(f.run({"session"}).out);
        ASSERT_EQ(listed.size(), 2u);
        EXPECT_TRUE(listed[1].starts_with(id + "  ")) << listed[1];
        EXPECT_NE(listed[1].find("  anthropic/claude-test:default  Named"), std::string::npos)
            << listed[1];
        // Only the two cases that damage a prompt show the count. The title "Named" is expected in
        // all cases, even when the title event is the damaged one.
        EXPECT_EQ(listed[1].ends_with(" (1 damaged event)"), c.type == "prompt") << listed[1];

        f.api.on_messages(fake::stream_of(answers::text({"third"})));
        auto continued = f.run({"session", id, "--prompt", "P2"});
        EXPECT_EQ(continued.status, 0) << continued.err;
        const std::string warning = "Warning: session `" + id + "`: event " + position +
                                    " cannot be read and is left out: ";
        // The second search starts one character after the first hit, so any further hit is a
        // repeated warning. Had the first search failed, `named + 1` would wrap to 0 and the
        // second would find nothing either.
        auto named = continued.err.find(warning);
        EXPECT_NE(named, std::string::npos) << continued.err;
        EXPECT_EQ(continued.err.find(warning, named + 1), std::string::npos) << continued.err;
        EXPECT_NE(continued.err.find(warning + c.reason), std::string::npos) << continued.err;

        auto requests = f.api.received("/v1/messages");
        ASSERT_FALSE(requests.empty());
        // The last request received is the one for P2, and its body carries the whole conversation
        // rebuilt from the stored events.
        auto messages = nlohmann::json::parse(requests.back().body)["messages"];
        EXPECT_EQ(malformed(messages), "") << messages.dump(1);
        auto text = messages.dump();
        EXPECT_NE(text.find("P2"), std::string::npos) << text;
        for (const auto& kept : c.kept)
            EXPECT_NE(text.find(kept), std::string::npos) << kept;
        for (const auto& gone : c.gone)
            EXPECT_EQ(text.find(gone), std::string::npos) << gone;

        // The transcript and both exports hold the rest and name it once.
        auto store = local::Local::open(f.home.database());
        ASSERT_TRUE(store) << store.error().message;
        auto loaded = store->load_readable(id);
        // Two layers are tested: the load must have succeeded, and it must have found a session
        // under this identifier.
        ASSERT_TRUE(loaded && *loaded);
        const auto& session = (*loaded)->session;
        std::size_t notices = 0;
        // Adding the result of `starts_with` counts 1 for a matching notice and 0 for another, so
        // other notices do not disturb the count.
        for (const auto& entry : korvel::sessions::transcript::entries(session))
            if (const auto* notice = std::get_if<tui::app::entry::Entry::Notice>(&entry.kind))
                notices += notice->text.starts_with(warning);
        EXPECT_EQ(notices, 1u);
        auto json =
            nlohmann::json::parse(korvel::export_::render(session, korvel::export_::Format::Json));
        ASSERT_EQ(json["unreadable"].size(), 1u) << json.dump();
        // `dump` turns the number into bare digits, so 7 compares equal to the "7" read by the
        // query; a position exported as a JSON string would carry quotes and fail.
        EXPECT_EQ(json["unreadable"][0]["storedPosition"].dump(), position);
        auto markdown = korvel::export_::render(session, korvel::export_::Format::Markdown);
        EXPECT_NE(markdown.find("- Left out: stored event " + position + " cannot be read: "),
                  std::string::npos)
            << markdown;
        for (const auto& kept : c.kept)
            EXPECT_NE(markdown.find(kept), std::string::npos) << kept << "\n" << markdown;
    }
}

// A creation time of another type is taken from the session's first event, with a warning; the
// session goes on.
TEST(SessionBinary, ACreationTimeThatCannotBeReadIsTakenFromTheFirstEvent) {
    Fixture f;
    auto id = f.make("P0");
    // SQLite keeps text that is not a number as text even in a numeric column, so the reader meets
    // a value of the wrong type and not a converted one.
    sqlite(f.home.database(),
           "UPDATE sessions SET created_at = 'yesterday' WHERE id = '" + id + "'");
    f.api.on_messages(fake::stream_of(answers::text({"again"})));
    auto continued = f.run({"session", id, "--prompt", "P1"});
    EXPECT_EQ(continued.status, 0) << continued.err;
    EXPECT_EQ(continued.out, "again\n");
    // The whole of standard error is compared, so the warning must come once and alone.
    EXPECT_EQ(continued.err, "Warning: session `" + id +
                                 "`: its creation time cannot be read, and the time of its first "
                                 "event stands for it: Invalid column type Text at index: 0, "
                                 "name: created_at\n");
    auto store = local::Local::open(f.home.database());
    ASSERT_TRUE(store) << store.error().message;
    auto loaded = store->load_readable(id);
    ASSERT_TRUE(loaded && *loaded);
    const auto& session = (*loaded)->session;
    ASSERT_FALSE(session.events.empty());
    // Events are pairs whose first member is the time. The assertion before this keeps `front`
    // from being called on an empty list.
    EXPECT_EQ(session.created, session.events.front().first);
}

}  // namespace
