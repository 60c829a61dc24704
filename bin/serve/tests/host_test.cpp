/*
 * Tests the host's answers to requests: which are refused, with which kind and exact message, and
 * what a stored session gives to readers and watchers. Each test first calls
 * `interactive_test::folders()`, whose places the sessions and the store are then used in. Stored
 * sessions are written directly through `agent::save`, and the host is made afterwards, so it has
 * to find them in the store.
 */
#include "bin/serve/host.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "bin/agent/recording.hpp"
#include "bin/agent/workspace.hpp"
#include "bin/interactive/tests/folders.hpp"
#include "bin/store/folders.hpp"
#include "bin/store/shared.hpp"
#include "platform/file_lock.hpp"
#include "stores/local/tests/support.hpp"

namespace korvel::serve::host {
namespace {

using core::transport::TransportError;
using Kind = TransportError::Kind;

// Compares the whole message, so a change of wording fails the tests. The assertion on the first
// line leaves only this helper when it fails, which keeps `error()` from being read on a success;
// the calling test goes on.
template <class T>
void refused(const core::transport::TransportResult<T>& result, Kind kind,
             const std::string& message) {
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, kind);
    EXPECT_EQ(result.error().message, message);
}

TEST(Host, ModesMatchTrimmedWhateverTheirCaseAndOthersAreListed) {
    (void)interactive_test::folders();
    EXPECT_EQ(parse_mode("  pLaN \n"), "Plan");
    EXPECT_EQ(parse_mode("work"), "Work");
    // The name is trimmed for the match but quoted as it was given, with its spaces.
    refused(parse_mode(" Nope "), Kind::Invalid,
            "unknown mode ` Nope ` (available: Chat, Plan, Work)");
}

TEST(Host, RequestsAreCheckedBeforeAnySessionIsTouched) {
    (void)interactive_test::folders();
    Host host({});
    // Blanks alone count as an empty prompt.
    refused(host.create_session({.prompt = " \n\t"}), Kind::Invalid,
            "a session starts with a prompt, which is empty");
    refused(host.create_session({.prompt = "hi", .mode = "nope"}), Kind::Invalid,
            "unknown mode `nope` (available: Chat, Plan, Work)");
    refused(host.create_session(
                {.prompt = "hi",
                 .model = core::store::settings::SelectedModel{"ollama", "work", "m", "v"}}),
            Kind::Invalid, "ollama: needs no login, so it has no accounts");

    using Update = core::transport::session::UpdateSession;
    // No session has the id `none`, yet the answer is `Invalid` and not `NotFound`: the directory
    // is checked before the session is looked up.
    refused(host.update_session(Update{.id = "none", .workspace = "relative"}), Kind::Invalid,
            "`relative` is not an absolute path of a directory");
    // An absolute path that names a file, to show that being absolute is not enough.
    auto file = interactive_test::folders().root / "config/korvel/korvel.yml";
    refused(host.update_session(Update{.id = "none", .workspace = file}), Kind::Invalid,
            "`" + file.string() + "` is not an absolute path of a directory");
    refused(host.update_session(Update{.id = "none", .title = " \n "}), Kind::Invalid,
            "a session title cannot be empty");
    // With a valid title the request gets as far as the lookup, and only then is the missing
    // session reported.
    refused(host.update_session(Update{.id = "none", .title = "fine"}), Kind::NotFound,
            "no session `none`");
    refused(host.send_input({"none", core::transport::input::Input::Prompt{"hi", {}, {}}}),
            Kind::NotFound, "no session `none`");
    refused(host.remove_session("none"), Kind::NotFound, "no session `none`");
    refused(host.get_session("none"), Kind::NotFound, "no session `none`");
}

TEST(Host, AnotherProcesssWriterAndAPageTokenNeverGivenAreTheClientsToSee) {
    (void)interactive_test::folders();
    auto session = agent::draft_session({interactive_test::folders().work, std::nullopt});
    ASSERT_TRUE(agent::save(session));
    Host host({});
    refused(host.list_sessions({.page = "garbage", .limit = 10}), Kind::Invalid,
            "invalid page token `garbage`");

    auto folder = store::location()->path.parent_path() / "sessions";
    // The lock file is opened in this folder before the host has had a reason to write there.
    std::filesystem::create_directories(folder);
    auto message = "session `" + session.id +
                   "` is being written by another korvel process; wait until it ends or start a "
                   "new session";
    {
        // A second handle in this process plays the other writer. It lives until the end of the
        // block, so both requests inside meet a held lock.
        auto other = platform::file_lock::LockFile::open(folder / (session.id + ".lock"),
                                                         std::filesystem::perms::owner_all);
        ASSERT_TRUE(other && other->try_lock().value_or(false));
        refused(host.remove_session(session.id), Kind::Conflict, message);
        refused(host.send_input({session.id, core::transport::input::Input::Prompt{"hi", {}, {}}}),
                Kind::Conflict, message);
    }
    // The same request that was refused above succeeds once the lock is let go.
    EXPECT_TRUE(host.remove_session(session.id));
    // Removal takes the session's lock file away as well.
    EXPECT_FALSE(std::filesystem::exists(folder / (session.id + ".lock")));
}

TEST(Host, AStoredSessionIsOpenedToReadAndWatchAndRemovedForEveryWatcher) {
    (void)interactive_test::folders();
    auto session = agent::draft_session({interactive_test::folders().work, std::nullopt});
    ASSERT_TRUE(agent::save(session));

    Host host({});
    auto listed = host.list_sessions({.limit = 100});
    ASSERT_TRUE(listed);
    auto got = host.get_session(session.id);
    ASSERT_TRUE(got);
    // Reading gives the stored events and a state without activity, as no turn runs.
    EXPECT_EQ(got->first.events.size(), session.events.size());
    EXPECT_EQ(got->second.mode, "Chat");
    EXPECT_FALSE(got->second.activity);

    auto hub = host.hub(session.id);
    ASSERT_TRUE(hub);
    auto again = host.hub(session.id);
    // Compares the pointers: a second hub for the same session would have watchers that miss what
    // the first one publishes.
    EXPECT_EQ(hub->get(), again->get()) << "one hub per opened session";
    auto watch = host.watch_session(session.id, 0);
    ASSERT_TRUE(watch);
    std::size_t frames = 0;
    // From index 0 the watch first repeats every stored event. The number comes from the draft
    // itself, so the test does not depend on how many events a draft begins with.
    for (; frames < session.events.size(); ++frames) {
        auto update = (*watch)->next();
        ASSERT_TRUE(update &&
                    std::holds_alternative<core::transport::watch::Update::Event>(update->kind));
    }
    // The state follows the backlog and closes the catching up.
    auto state = (*watch)->next();
    ASSERT_TRUE(state &&
                std::holds_alternative<core::transport::watch::Update::State>(state->kind));

    // The watch is still open here, so the removal has to reach it as an update of its own.
    ASSERT_TRUE(host.remove_session(session.id));
    auto removed = (*watch)->next();
    ASSERT_TRUE(removed);
    EXPECT_TRUE(std::holds_alternative<core::transport::watch::Update::Removed>(removed->kind));
    // After `Removed` the watch ends instead of waiting for more.
    EXPECT_FALSE((*watch)->next());
    refused(host.get_session(session.id), Kind::NotFound, "no session `" + session.id + "`");
}

TEST(Host, ASessionWithADamagedEventOpensWithTheOthers) {
    (void)interactive_test::folders();
    auto session = agent::draft_session({interactive_test::folders().work, std::nullopt});
    ASSERT_TRUE(agent::save(session));
    auto opened = store::shared();
    ASSERT_TRUE(opened);
    // Appended through the store, so the local `session` keeps its old number of events, which the
    // count below relies on.
    for (auto title : {"kept", "damaged"})
        ASSERT_TRUE((*opened)->append_event(session.id, std::chrono::system_clock::now(),
                                            core::session::Event::Title{title, std::nullopt}));
    auto where = "WHERE session = '" + session.id + "'";
    // Damages the row with the highest position, which is the title appended last.
    local::testing::sqlite3(store::location()->path,
                            "UPDATE events SET event = 'not json' " + where +
                                " AND position = (SELECT max(position) FROM events " + where +
                                ");");

    Host host({});
    auto got = host.get_session(session.id);
    ASSERT_TRUE(got) << got.error().message;
    // Two titles were added and one cannot be read, so one more than the draft held is left.
    ASSERT_EQ(got->first.events.size(), session.events.size() + 1);
    // The readable title is now the last event, which shows that the damaged one was left out and
    // not replaced by an empty event.
    EXPECT_EQ(std::get<core::session::Event::Title>(got->first.events.back().second.kind).title,
              "kept");
}

}  // namespace
}  // namespace korvel::serve::host
