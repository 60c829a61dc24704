/*
 * Tests the session commands and the lookup beneath them against a real store in a temporary
 * folder. `Fixture` owns that folder, seeds sessions through `make` and collects in `written` what
 * a command reports, so a test can seed, run a command and compare the text. Where a test needs a
 * damaged session, it changes rows in the database file with SQL while the store stays open. Tests
 * that check several reports clear `written` between them.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bin/run/tests/binary.hpp"
#include "bin/sessions/continuation.hpp"
#include "bin/sessions/date.hpp"
#include "bin/sessions/delete.hpp"
#include "bin/sessions/list.hpp"
#include "bin/sessions/rename.hpp"
#include "bin/sessions/resolve.hpp"
#include "stores/local/local.hpp"

namespace {

namespace fs = std::filesystem;
namespace sessions = korvel::sessions;
using core::session::Event;

// A store in a temporary folder, with the report lines of the commands run on it.
struct Fixture {
    fs::path folder =
        fs::temp_directory_path() / ("korvel-sessions-" + std::to_string(std::random_device{}()));
    // `open` uses `folder`, so `folder` must stay declared before `store`: members are initialised
    // in declaration order.
    local::Local store = open();
    std::string written;
    // The lambda holds `this`, so a fixture must stay where it was built; a copy's `out` would
    // still write into the first one's `written`.
    sessions::Output out = [this](std::string_view text) -> core::Result<void> {
        written += text;
        return {};
    };

    ~Fixture() { fs::remove_all(folder); }

    local::Local open() {
        fs::create_directories(folder);
        auto opened = local::Local::open(folder / "korvel.db");
        EXPECT_TRUE(opened) << opened.error().message;
        return std::move(*opened);
    }

    // A saved session in the directory with the events after its workspace change.
    std::string make(const fs::path& directory, const std::vector<Event>& events) {
        auto session = store.create_session();
        EXPECT_TRUE(session);
        // The workspace change comes first and gives the session its directory, which the listing
        // filters by. It also counts as an event: a session made with one prompt holds two.
        std::vector<Event> all = {Event::WorkspaceChanged{{directory, std::nullopt}}};
        all.insert(all.end(), events.begin(), events.end());
        for (const auto& event : all)
            EXPECT_TRUE(store.append_event(session->id, std::chrono::system_clock::now(), event));
        return session->id;
    }

    std::string created(const std::string& id) {
        return sessions::date::utc(store.load_session(id).value()->created);
    }
};

Event prompt(std::string text, std::string model = "m") {
    return Event::Prompt{"anthropic", {std::move(model), "v"}, std::nullopt, std::move(text), {}};
}

std::string spaces(std::size_t n) {
    return std::string(n, ' ');
}

TEST(SessionDate, ShowsTheUtcMinute) {
    using std::chrono::seconds;
    // Times before 1970 are shown as the epoch. The two values that give 23:59 are the last second
    // of a leap day, so seconds are cut off, not rounded up; 2100 is not a leap year, so its 1
    // March follows 28 February. The last value is past the 32-bit range.
    const std::pair<std::int64_t, std::string> cases[] = {
        {0, "1970-01-01 00:00"},          {-86400 * 400, "1970-01-01 00:00"},
        {951868799, "2000-02-29 23:59"},  {1709251199, "2024-02-29 23:59"},
        {4107542400, "2100-03-01 00:00"}, {9000000000, "2255-03-14 16:00"},
    };
    for (const auto& [since, expected] : cases)
        EXPECT_EQ(sessions::date::utc(core::Time{seconds(since)}), expected) << since;
}

TEST(SessionResolve, PicksAnIdentifierByExactMatchOrUniquePrefix) {
    // `abc1` is also the beginning of `abc12`, so the first lookup passes only if an exact match
    // wins over the prefix rule.
    std::vector<std::string> ids = {"abc1", "abc12", "abd"};
    EXPECT_EQ(sessions::resolve::id(ids, "abc1"), "abc1");
    EXPECT_EQ(sessions::resolve::id(ids, "abd"), "abd");
    EXPECT_EQ(sessions::resolve::id(ids, "abc12"), "abc12");
    // The text is matched as typed: the space before `abd` is not trimmed, though text of spaces
    // alone counts as empty. `ab` begins all three identifiers, and the message lists them in the
    // given order.
    const std::pair<std::string, std::string> failures[] = {
        {"  ", "session ID cannot be empty (use a full ID or unique prefix from `korvel session`)"},
        {"x\"y\\", "no saved session matches \"x\\\"y\\\\\" (see `korvel session`)"},
        {" abd", "no saved session matches \" abd\" (see `korvel session`)"},
        {"ab",
         "session ID prefix \"ab\" is ambiguous (matches: abc1, abc12, abd); use a longer "
         "prefix or full ID"},
    };
    for (const auto& [text, message] : failures) {
        auto found = sessions::resolve::id(ids, text);
        ASSERT_FALSE(found) << text;
        EXPECT_EQ(found.error().render(), message);
    }
    EXPECT_EQ(sessions::resolve::quoted("a\\b\n\x01"), "\"a\\\\b\\n\\u{1}\"");
    EXPECT_EQ(sessions::continuation("abc"), "korvel session abc");
}

TEST(SessionList, PadsEveryCellButTheLastByCharactersNewestFirst) {
    Fixture f;
    auto no_prompt = f.make("/w", {});
    auto wide = f.make("/w", {prompt("héllo\n  wörld\t!", "mödel")});
    // An empty title event still counts as a title: the row ends after the model and does not fall
    // back to the prompt `x`.
    auto untitled = f.make("/w", {prompt("x"), Event::Title{"", std::nullopt}});
    // Rollback{1} keeps only the workspace change, so the blank prompt becomes the session's first
    // and the row says (empty prompt), not `undone` or `z`.
    auto rolled = f.make("/w", {prompt("undone"), Event::Rollback{1}, prompt("  "), prompt("z")});
    // The listing cuts these 90 characters to 79 and an ellipsis, 80 in all.
    std::string long_title(90, 't');
    auto titled = f.make("/w", {Event::Title{long_title, std::nullopt}});
    f.make("/elsewhere", {prompt("other")});

    ASSERT_TRUE(sessions::list::list(f.out, f.store, fs::path("/w"), 20));
    // MODEL is as wide as "anthropic/mödel:v": 17 characters, 18 bytes.
    auto line = [&](const std::string& id, const std::string& model, const std::string& title) {
        auto text = id + "  " + f.created(id) + "  " + model;
        if (title.empty()) return text + "\n";
        // model.size() counts bytes, which equals characters for the ASCII models;
        // `anthropic/mödel:v` has one two-byte letter, so its 17 is given by hand. `(no saved
        // model)` has 16 and gets one space.
        return text + spaces(17 - (model == "anthropic/mödel:v" ? 17 : model.size())) + "  " +
               title + "\n";
    };
    // The header shows the widths: 2 + 30 for a 32-character identifier, 13 + 3 for a time of 16
    // and 5 + 12 for the widest model.
    EXPECT_EQ(f.written, "ID" + spaces(30) + "  CREATED (UTC)" + spaces(3) + "  MODEL" +
                             spaces(12) + "  TITLE\n" +
                             line(titled, "(no saved model)", std::string(79, 't') + "…") +
                             line(rolled, "anthropic/m:v", "(empty prompt)") +
                             line(untitled, "anthropic/m:v", "") +
                             line(wide, "anthropic/mödel:v", "héllo wörld !") +
                             line(no_prompt, "(no saved model)", "(no prompt)"));
}

TEST(SessionList, NotesOlderSessionsOnlyWhenSomeWereLeftOut) {
    Fixture f;
    std::vector<std::string> ids;
    for (const char* text : {"one", "two", "three"})
        ids.push_back(f.make("/w", {prompt(text)}));
    ASSERT_TRUE(sessions::list::list(f.out, f.store, fs::path("/w"), 1));
    EXPECT_NE(f.written.find(ids[2]), std::string::npos);
    EXPECT_EQ(f.written.find(ids[1]), std::string::npos);
    EXPECT_TRUE(f.written.ends_with("\n… older sessions not shown (use --limit to show more)\n"));

    f.written.clear();
    // The limit equals the number of sessions, so nothing is left out. The four line ends are the
    // header and three rows.
    ASSERT_TRUE(sessions::list::list(f.out, f.store, fs::path("/w"), 3));
    EXPECT_EQ(std::ranges::count(f.written, '\n'), 4);
    EXPECT_EQ(f.written.find("older sessions"), std::string::npos);

    f.written.clear();
    ASSERT_TRUE(sessions::list::list(f.out, f.store, std::nullopt, 20));
    EXPECT_TRUE(f.written.starts_with("ID" + spaces(30) + "  CREATED (UTC)" + spaces(3) +
                                      "  MODEL" + spaces(8) + "  DIRECTORY  TITLE\n"))
        << f.written;
    // `/w` is padded to the 9 characters of DIRECTORY and followed by the two-space gap, which
    // makes nine spaces.
    EXPECT_NE(f.written.find("  anthropic/m:v  /w         one\n"), std::string::npos) << f.written;

    f.written.clear();
    ASSERT_TRUE(sessions::list::list(f.out, f.store, fs::path("/none"), 20));
    EXPECT_EQ(f.written,
              "No saved sessions in /none (use --all to list the sessions of every directory).\n");
}

TEST(SessionList, NamesTheRowsItCannotReadOnceAfterTheOthers) {
    Fixture f;
    auto first = f.make("/w", {prompt("one")});
    auto damaged = f.make("/w", {prompt("two")});
    auto third = f.make("/w", {prompt("three")});
    // Only the creation time is damaged; the events stay intact, so the listing cannot read this
    // row while the load below still succeeds.
    binary::sqlite(f.folder / "korvel.db",
                   "UPDATE sessions SET created_at = 'abc' WHERE id = '" + damaged + "'");
    ASSERT_TRUE(sessions::list::list(f.out, f.store, std::nullopt, 20));
    auto lines = binary::lines(f.written);
    ASSERT_EQ(lines.size(), 4u) << f.written;
    EXPECT_TRUE(lines[1].starts_with(third)) << lines[1];
    EXPECT_TRUE(lines[2].starts_with(first)) << lines[2];
    EXPECT_EQ(lines[3], "1 session could not be read: " + damaged +
                            ": Invalid column type Text at index: 2, name: created_at");

    // It still opens: the first event's time stands for its creation time, which it names.
    auto opened = sessions::resolve::load(f.store, damaged.substr(0, 8));
    ASSERT_TRUE(opened) << opened.error().render();
    ASSERT_EQ(opened->events.size(), 2u);  // its workspace and its prompt
    EXPECT_EQ(opened->created, opened->events[0].first);
    EXPECT_EQ(sessions::resolve::unreadable(*opened),
              std::vector<std::string>{
                  "session `" + damaged +
                  "`: its creation time cannot be read, and the time of its first event stands "
                  "for it: Invalid column type Text at index: 0, name: created_at"});
}

TEST(SessionList, AFailedWriteEndsTheListingWithItsText) {
    Fixture f;
    f.make("/w", {prompt("one")});
    int writes = 0;
    sessions::Output failing = [&](std::string_view) -> core::Result<void> {
        // The second write fails; the final count of 2 then shows that no further write was tried.
        if (++writes == 2) return core::fail("No space left on device");
        return {};
    };
    auto listed = sessions::list::list(failing, f.store, fs::path("/w"), 20);
    ASSERT_FALSE(listed);
    EXPECT_EQ(listed.error().render(), "No space left on device");
    EXPECT_EQ(writes, 2);
}

TEST(SessionCommands, RenameAndDeleteConfirmWithTheFullIdentifier) {
    Fixture f;
    auto id = f.make("/w", {prompt("hi")});
    auto prefix = id.substr(0, 6);

    auto empty = sessions::rename::rename(f.out, f.store, prefix, " \t\n ");
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().render(), "a session title cannot be empty");
    // The workspace change and the prompt are still the only events, so a refused title stores
    // nothing.
    EXPECT_EQ(f.store.load_session(id).value()->events.size(), 2u);

    // Runs of spaces collapse and the ends are trimmed, giving a "b"; the quotes are escaped only
    // in the confirmation, as the stored title below shows.
    ASSERT_TRUE(sessions::rename::rename(f.out, f.store, prefix, "  a   \"b\" "));
    EXPECT_EQ(f.written, "Renamed session `" + id + "` to \"a \\\"b\\\"\"\n");
    auto listed = f.store.sessions({.limit = 10}).value();
    EXPECT_EQ(listed.items.at(0).title, "a \"b\"");
    auto renamed = f.store.load_session(id).value();
    const auto& last = renamed->events.back().second;
    EXPECT_EQ(std::get<Event::Title>(last.kind).generation, std::nullopt);

    f.written.clear();
    ASSERT_TRUE(sessions::delete_::delete_(f.out, f.store, id));
    EXPECT_EQ(f.written, "Deleted session `" + id + "`\n");
    auto again = sessions::delete_::delete_(f.out, f.store, id);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().render(),
              "no saved session matches \"" + id + "\" (see `korvel session`)");
}

TEST(SessionResolve, LoadsTheNewestReadableSessionOfADirectory) {
    Fixture f;
    f.make("/w", {prompt("one")});
    auto second = f.make("/w", {prompt("two")});
    f.make("/other", {prompt("three")});
    auto broken = f.make("/w", {prompt("broken")});
    // Every event of the newest /w session is broken here, so not even a partial load is possible
    // and `latest` must go on to the one before it. A single damaged event would only be left out.
    binary::sqlite(f.folder / "korvel.db",
                   "UPDATE events SET event = '{' WHERE session = '" + broken + "'");

    auto latest = sessions::resolve::latest(f.store, "/w");
    ASSERT_TRUE(latest) << latest.error().render();
    EXPECT_EQ(latest->id, second);
    auto none = sessions::resolve::latest(f.store, "/none");
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().render(),
              "no saved session continues in `/none` (see `korvel session`)");

    auto unreadable = sessions::resolve::load(f.store, broken);
    ASSERT_FALSE(unreadable);
    EXPECT_TRUE(unreadable.error().render().starts_with("cannot load session `" + broken + "`: "))
        << unreadable.error().render();
    EXPECT_EQ(sessions::resolve::load(f.store, second.substr(0, 8)).value().id, second);
}

}  // namespace
