// How `korvel run` ends: in order on every path, with model text made safe for a console and a
// lost answer reported.

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "bin/run/tests/answers.hpp"
#include "bin/run/tests/binary.hpp"
#include "bin/run/tests/run_fixture.hpp"
#include "providers/anthropic/tests/fake_api.hpp"

namespace {

using binary::Home;
using binary::korvel;
using binary::shell_words;
using run_fixture::Fixture;

const std::string model = "anthropic/claude-test:default";

// Runs a bash command line in the workspace of the home, with the fake's address.
binary::Outcome bash(const Fixture& fixture, const std::string& line) {
    platform::process::Command command{"/bin/bash", {"-c", line}};
    command.environment = fixture.environment();
    command.directory = fixture.home.work();
    return binary::spawn(std::move(command), std::nullopt);
}

TEST(RunEnding, AFailedConnectionEndsInOrderWhileATitleIsStarting) {
    // Titles are on by default: the title job is still starting when the connection fails.
    Home home;
    constexpr int runs = 300, workers = 6;
    const std::string expected =
        "Error: anthropic: not logged in (run `korvel auth login --provider anthropic`)\n";
    std::atomic<int> next{0};
    std::vector<std::string> faults(workers);
    std::vector<std::thread> threads;
    for (int w = 0; w < workers; ++w) {
        threads.emplace_back([&, w] {
            for (int i = next++; i < runs && faults[w].empty(); i = next++) {
                auto outcome = korvel(home, {"run", "-m", "anthropic/x:y", "hi"});
                if (outcome.status != 1 || outcome.err != expected || !outcome.out.empty())
                    faults[w] = "run " + std::to_string(i) + " ended with " +
                                std::to_string(outcome.status) + ": " + outcome.err;
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    for (const auto& fault : faults)
        EXPECT_EQ(fault, "");
}

TEST(RunEnding, ModelTextReachesAConsoleEscapedAndAPipeByteForByte) {
    if (!std::filesystem::exists("/usr/bin/script"))
        GTEST_SKIP() << "no `script` to run korvel on a pseudo-terminal";
    const std::string hostile = "\x1b]52;c;cHduZWQ=\x07\x1b[2J";
    auto answer = [&] {
        return fake::stream_of(answers::start() + answers::thinking_block(0, "deep " + hostile) +
                               answers::text_block(1, {"say ", hostile, " done"}) +
                               answers::stop("end_turn"));
    };

    Fixture fixture;
    fixture.api.on_messages(answer());
    std::vector<std::string> arguments{KORVEL_EXECUTABLE, "run", "-m", model, "--no-tools", "go"};
    auto console = bash(fixture, "TERM=xterm-256color /usr/bin/script -q -e -c " +
                                     shell_words({shell_words(arguments)}) + " /dev/null");
    ASSERT_EQ(console.status, 0) << console.out << console.err;
    const std::string escaped = "\\u{1b}]52;c;cHduZWQ=\\u{7}\\u{1b}[2J";
    EXPECT_NE(console.out.find("deep " + escaped), std::string::npos) << console.out;
    EXPECT_NE(console.out.find("say " + escaped + " done"), std::string::npos) << console.out;
    EXPECT_EQ(console.out.find("\x1b]52"), std::string::npos) << console.out;
    EXPECT_EQ(console.out.find("\x1b[2J"), std::string::npos) << console.out;

    fixture.api.on_messages(answer());
    auto piped = fixture.run({"run", "-m", model, "--no-tools", "go"});
    ASSERT_EQ(piped.status, 0) << piped.err;
    EXPECT_EQ(piped.out, "say " + hostile + " done\n");
    EXPECT_EQ(piped.err, "✦ deep " + hostile + "\n");
}

TEST(RunEnding, AnAnswerThatCannotBeWrittenFailsAndABrokenPipeEndsQuietly) {
    Fixture fixture;
    // Long enough that the reader of the pipe is gone before the last piece.
    std::vector<std::string> pieces(64, std::string(16 * 1024, 'x'));
    for (int i = 0; i < 4; ++i)
        fixture.api.on_messages(fake::stream_of(answers::text(pieces)));
    auto command = shell_words({KORVEL_EXECUTABLE, "run", "-m", model, "--no-tools", "hi"});
    auto events = shell_words(
        {KORVEL_EXECUTABLE, "run", "-m", model, "--no-tools", "--format", "events", "hi"});

    for (const auto& line : {command, events}) {
        auto full = bash(fixture, line + " >/dev/full");
        EXPECT_EQ(full.status, 1) << line;
        EXPECT_EQ(full.err,
                  "Error: cannot write the answer: No space left on device (os error 28)\n");

        auto head = bash(fixture, line + " | head -c1; exit ${PIPESTATUS[0]}");
        EXPECT_EQ(head.status, 0) << head.err;
        EXPECT_EQ(head.out.size(), 1u);
        EXPECT_EQ(head.err, "");
    }
    // The lost answers are saved all the same.
    auto answers = binary::sqlite(fixture.home.database(),
                                  "SELECT count(*) FROM events WHERE json_extract(event, "
                                  "'$.type') = 'response'");
    EXPECT_NE(answers, "0\n");
}

}  // namespace
