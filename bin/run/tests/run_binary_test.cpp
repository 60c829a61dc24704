/*
 * Runs the built program as a separate process against a fake of the Anthropic API and checks what
 * a user or script can see: exit status, standard output, standard error, and the events left in
 * the SQLite store. A test usually queues the fake's answers first, then runs the program, then
 * compares its output with the recorded requests and with queries on the database. Store failures
 * are provoked from outside, by triggers that refuse an insert, by a file-size limit or by a full
 * file system. A few tests run on a pseudo-terminal, because the output differs when a console is
 * attached.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bin/run/tests/answers.hpp"
#include "bin/run/tests/binary.hpp"
#include "bin/run/tests/run_fixture.hpp"
#include "providers/anthropic/tests/fake_api.hpp"

namespace {

using binary::Home;
using binary::json_lines;
using binary::korvel;
using binary::lines;
using binary::shell_words;
using binary::sqlite;
using run_fixture::Fixture;

const std::string model = "anthropic/claude-test:default";

TEST(RunBinary, WithoutAPromptFails) {
    Home home;
    auto outcome = korvel(home, {"run"});
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.err,
              "Error: a prompt is required (pass it as an argument or pipe it to standard "
              "input)\n");
    EXPECT_EQ(outcome.out, "");
    // Piped white space counts as no prompt at all and must give the same message as the missing
    // prompt above.
    auto blank = korvel(home, {"run"}, " \n\t\n");
    EXPECT_EQ(blank.status, 1);
    EXPECT_EQ(blank.err, outcome.err);
    // An empty or blank argument is no prompt either, with a model given or not, and nothing
    // is saved for it.
    for (const std::vector<std::string>& line :
         {std::vector<std::string>{"run", ""},
          {"run", "-m", "anthropic/claude-test:default", ""},
          {"run", "-m", "anthropic/claude-test:default", " \n"}}) {
        auto empty = korvel(home, line);
        EXPECT_EQ(empty.status, 1) << ::testing::PrintToString(line);
        EXPECT_EQ(empty.err, outcome.err) << ::testing::PrintToString(line);
    }
    // The prompt is checked before the store is opened: after all these failures there is not even
    // a database file.
    EXPECT_FALSE(std::filesystem::exists(home.database()));
}

TEST(RunBinary, WithoutALoginSavesThePromptAndWritesNoEvents) {
    Home home;
    // An argument and piped text are joined with a blank line between them. The piped part loses
    // its trailing line feeds but keeps its leading spaces, so "arg" and "  piped\n\n" become
    // "arg\n\n  piped"; the last line feed in the expected value is added by the sqlite output.
    auto outcome =
        korvel(home, {"run", "--format", "events", "-m", "anthropic/m:v", "arg"}, "  piped\n\n");
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err,
              "Error: anthropic: not logged in (run `korvel auth login --provider anthropic`)\n");
    // The prompt is kept although the run fails, so that the user's text is not lost. Position 0
    // holds the workspace change and position 1 the prompt, which the next query relies on.
    auto stored = lines(sqlite(
        home.database(), "SELECT json_extract(event, '$.type') FROM events ORDER BY position"));
    EXPECT_EQ(stored, (std::vector<std::string>{"workspace_changed", "prompt"}));
    EXPECT_EQ(sqlite(home.database(),
                     "SELECT json_extract(event, '$.text') FROM events "
                     "WHERE position = 1"),
              "arg\n\n  piped\n");
}

TEST(RunBinary, PipedTextAloneIsThePromptWithoutItsTrailingWhiteSpace) {
    Fixture fixture;
    fixture.api.on_messages(fake::stream_of(answers::text({"ok"})));
    auto outcome = fixture.run({"run", "-m", model}, "\n  first\n second  \n\n");
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    auto requests = fixture.requests();
    ASSERT_EQ(requests.size(), 1u);
    // Only the end is trimmed: the leading line feed, the indentation and the line break in the
    // middle are part of the prompt and go out unchanged.
    EXPECT_EQ(requests[0]["messages"][0]["content"][0]["text"], "\n  first\n second");
}

TEST(RunBinary, WritesEveryEventAsAJsonLine) {
    Fixture fixture;
    // The answer arrives in many small pieces. How they are grouped into response events is left
    // open; the test joins the text of those events and compares the sum.
    std::vector<std::string> pieces = {"He", "llo", ", ", "wor", "ld", "!", " Bye", "."};
    fixture.api.on_messages(fake::stream_of(answers::text(pieces)));
    auto outcome = fixture.run({"run", "--format", "events", "-m", model, "--no-tools", "hi"});
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(outcome.err, "");

    auto events = json_lines(outcome.out);
    ASSERT_GE(events.size(), 4u);
    auto text = lines(outcome.out);
    EXPECT_TRUE(text[0].starts_with(R"({"index":0,"time":)")) << text[0];
    EXPECT_NE(text[0].find(R"("type":"workspace_changed")"), std::string::npos);
    // The key order is checked on the raw text, as parsing would lose it. Sorted keys put "index"
    // in front and "type" at the end of a prompt event, which is what the comparison with
    // `starts_with` and `ends_with` uses.
    EXPECT_TRUE(text[1].starts_with(R"({"index":1,"model":{)")) << text[1];
    EXPECT_TRUE(text[1].ends_with(R"("type":"prompt"})")) << text[1];
    for (std::size_t i = 0; i < events.size(); ++i) {
        EXPECT_EQ(events[i]["index"], i);
        // A current Unix time in seconds is about 1.7 billion and would fail this bound, so the
        // time must be in a finer unit such as milliseconds.
        EXPECT_GT(events[i]["time"].get<std::uint64_t>(), 1'600'000'000'000u);
    }
    EXPECT_EQ(events[2]["type"], "invocation");
    EXPECT_EQ(events.back()["type"], "completion");
    std::string answer;
    // Other response events, which carry no answer text, are passed over.
    for (const auto& event : events)
        if (event["type"] == "response" && event["response"]["type"] == "text")
            answer += event["response"]["text"].get<std::string>();
    EXPECT_EQ(answer, "Hello, world! Bye.");

    // The lines are the stored events, re-sorted.
    auto stored =
        lines(sqlite(fixture.home.database(), "SELECT event FROM events ORDER BY position"));
    ASSERT_EQ(stored.size(), events.size());
    for (std::size_t i = 0; i < events.size(); ++i) {
        auto expected = nlohmann::json::parse(stored[i]);
        // The stored JSON has to equal the line once index and time are set. The index is the
        // position in the store; the time is copied from the line itself, so this comparison says
        // nothing about its value.
        expected["index"] = i;
        expected["time"] = events[i]["time"];
        EXPECT_EQ(events[i], expected);
    }
    // No tools with --no-tools.
    EXPECT_FALSE(fixture.requests().at(0).contains("tools"));
}

TEST(RunBinary, WritesTheAnswerTextOnStandardOutput) {
    Fixture fixture;
    fixture.api.on_messages(fake::stream_of(answers::text({"Hello", " there"})));
    auto outcome = fixture.run({"run", "-m", model, "-s", "Be brief.", "hi"});
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(outcome.out, "Hello there\n");
    EXPECT_EQ(outcome.err, "");
    auto request = fixture.requests().at(0);
    // The request is searched as a whole, so the test does not fix where in it the system prompt
    // is placed. The query below checks that the same text is saved with the prompt event.
    EXPECT_NE(request.dump().find("Be brief."), std::string::npos);
    EXPECT_FALSE(request["tools"].empty());
    EXPECT_EQ(sqlite(fixture.home.database(),
                     "SELECT json_extract(event, '$.system') FROM events WHERE position = 1"),
              "Be brief.\n");
}

TEST(RunBinary, ShowsAToolCallOnceAsPlainRowsWhenStandardErrorIsNoConsole) {
    Fixture fixture;
    // The file has two lines and 6 + 5 = 11 bytes, which are the figures the tool's row shows.
    fixture.home.write("work/notes.txt", "alpha\nbeta\n");
    fixture.api.on_messages(fake::stream_of(
        answers::tool_call("toolu_1", "fs_read", {{"paths", {{{"path", "notes.txt"}}}}})));
    fixture.api.on_messages(fake::stream_of(answers::text({"Read it."})));
    auto outcome = fixture.run({"run", "-m", model, "read the notes"});
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(outcome.out, "Read it.\n");
    // The finished view, once, without escape sequences: "≡ Read notes.txt · 2 lines · 11 B".
    EXPECT_TRUE(outcome.err.starts_with("≡ Read notes.txt · ")) << outcome.err;
    // One line in all: without a console the running state of the call must not be printed, since
    // it could not be overwritten later.
    EXPECT_EQ(lines(outcome.err).size(), 1u) << outcome.err;
    EXPECT_TRUE(outcome.err.ends_with("\n"));
    EXPECT_EQ(outcome.err.find('\x1b'), std::string::npos) << outcome.err;

    auto requests = fixture.requests();
    ASSERT_EQ(requests.size(), 2u);
    // The second request carries the file's content, which proves that the tool really ran and
    // that its result reached the model.
    EXPECT_NE(requests[1].dump().find("alpha"), std::string::npos);
}

TEST(RunBinary, EventsOfAToolCallComeInOrderWithConsecutiveIndices) {
    Fixture fixture;
    fixture.home.write("work/notes.txt", "alpha\n");
    fixture.api.on_messages(fake::stream_of(
        answers::tool_call("toolu_1", "fs_read", {{"paths", {{{"path", "notes.txt"}}}}})));
    fixture.api.on_messages(fake::stream_of(answers::text({"Done."})));
    auto outcome = fixture.run({"run", "--format", "events", "-m", model, "read"});
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    std::vector<std::string> types;
    auto events = json_lines(outcome.out);
    for (std::size_t i = 0; i < events.size(); ++i) {
        EXPECT_EQ(events[i]["index"], i);
        types.push_back(events[i]["type"]);
    }
    // Gives the index of the first event of a type, or the number of events if there is none.
    auto at = [&](const std::string& type) {
        return std::find(types.begin(), types.end(), type) - types.begin();
    };
    EXPECT_EQ(types.front(), "workspace_changed");
    EXPECT_LT(at("invocation"), at("tool_start"));
    EXPECT_LT(at("tool_start"), at("tool_result"));
    // One invocation for the request that led to the tool call and one for the request that
    // returned its result.
    EXPECT_EQ(std::count(types.begin(), types.end(), "invocation"), 2);
    EXPECT_EQ(types.back(), "completion");
    EXPECT_EQ(outcome.err, "");
}

TEST(RunBinary, AProviderErrorEndsWithTheAccountInFront) {
    Fixture fixture;
    fixture.api.on_messages(
        {400,
         R"({"type":"error","error":{"type":"invalid_request_error","message":"bad model"}})"});
    auto outcome = fixture.run({"run", "--format", "events", "-m", model, "hi"});
    EXPECT_EQ(outcome.status, 1);
    auto err = lines(outcome.err);
    // The last line of standard error is the one that counts, as others may precede it. The
    // emptiness check has to come before `back()`.
    ASSERT_FALSE(err.empty());
    EXPECT_TRUE(err.back().starts_with("Error: anthropic: ")) << outcome.err;
    EXPECT_NE(err.back().find("bad model"), std::string::npos) << outcome.err;
    auto events = json_lines(outcome.out);
    ASSERT_FALSE(events.empty());
    // A failed turn still closes its event stream with a completion, so a reader can rely on that
    // line as the end.
    EXPECT_EQ(events.back()["type"], "completion");
}

TEST(RunBinary, AStoreThatCannotSaveFailsOnceTheAnswerHasCome) {
    Fixture fixture;
    fixture.api.on_messages(fake::stream_of(answers::text({"Still here."})));
    // The trigger is stored in the database file and therefore acts on the separate process
    // started below. It needs the `sessions` table, so the fixture must already have created the
    // database.
    sqlite(fixture.home.database(),
           "CREATE TRIGGER refuse BEFORE INSERT ON sessions BEGIN SELECT RAISE(FAIL, 'no room'); "
           "END;");
    auto outcome = fixture.run({"run", "-m", model, "hi"});
    EXPECT_EQ(outcome.status, 1) << outcome.err;
    // The answer goes to standard output although nothing can be saved; the failure shows only in
    // the status and on standard error.
    EXPECT_EQ(outcome.out, "Still here.\n");
    EXPECT_TRUE(outcome.err.starts_with("Error: The session is not saved: ")) << outcome.err;
    EXPECT_NE(outcome.err.find("no room"), std::string::npos);
    EXPECT_EQ(lines(outcome.err).size(), 1u) << outcome.err;
    EXPECT_EQ(sqlite(fixture.home.database(), "SELECT count(*) FROM events"), "0\n");
}

// A store that refuses the new session at first but takes it by the end of the turn has it
// whole.
TEST(RunBinary, AStoreThatTakesTheSessionByTheEndOfTheTurnHasItWhole) {
    Fixture fixture;
    // This check runs when the request for the answer arrives, which is after the first attempt to
    // save has been refused. Dropping the trigger at that moment makes the store usable for the
    // rest of the turn. Returning no answer lets the queued one be used. `IF EXISTS` keeps a
    // further request from failing here.
    fixture.api.check_messages([&](const std::string&) -> std::optional<fake::Answer> {
        sqlite(fixture.home.database(), "DROP TRIGGER IF EXISTS refuse;");
        return std::nullopt;
    });
    fixture.api.on_messages(fake::stream_of(answers::text({"Still here."})));
    sqlite(fixture.home.database(),
           "CREATE TRIGGER refuse BEFORE INSERT ON sessions BEGIN SELECT RAISE(FAIL, 'no room'); "
           "END;");
    auto outcome = fixture.run({"run", "--format", "events", "-m", model, "--no-tools", "hi"});
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(outcome.err, "");
    std::vector<std::string> written;
    std::vector<std::string> told;
    // Session events have an index; the notices about the store have none. That difference
    // separates the two kinds, and a reader of the stream can use it in the same way.
    for (const auto& event : json_lines(outcome.out))
        (event.contains("index") ? written : told).push_back(event["type"]);
    // One notice reports the refusal and one the recovery. The comparison below then shows that
    // the store holds the same event types in the same order as the stream, including those from
    // before the recovery.
    EXPECT_EQ(told, (std::vector<std::string>{"not_saved", "saved"})) << outcome.out;
    EXPECT_EQ(lines(sqlite(fixture.home.database(),
                           "SELECT json_extract(event, '$.type') FROM events ORDER BY position")),
              written);
}

// In the event stream a turn that the store did not keep is a line of its own and a failure.
TEST(RunBinary, AStoreFailureIsALineOfTheEventStreamAndAFailure) {
    // The two triggers fail at different points. The first refuses the session row, so nothing can
    // be stored. The second accepts the session with its first events and refuses the invocation,
    // so the message speaks of a number of events of a known session.
    const struct {
        const char* when;
        const char* trigger;
        std::string error;
    } cases[] = {
        {"before the turn",
         "CREATE TRIGGER refuse BEFORE INSERT ON sessions BEGIN SELECT RAISE(FAIL, 'no room'); "
         "END;",
         "Error: The session is not saved: "},
        {"during the turn",
         "CREATE TRIGGER refuse BEFORE INSERT ON events WHEN json_extract(NEW.event, '$.type') = "
         "'invocation' BEGIN SELECT RAISE(FAIL, 'no room'); END;",
         "Error: 3 events of session `"},
    };
    for (const auto& c : cases) {
        Fixture fixture;
        fixture.api.on_messages(fake::stream_of(answers::text({"Still here."})));
        sqlite(fixture.home.database(), c.trigger);
        auto outcome = fixture.run({"run", "--format", "events", "-m", model, "--no-tools", "hi"});
        EXPECT_EQ(outcome.status, 1) << c.when << outcome.err;
        // Standard error says it once, at the end.
        auto err = lines(outcome.err);
        ASSERT_EQ(err.size(), 1u) << c.when << outcome.err;
        EXPECT_TRUE(err.back().starts_with(c.error)) << outcome.err;
        EXPECT_NE(err.back().find("no room"), std::string::npos) << outcome.err;
        auto events = json_lines(outcome.out);
        std::vector<nlohmann::json> failures;
        for (const auto& event : events)
            if (event["type"] == "not_saved") failures.push_back(event);
        ASSERT_EQ(failures.size(), 1u) << c.when << outcome.out;
        // Just `type` and `message`: a notice is not a session event and must not take an index.
        EXPECT_EQ(failures[0].size(), 2u) << failures[0].dump();
        // The message names the database file before the cause, so the user sees which store is
        // meant.
        EXPECT_TRUE(failures[0]["message"].get<std::string>().starts_with(
            "The session is not saved: " + fixture.home.database().string() + ": "))
            << failures[0].dump();
        EXPECT_NE(failures[0]["message"].get<std::string>().find("no room"), std::string::npos);
        // The answer still streams.
        EXPECT_EQ(events.back()["type"], "completion") << c.when << outcome.out;
    }
}

// Under a file-size limit that an answer outgrows, the store's refusal keeps its cause in the
// stream's line, and standard error says it once.
TEST(RunBinary, TheEventStreamKeepsTheCauseOfAStoreFailure) {
    // The first piece alone is 2 << 20 = 2,097,152 bytes. Shells count `ulimit -f` in units of 512
    // or 1024 bytes, so 2048 units are 1 or 2 MiB, and a database holding this text outgrows the
    // limit either way.
    Fixture fixture;
    fixture.api.on_messages(
        fake::stream_of(answers::text({std::string(2 << 20, 'x'), " and more"})));
    std::vector<std::string> words{KORVEL_EXECUTABLE, "run", "--format", "events", "-m", model,
                                   "--no-tools",      "hi"};
    // The limit is set in a shell because it is inherited by what the shell runs. `exec` replaces
    // the shell with the program, so the status and the output belong to the program itself. The
    // words are quoted by `shell_words`, since they pass through the shell's parser.
    platform::process::Command command{"/bin/sh",
                                       {"-c", "ulimit -f 2048; exec " + shell_words(words)}};
    command.environment = fixture.environment();
    command.directory = fixture.home.work();
    auto outcome = binary::spawn(std::move(command), std::nullopt);
    EXPECT_EQ(outcome.status, 1) << outcome.err;
    std::vector<nlohmann::json> told;
    for (const auto& event : json_lines(outcome.out))
        if (!event.contains("index")) told.push_back(event);
    ASSERT_EQ(told.size(), 1u) << outcome.err;
    EXPECT_EQ(told[0]["type"], "not_saved");
    // The whole message is compared: "disk I/O error" alone would not tell the user that a
    // file-size limit was met, so the system's own reason must follow in brackets.
    EXPECT_EQ(told[0]["message"], "The session is not saved: " + fixture.home.database().string() +
                                      ": disk I/O error (File too large)");
    auto err = lines(outcome.err);
    ASSERT_EQ(err.size(), 1u) << outcome.err;
    EXPECT_NE(err[0].find("could not be saved: " + fixture.home.database().string() +
                          ": disk I/O error (File too large)"),
              std::string::npos)
        << outcome.err;
}

// The data folder on a small file system of its own that is full: the error names the cause.
TEST(RunBinary, AFullDiskIsNamedInTheError) {
    namespace fs = std::filesystem;
    Fixture fixture;
    auto data = fixture.home.data();
    auto kept = fixture.home.root / "kept";
    // Mounting hides what the folder held, so its content is set aside first and copied onto the
    // new file system afterwards. Without it the program would find neither the login nor the
    // prepared database.
    fs::copy(data, kept, fs::copy_options::recursive);
    auto quoted = shell_words({data.string()});
    // Mounting usually needs privileges that a test run may not have; the test is then skipped,
    // not failed.
    if (std::system(("mount -t tmpfs -o size=1m tmpfs " + quoted + " > /dev/null 2>&1").c_str()) !=
        0)
        GTEST_SKIP() << "no tmpfs can be mounted here";
    // Unmounts on every way out of the test. It is declared after the fixture and so is destroyed
    // before it, while the folder of the mount still exists.
    struct Unmount {
        std::string folder;
        ~Unmount() { (void)std::system(("umount " + folder).c_str()); }
    } unmount{quoted};
    fs::copy(kept, data, fs::copy_options::recursive);
    {
        // Writes blocks until one fails, which at 1 MiB happens after at most 256 blocks of 4096
        // bytes. The inner scope closes the file before the program starts, so that buffered data
        // does not change the free space later.
        std::ofstream filler(data / "filler", std::ios::binary);
        std::string block(4096, 'x');
        while (filler.write(block.data(), static_cast<std::streamsize>(block.size()))) {
        }
    }

    fixture.api.on_messages(fake::stream_of(answers::text({"Still here."})));
    auto outcome = fixture.run({"run", "-m", model, "hi"});
    EXPECT_EQ(outcome.status, 1) << outcome.err;
    EXPECT_EQ(outcome.out, "Still here.\n");
    EXPECT_EQ(outcome.err, "Error: The session is not saved: " + fixture.home.database().string() +
                               ": database or disk is full\n");
}

TEST(RunBinary, ContinuesASavedSessionWithOnePrompt) {
    Fixture fixture;
    fixture.api.on_messages(fake::stream_of(answers::text({"First."})));
    fixture.api.on_messages(fake::stream_of(answers::text({"Second."})));
    ASSERT_EQ(fixture.run({"run", "-m", model, "--no-tools", "one"}).status, 0);
    auto id = sqlite(fixture.home.database(), "SELECT id FROM sessions");
    // An id has 32 characters, and the line feed of the sqlite output makes 33. It is removed so
    // that the id can be passed as an argument.
    ASSERT_EQ(id.size(), 33u);
    id.pop_back();

    // The first six characters are enough to name the session, as it is the only one in the store.
    auto outcome = fixture.run({"session", id.substr(0, 6), "--prompt", "more", "--no-tools"});
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(outcome.out, "Second.\n");
    EXPECT_EQ(outcome.err, "");
    auto requests = fixture.requests();
    ASSERT_EQ(requests.size(), 2u);
    auto messages = requests[1]["messages"];
    // The first prompt, its answer and the new prompt: the continuation sends the earlier turn
    // again, so the new prompt is at index 2.
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_EQ(messages[2]["content"][0]["text"], "more");
    // Continuing adds to the saved session and does not start a second one.
    EXPECT_EQ(sqlite(fixture.home.database(), "SELECT count(*) FROM sessions"), "1\n");
    auto texts = lines(sqlite(fixture.home.database(),
                              "SELECT json_extract(event, '$.text') FROM events WHERE "
                              "json_extract(event, '$.type') = 'prompt' ORDER BY position"));
    EXPECT_EQ(texts, (std::vector<std::string>{"one", "more"}));
}

// An answer past its size limit fails the run; what came before it stays in the session as an
// interrupted answer, and the session goes on with it shortened to what the service takes.
TEST(RunBinary, AnAnswerPastItsLimitFailsAndTheSessionGoesOn) {
    Fixture fixture;
    // 65 pieces of 1 MiB are one more than the limit of 64 MiB, so the limit is passed only after
    // a long answer has already been shown.
    fixture.api.on_messages(
        fake::stream_of(answers::text(std::vector<std::string>(65, std::string(1 << 20, 'x')))));
    fixture.api.on_messages(fake::stream_of(answers::text({"Second."})));
    auto failed = fixture.run({"run", "-m", model, "--no-tools", "one"});
    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(failed.err, "Error: anthropic: the answer exceeds the limit of 64 MiB\n");
    EXPECT_EQ(failed.out.substr(0, 4), "xxxx");
    // The additional byte allows for the line feed that ends the output: (64 << 20) + 1 =
    // 67,108,865.
    EXPECT_LE(failed.out.size(), (std::size_t{64} << 20) + 1) << "nothing past the limit is shown";
    auto id = sqlite(fixture.home.database(), "SELECT id FROM sessions");
    ASSERT_EQ(id.size(), 33u);
    id.pop_back();

    auto outcome = fixture.run({"session", id, "--prompt", "more", "--no-tools"});
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(outcome.out, "Second.\n");
    auto requests = fixture.requests();
    ASSERT_EQ(requests.size(), 2u);
    auto messages = requests[1]["messages"];
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_EQ(messages[1]["role"], "assistant");
    std::string kept;
    // The answer may be spread over several text blocks, so they are joined before the marker is
    // looked for at its end.
    for (const auto& block : messages[1]["content"])
        if (block["type"] == "text") kept += block["text"].get<std::string>();
    const std::string_view marker = "\n[Response interrupted by the user.]";
    EXPECT_TRUE(kept.ends_with(marker));
    // Sent again shortened to what the Messages API takes.
    EXPECT_NE(kept.find("characters of this result were left out"), std::string::npos);
    // The upper bound is what the request may carry; the lower one makes sure that a large part of
    // the answer is kept and not just a short remainder with the marker.
    EXPECT_LE(kept.size(), 32'000'000u);
    EXPECT_GT(kept.size(), 16'000'000u);
}

// A session that names no model (its process was killed before its first prompt) goes on with
// the model a new session starts with.
TEST(RunBinary, ContinuingNeedsASavedSessionButNotOneWithAModel) {
    Fixture fixture;
    // Replaces the fixture's configuration with one that names a default model. The command lines
    // below give no model, so the second run can only take it from here.
    fixture.home.write("config/korvel/korvel.yml",
                       "titles: false\nmodel: anthropic/claude-test:default\n");
    fixture.api.on_messages(fake::stream_of(answers::text({"Fresh."})));
    auto missing = fixture.run({"session", "beef", "--prompt", "more"});
    // This failure comes before any request, so the queued answer is still there for the second
    // run.
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, "Error: no saved session matches \"beef\" (see `korvel session`)\n");

    // Writes a session straight into the store with nothing but a workspace change, because an
    // ordinary run would also save a prompt and its model.
    auto id =
        binary::stored_session(fixture.home.database(),
                               {core::session::Event::WorkspaceChanged{{fixture.home.work(), {}}}});
    ASSERT_FALSE(id.empty());
    auto without_model = fixture.run({"session", id, "--no-tools", "--prompt", "more"});
    EXPECT_EQ(without_model.status, 0) << without_model.err;
    EXPECT_EQ(without_model.out, "Fresh.\n");
    EXPECT_EQ(sqlite(fixture.home.database(),
                     "SELECT json_extract(event, '$.text') FROM events WHERE "
                     "json_extract(event, '$.type') = 'prompt'"),
              "more\n");
}

TEST(RunBinary, ContinuingSaysWhenTheStoreStopsSavingTheSession) {
    Fixture fixture;
    fixture.api.on_messages(fake::stream_of(answers::text({"First."})));
    fixture.api.on_messages(fake::stream_of(answers::text({"Second."})));
    ASSERT_EQ(fixture.run({"run", "-m", model, "--no-tools", "one"}).status, 0);
    auto id = lines(sqlite(fixture.home.database(), "SELECT id FROM sessions")).at(0);
    // The trigger is created after the first run, so the session and its first turn are saved. It
    // refuses events and not sessions, which is the case of a store that fails while a known
    // session goes on.
    sqlite(fixture.home.database(),
           "CREATE TRIGGER refuse BEFORE INSERT ON events BEGIN SELECT RAISE(FAIL, 'disk full'); "
           "END;");
    // Another directory, so that the continuation records a workspace change first.
    std::filesystem::create_directories(fixture.home.root / "other");
    platform::process::Command command{KORVEL_EXECUTABLE,
                                       {"session", id, "--prompt", "more", "--no-tools"}};
    command.environment = fixture.environment();
    command.directory = fixture.home.root / "other";
    auto outcome = binary::spawn(std::move(command), std::nullopt);
    EXPECT_EQ(outcome.status, 1) << outcome.err;
    EXPECT_EQ(outcome.out, "Second.\n");
    auto err = lines(outcome.err);
    // Two lines with different tasks: the warning tells of the first refusal, and the error at the
    // end says how many events were lost and from which session. The answer on standard output is
    // unaffected.
    ASSERT_EQ(err.size(), 2u) << outcome.err;
    EXPECT_TRUE(err[0].starts_with("Warning: The session is not saved: ")) << outcome.err;
    EXPECT_NE(err[0].find("disk full"), std::string::npos);
    EXPECT_TRUE(err[1].starts_with("Error: 5 events of session `" + id + "` could not be saved: "))
        << outcome.err;
}

// Runs korvel with all three standard streams on a pseudo-terminal (through `script`); the
// output holds both streams as the terminal got them.
std::optional<binary::Outcome> on_console(Fixture& fixture, std::vector<std::string> arguments) {
    // An empty result means that the tool is not installed; callers turn it into a skipped test.
    if (!std::filesystem::exists("/usr/bin/script")) return std::nullopt;
    arguments.insert(arguments.begin(), KORVEL_EXECUTABLE);
    // `-e` passes on the exit status of the command, without which the status checks would see
    // that of `script`. `-q` leaves out its own messages, and the typescript goes to /dev/null
    // since the output is read from the pipe.
    platform::process::Command command{"/usr/bin/script",
                                       {"-q", "-e", "-c", shell_words(arguments), "/dev/null"}};
    command.environment = fixture.environment();
    // Added after the fixture's environment, so that the program finds a terminal type and does
    // not depend on the one of the test run.
    command.environment.emplace_back("TERM", "xterm-256color");
    command.directory = fixture.home.work();
    return binary::spawn(std::move(command), std::nullopt);
}

TEST(RunBinary, OnAConsoleTheToolCallSpinsAndIsReplacedByItsFinalView) {
    Fixture fixture;
    fixture.home.write("work/notes.txt", "alpha\nbeta\n");
    fixture.api.on_messages(fake::stream_of(
        answers::tool_call("toolu_1", "fs_read", {{"paths", {{{"path", "notes.txt"}}}}})));
    fixture.api.on_messages(fake::stream_of(answers::text({"Read it."})));
    auto outcome = on_console(fixture, {"run", "-m", model, "read the notes"});
    if (!outcome) GTEST_SKIP() << "no `script` to run korvel on a pseudo-terminal";
    ASSERT_EQ(outcome->status, 0) << outcome->out;
    const auto& screen = outcome->out;
    // The sequence returns to the first column and erases to the end of the screen, so it marks a
    // place where the view is drawn again. The first match is an early state of the call, the last
    // one the finished view.
    auto spinner = screen.find("\r\x1b[J");
    ASSERT_NE(spinner, std::string::npos) << screen;
    EXPECT_NE(screen.find("⠋", spinner), std::string::npos) << screen;  // the first frame
    auto final_view = screen.rfind("\r\x1b[J");
    // The two places must differ, which proves that the view was redrawn at least once after its
    // first appearance.
    EXPECT_GT(final_view, spinner) << screen;
    EXPECT_NE(screen.find("notes.txt", final_view), std::string::npos) << screen;
    EXPECT_NE(screen.find("2 lines", final_view), std::string::npos) << screen;
    EXPECT_NE(screen.find("\x1b[1m", spinner), std::string::npos) << "styled rows: " << screen;
    // The answer is looked for after the last redraw: text written before it could have been
    // erased.
    EXPECT_NE(screen.find("Read it.", final_view), std::string::npos) << screen;
}

TEST(RunBinary, OnAConsoleTheThinkingIsColoured) {
    Fixture fixture;
    fixture.api.on_messages(
        fake::stream_of(answers::start() + answers::thinking_block(0, "pondering") +
                        answers::text_block(1, {"Answer."}) + answers::stop("end_turn")));
    auto outcome = on_console(fixture, {"run", "-m", model, "--no-tools", "think"});
    if (!outcome) GTEST_SKIP() << "no `script` to run korvel on a pseudo-terminal";
    ASSERT_EQ(outcome->status, 0) << outcome->out;
    // The terminal turns each line feed into "\r\n", which is why the carriage return is expected
    // here. The mark and the text are coloured separately, each with its own reset, and the answer
    // begins on a new line without colour.
    EXPECT_NE(outcome->out.find("\x1b[36m✦ \x1b[0m\x1b[36mpondering\x1b[0m\r\nAnswer."),
              std::string::npos)
        << outcome->out;
}

TEST(RunBinary, WithoutAConsoleTheThinkingIsPlain) {
    Fixture fixture;
    fixture.api.on_messages(
        fake::stream_of(answers::start() + answers::thinking_block(0, "pondering") +
                        answers::text_block(1, {"Answer."}) + answers::stop("end_turn")));
    auto outcome = fixture.run({"run", "-m", model, "--no-tools", "think"});
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    // The thinking goes to standard error and the answer to standard output, so that a script
    // reading the output gets the answer alone.
    EXPECT_EQ(outcome.err, "✦ pondering\n");
    EXPECT_EQ(outcome.out, "Answer.\n");
}

TEST(RunBinary, ATitleArrivesBesideTheTurnWhenTitlesAreOn) {
    // The argument turns titles on.
    Fixture fixture(true);
    auto& api = fixture.api;
    // The title request and the turn may come in either order: both get a text answer.
    api.on_messages(fake::stream_of(answers::text({"Greeting"})));
    api.on_messages(fake::stream_of(answers::text({"Greeting"})));
    auto outcome = fixture.run({"run", "-m", model, "--no-tools", "hello there"});
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    // The title must be in the store by the time the process has ended, even if its request is
    // answered after the turn.
    EXPECT_EQ(sqlite(fixture.home.database(), "SELECT title FROM sessions"), "Greeting\n");
}

}  // namespace
