// Every command that prints ends in order when its output cannot be written: a reader that went
// away ends it quietly, any other failed write is a message and a failure, nothing aborts.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bin/run/tests/binary.hpp"

namespace {

using binary::Home;

// Runs korvel through bash with its standard output redirected as `redirection` says, and
// ends with korvel's own status.
binary::Outcome redirected(const Home& home, const std::vector<std::string>& arguments,
                           const std::string& redirection) {
    std::vector<std::string> words = {KORVEL_EXECUTABLE};
    words.insert(words.end(), arguments.begin(), arguments.end());
    platform::process::Command command{
        "/bin/bash", {"-c", binary::shell_words(words) + redirection + "; exit ${PIPESTATUS[0]}"}};
    command.environment = home.environment();
    command.directory = home.work();
    return binary::spawn(std::move(command), std::nullopt);
}

TEST(CliOutputBinary, EveryCommandThatPrintsEndsInOrderWhenItsOutputCannotBeWritten) {
    const std::vector<std::vector<std::string>> commands = {
        {"-V"},
        {"--help"},
        {"mcp", "--help"},
        {"providers"},
        {"info"},
        {"doctor"},
        {"session", "--all"},
        {"mcp", "search"},
        {"mcp", "search", "git"},
        {"mcp", "add", "local", "--url", "http://127.0.0.1:1/mcp"},
    };
    struct Way {
        std::string redirection;
        int status;
        std::string error;  // the end of standard error; empty: as when the output is written
    };
    const std::vector<Way> ways = {
        {" | true", 0, ""},
        {" >&-", 1, "Error: cannot write the output: Bad file descriptor (os error 9)\n"},
        {" >/dev/full", 1,
         "Error: cannot write the output: No space left on device (os error 28)\n"},
    };
    for (const auto& arguments : commands) {
        const auto name = ::testing::PrintToString(arguments);
        Home written_home;
        auto written = redirected(written_home, arguments, " >/dev/null");
        ASSERT_EQ(written.status, 0) << name << written.err;
        for (const auto& way : ways) {
            Home home;
            auto outcome = redirected(home, arguments, way.redirection);
            EXPECT_EQ(outcome.status, way.status) << name << way.redirection << outcome.err;
            EXPECT_EQ(outcome.err.find("terminate"), std::string::npos) << name << outcome.err;
            EXPECT_EQ(outcome.err, written.err + way.error) << name << way.redirection;
        }
    }
}

}  // namespace
