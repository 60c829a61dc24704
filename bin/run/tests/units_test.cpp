/*
 * Checks, without starting the binary, how a prompt is put together and how session events are
 * written out. Prompt reading is fed from temporary files in place of standard input, and the
 * event stream writes into a vector, so each test sees exact text.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bin/run/prompt.hpp"
#include "bin/run/stream.hpp"

namespace korvel::run {
namespace {

// A temporary stream holding the bytes, read from the start.
std::FILE* stream_of(const std::string& bytes) {
    std::FILE* file = std::tmpfile();
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::rewind(file);
    return file;
}

TEST(RunPrompt, ComposesTheArgumentAndThePipedText) {
    using prompt::compose;
    // The argument comes first, then an empty line, then the piped text, which loses its trailing
    // whitespace but keeps its indentation.
    EXPECT_EQ(compose("arg", "  piped\n\n"), "arg\n\n  piped");
    EXPECT_EQ(compose(" arg ", std::nullopt), " arg ");
    // U+3000, the ideographic space, counts as whitespace, so trimming is not limited to ASCII.
    EXPECT_EQ(compose(std::nullopt, "\n lead\u3000\n"), "\n lead");
    // A blank argument is treated as none, so no empty line is put before the piped text.
    EXPECT_EQ(compose(" \n", "piped"), "piped");
    for (const auto& argument : {std::optional<std::string>(), std::optional<std::string>(""),
                                 std::optional<std::string>(" \t\u3000")}) {
        auto missing = compose(argument, std::nullopt);
        ASSERT_FALSE(missing) << argument.value_or("(none)");
        EXPECT_EQ(missing.error().render(),
                  "a prompt is required (pass it as an argument or pipe it to standard input)");
    }
}

TEST(RunPrompt, ReadsTheWholeStreamAsText) {
    // Reading keeps the final newline, as trimming is left to compose(); a stream that is empty or
    // holds just whitespace yields no text, which is not an error.
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"text\n", "text\n"}, {"", std::nullopt}, {" \n\t\u00a0", std::nullopt}};
    for (const auto& [bytes, expected] : cases) {
        auto* file = stream_of(bytes);
        auto read = prompt::read(file);
        // Closed before the assertions, since a failing ASSERT would leave the function at once.
        std::fclose(file);
        ASSERT_TRUE(read) << bytes;
        EXPECT_EQ(*read, expected);
    }
    // The byte 0xff occurs nowhere in valid UTF-8.
    auto* invalid = stream_of("ok \xff");
    auto refused = prompt::read(invalid);
    std::fclose(invalid);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().render(),
              "failed to read the prompt from standard input: stream did not contain valid UTF-8");

    // 3 << 20 is 3 MiB of text against a limit of 2 << 20, which the message shows as 2 MiB.
    auto* large = stream_of(std::string(3 << 20, 'a'));
    auto too_long = prompt::read(large, 2 << 20);
    std::fclose(large);
    ASSERT_FALSE(too_long);
    EXPECT_EQ(too_long.error().render(),
              "failed to read the prompt from standard input: the text is longer than 2 MiB");
}

TEST(RunStream, FlushWritesOnlyTheEventsNotWrittenYet) {
    std::vector<std::string> written;
    stream::EventStream events([&](std::string_view line) { written.emplace_back(line); });
    core::session::Session session;
    session.events.emplace_back(core::Time{}, core::session::Event::Interrupt{});
    events.flush(session);
    // The second flush has nothing new to write, so the count stays at one.
    events.flush(session);
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(written[0], R"({"index":0,"time":0,"type":"interrupt"})"
                          "\n");
    session.events.emplace_back(core::Time{}, core::session::Event::ToolStart{"t1"});
    // The index goes on from the flushed event: recorded() and flush() share one position in the
    // session.
    events.recorded(session);
    ASSERT_EQ(written.size(), 2u);
    EXPECT_EQ(nlohmann::json::parse(written[1])["index"], 1);
}

}  // namespace
}  // namespace korvel::run
