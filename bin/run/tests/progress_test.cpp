#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bin/run/loader.hpp"
#include "bin/run/progress.hpp"

namespace korvel::run {
namespace {

// What an observer wrote on each stream.
struct Captured {
    std::mutex mutex;
    std::string out;
    std::string err;

    Streams streams(bool console = false) {
        return {[this](std::string_view text) {
                    std::lock_guard lock(mutex);
                    out += text;
                },
                [this](std::string_view text) {
                    std::lock_guard lock(mutex);
                    err += text;
                },
                console};
    }
};

const core::session::ToolOutcome done = core::session::ToolOutcome::Output{};

core::Spans view_of(std::string text) {
    return {core::Span::text(std::move(text))};
}

TEST(RunProgress, SeparatesTheAnswersOfTwoInvocations) {
    Captured captured;
    Progress progress(false, captured.streams());
    progress.text("first");
    progress.tool_requested("fs_read");
    progress.tool_started("fs_read", view_of("reading"));
    progress.tool_finished("fs_read", view_of("read"), done);
    progress.invocation_finished();
    progress.text("second\n");
    progress.invocation_finished();
    EXPECT_EQ(captured.out, "first\n\nsecond\n");
    EXPECT_EQ(captured.err, "read\n");
}

TEST(RunProgress, ThinkingGoesToStandardErrorBehindItsMarker) {
    Captured plain;
    Progress progress(false, plain.streams());
    progress.thinking("hm");
    progress.thinking("m");
    progress.text("answer");
    progress.notice("The session is not saved: disk full");
    EXPECT_EQ(plain.err, "✦ hmm\nThe session is not saved: disk full\n");
    EXPECT_EQ(plain.out, "answer\n");

    Captured coloured;
    Progress colour(true, coloured.streams());
    colour.thinking("hm\n");
    colour.invocation_finished();
    EXPECT_EQ(coloured.err, "\x1b[36m✦ \x1b[0m\x1b[36mhm\n\x1b[0m");
}

TEST(RunProgress, AToolThatFinishesWithoutStartingIsWrittenOnce) {
    Captured captured;
    Progress progress(false, captured.streams());
    progress.tool_updated(view_of("lost"));
    progress.tool_finished("x", view_of("one\ntwo"), done);
    EXPECT_EQ(captured.err, "one\ntwo\n");
}

// A call that did not succeed says so in words under its view, so that it shows without colour.
TEST(RunProgress, AFailedCallSaysSoUnderItsView) {
    using core::session::ToolOutcome;
    const std::vector<std::pair<ToolOutcome, std::string>> cases = {
        {ToolOutcome::Failure{"`nonexist.txt` does not exist\nmore"},
         "≡ Read\n└ `nonexist.txt` does not exist\n"},
        {ToolOutcome::NotRun{"denied"}, "≡ Read\n└ denied\n"},
        {ToolOutcome::Failure{"\x1b]0;evil\x07x"}, "≡ Read\n└ \\u{1b}]0;evil\\u{7}x\n"},
        {done, "≡ Read\n"},
    };
    for (const auto& [outcome, shown] : cases) {
        Captured captured;
        Progress progress(false, captured.streams());
        progress.tool_started("fs_read", view_of("≡ Read"));
        progress.tool_finished("fs_read", view_of("≡ Read"), outcome);
        EXPECT_EQ(captured.err, shown);
    }
}

TEST(RunLoader, OnAConsoleLongViewsAreClippedUntilTheFinalView) {
    auto numbered = [](std::string_view prefix) {
        std::string text;
        for (int i = 1; i <= 20; ++i)
            text += fmt::format("{}{}{}", i > 1 ? "\n" : "", prefix, i);
        return view_of(text);
    };
    Captured captured;
    {
        loader::ToolLoader loader(numbered("run "), captured.streams(true));
        loader.finish(numbered("end "));
    }
    std::string running = "\r\x1b[Jrun 1";
    for (int i = 14; i <= 20; ++i)
        running += fmt::format("\nrun {}", i);
    std::string last = "\r\x1b[7A\x1b[Jend 1";
    for (int i = 2; i <= 20; ++i)
        last += fmt::format("\nend {}", i);
    EXPECT_EQ(captured.err, running + last + "\n");
}

TEST(RunLoader, DroppingARunningViewEndsItsLine) {
    Captured captured;
    { loader::ToolLoader loader(view_of("working"), captured.streams(true)); }
    EXPECT_TRUE(captured.err.starts_with("\r\x1b[Jworking")) << captured.err;
    EXPECT_TRUE(captured.err.ends_with("\n"));
    EXPECT_EQ(loader::redraw({"a", "b"}, 1), "\r\x1b[Ja\nb");
    EXPECT_EQ(loader::redraw({"a"}, 3), "\r\x1b[2A\x1b[Ja");
}

}  // namespace
}  // namespace korvel::run
