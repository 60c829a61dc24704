// Sessions whose models gave call ids that the Messages API refuses, continued against a fake of
// it that checks them as the service does.

#include <gtest/gtest.h>

#include <string>

#include "bin/run/tests/answers.hpp"
#include "bin/run/tests/run_fixture.hpp"

namespace {

using binary::lines;
using binary::sqlite;
using run_fixture::Fixture;

const std::string model = "anthropic/claude-test:default";

nlohmann::json read_notes() {
    return {{"paths", {{{"path", "notes.txt"}}}}};
}

TEST(RunCallIdsBinary, AnIdOfAnotherServicesFormGoesBackInTheServicesOwn) {
    Fixture fixture;
    fixture.home.write("work/notes.txt", "alpha\n");
    fixture.api.check_messages(fake::refused_call_ids);
    fixture.api.on_messages(
        fake::stream_of(answers::tool_call("functions.fs_read:0", "fs_read", read_notes())));
    fixture.api.on_messages(fake::stream_of(answers::text({"Read it."})));
    auto outcome = fixture.run({"run", "-m", model, "read the notes"});
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(outcome.out, "Read it.\n");
    EXPECT_EQ(sqlite(fixture.home.database(),
                     "SELECT count(*) FROM events WHERE json_extract(event, '$.id') = "
                     "'functions.fs_read:0'"),
              "2\n")
        << "the session keeps the id as the model gave it";
}

TEST(RunCallIdsBinary, ASessionGoesOnWhenItsSecondPromptsAnswerReusesTheFirstsCallId) {
    Fixture fixture;
    fixture.home.write("work/notes.txt", "alpha\n");
    fixture.api.check_messages(fake::refused_call_ids);
    for (const char* text : {"Read it.", "Read it again."}) {
        fixture.api.on_messages(
            fake::stream_of(answers::tool_call("toolu_same", "fs_read", read_notes())));
        fixture.api.on_messages(fake::stream_of(answers::text({text})));
    }
    auto first = fixture.run({"run", "-m", model, "read the notes"});
    ASSERT_EQ(first.status, 0) << first.err;
    auto id = lines(sqlite(fixture.home.database(), "SELECT id FROM sessions")).at(0);

    auto second = fixture.run({"session", id, "--prompt", "read them again"});
    ASSERT_EQ(second.status, 0) << second.err;
    EXPECT_EQ(second.out, "Read it again.\n");
    auto requests = fixture.requests();
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_FALSE(fake::refused_call_ids(requests[3].dump()))
        << "the last request holds both calls, apart: " << requests[3].dump();
}

}  // namespace
