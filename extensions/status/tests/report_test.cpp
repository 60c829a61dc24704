/*
 * Checks the usage report as styled text, so wording, colours and bars are compared at once.
 * Sessions come from fixtures or are built event by event and go through report::report; the last
 * test reaches the same report through the command.
 */
#include "extensions/status/src/commands/report.hpp"

#include <gtest/gtest.h>

#include "extensions/common/view/meter.hpp"
#include "extensions/status/tests/events.hpp"

namespace {

using core::session::Event;
using core::session::Session;
using namespace status_test;
namespace report = status::commands::report;

std::string times(std::string_view cell, std::size_t n) {
    // A cell is a multi-byte character, so it is appended as a string n times.
    std::string out;
    for (std::size_t i = 0; i < n; ++i)
        out += cell;
    return out;
}

std::string text_of(const Session& session) {
    return styled(report::report(session));
}

// The report's rows, from the first one that starts with `from`.
std::string rows_from(const Session& session, std::string_view from) {
    std::string text = text_of(session);
    auto at = text.find(from);
    // Without a match the whole report comes back, so a failed comparison shows what was rendered.
    return at == std::string::npos ? text : text.substr(at);
}

TEST(UsageReport, WithoutResponsesSaysSoAlone) {
    EXPECT_EQ(text_of(Session{}), "{dim|No model has responded yet.}");
    Session prompted;
    add(prompted, prompt(1000), 0);
    add(prompted, Event::Title{"no generation", std::nullopt}, 10);
    EXPECT_EQ(text_of(prompted), "{dim|No model has responded yet.}");
}

TEST(UsageReport, ShowsContextTokensCostTurnsAndModels) {
    // The context is 2,750 of 200,000, or 1.375%, which is 0.275 of 20 cells but still lights one.
    // Output is drawn against the input: 450 / 7,200 * 20 is 1.25 cells, a full block and a
    // quarter. The cost of 0.75 + 0.125 is cut to $0.87, and 450 tokens in 5.5 s make 82/s.
    std::string expected =
        "{dim|Context      }{green|▰}{dim|" + times("▱", 19) +
        "}  2,750 tokens{dim| · }{green|1% of 200K}\n"
        "\n"
        "{dim|Input        }{blue|" +
        times("█", 20) +
        "}  7,200\n"
        "{dim|Output       }{green|█▎}{dim|" +
        times("░", 18) +
        "}  450\n"
        "{dim|Cache read   }{dim|" +
        times("░", 20) +
        "}  0\n"
        "{dim|Cache write  }{dim|" +
        times("░", 20) +
        "}  0\n"
        "{dim|Reasoning    }{dim|" +
        times("░", 20) +
        "}  0\n"
        "\n"
        "{dim|Cost         }$0.87\n"
        "{dim|Per turn     }{blue|█▂}  2 turns{dim| · }{dim|max $0.75}\n"
        "\n"
        "{cyan|anthropic/opus:high}{dim| · }4 responses{dim| · }5.5s{dim| · }82/s{dim| · }$0.87";
    EXPECT_EQ(text_of(fixture("errored.jsonl")), expected);
}

TEST(UsageReport, ListsNestedTasksUnderTheirParents) {
    // Each row counts its own path: the main context is 41,400 of 200,000, or 21%, and #5 is past
    // half of its window, so yellow. The model line checked further down divides summed tokens by
    // summed time, (1,000 + 100) / 3.0 s = 367/s, and not the mean of 500 and 100.
    std::string expected =
        "{bold|Tasks}\n"
        "{bold|Main} {cyan|anthropic/opus:high}{dim| · }2 responses{dim| · }4.0s{dim| · }150/s"
        "{dim| · }$0.55{dim| · }41K{green| (21%)}\n"
        "{dim|└─ }{bold|#5} {cyan|openai/gpt:low}{dim| · }1 response{dim| · }2.0s{dim| · }500/s"
        "{dim| · }$0.10{dim| · }51K{yellow| (51%)}\n"
        "{dim|   └─ }{bold|#5.2} {cyan|openai/gpt:low}{dim| · }1 response{dim| · }1.0s"
        "{dim| · }100/s{dim| · }$0.00+{dim| · }1.1K{green| (1%)}";
    auto session = fixture("tasks.jsonl");
    EXPECT_EQ(rows_from(session, "{bold|Tasks}"), expected);
    // The model lines total every response, and the tasks' model has a response without a price.
    EXPECT_NE(text_of(session).find("\n{cyan|openai/gpt:low}{dim| · }2 responses{dim| · }3.0s"
                                    "{dim| · }367/s{dim| · }$0.10+\n\n{bold|Tasks}"),
              std::string::npos);
}

TEST(UsageReport, MainRowHasNoResponsesWhenOnlyTasksResponded) {
    Session session;
    add(session, task("3", invocation()), 0);
    // The 10 tokens round down to 0K, and a second without output gives 0/s.
    add(session, task("3", completion({.input = 10, .cost = 0.01})), 1000);
    EXPECT_EQ(rows_from(session, "{bold|Main}"),
              "{bold|Main} {dim|no responses}\n"
              "{dim|└─ }{bold|#3} {cyan|anthropic/opus:high}{dim| · }1 response{dim| · }1.0s"
              "{dim| · }0/s{dim| · }$0.01{dim| · }0K");
    // Not a turn: the row is left out, the blank row before the models stays.
    EXPECT_NE(text_of(session).find("{dim|Cost         }$0.01\n\n{cyan|"), std::string::npos);
}

TEST(UsageReport, TitleGenerationsGiveAFullReportWithoutContextOrSpeed) {
    // The response took 0.0s, so its speed is a dash and not 0/s; without a context the first row
    // has no bar.
    auto text = text_of(fixture("title.jsonl"));
    EXPECT_TRUE(text.starts_with("{dim|Context      }0 tokens\n\n")) << text;
    EXPECT_NE(text.find("{cyan|anthropic/haiku:default}{dim| · }1 response{dim| · }0.0s{dim| · }-"
                        "{dim| · }$0.00"),
              std::string::npos)
        << text;
}

TEST(UsageReport, PerTurnShowsTheLastSixtyTurns) {
    auto session_of = [](int turns) {
        Session session;
        // Turn i costs i cents, so a cost tells which turn it belongs to.
        for (int i = 1; i <= turns; ++i) {
            add(session, prompt(), i * 10);
            add(session, invocation(), i * 10 + 1);
            add(session, completion({.output = 1, .cost = i / 100.0}), i * 10 + 2);
        }
        return session;
    };
    auto per_turn = [](const Session& session) {
        auto text = rows_from(session, "{dim|Per turn     }");
        return text.substr(0, text.find('\n'));
    };
    auto sparkline = [](int from, int to) {
        std::vector<double> costs;
        for (int i = from; i <= to; ++i)
            costs.push_back(i / 100.0);
        // The expected bars come from the meter library, so these cases check which turns are
        // shown and not the shape of the bars.
        return extension_common::view::meter::sparkline(costs);
    };
    // Of 75 turns the last 60 are 16 to 75; with exactly 60 none is dropped and the note goes
    // away.
    EXPECT_EQ(per_turn(session_of(75)), "{dim|Per turn     }{blue|" + sparkline(16, 75) +
                                            "}  {dim|last 60 of }75 turns{dim| · }{dim|max $0.75}");
    EXPECT_EQ(per_turn(session_of(60)), "{dim|Per turn     }{blue|" + sparkline(1, 60) +
                                            "}  60 turns{dim| · }{dim|max $0.60}");
    EXPECT_EQ(per_turn(session_of(1)),
              "{dim|Per turn     }{blue|█}  1 turn{dim| · }{dim|max $0.01}");
}

TEST(UsageReport, ContextShareTurnsYellowAtHalfAndRedAtFourFifths) {
    auto context_row = [](std::uint64_t input) {
        Session session;
        add(session, prompt(1000), 0);
        add(session, invocation(), 10);
        add(session, completion({.input = input}), 20);
        auto text = text_of(session);
        return text.substr(0, text.find('\n'));
    };
    // 499 of 1,000 prints as 50% and is still green, as the colour follows the exact 49.9%.
    EXPECT_EQ(context_row(499), "{dim|Context      }{green|" + times("▰", 10) + "}{dim|" +
                                    times("▱", 10) + "}  499 tokens{dim| · }{green|50% of 1K}");
    EXPECT_EQ(context_row(500), "{dim|Context      }{yellow|" + times("▰", 10) + "}{dim|" +
                                    times("▱", 10) + "}  500 tokens{dim| · }{yellow|50% of 1K}");
    EXPECT_EQ(context_row(800), "{dim|Context      }{red|" + times("▰", 16) + "}{dim|" +
                                    times("▱", 4) + "}  800 tokens{dim| · }{red|80% of 1K}");
    // The bar stops at 20 cells while the percentage goes on to 150.
    EXPECT_EQ(context_row(1500), "{dim|Context      }{red|" + times("▰", 20) +
                                     "}  1,500 tokens{dim| · }{red|150% of 1K}");
}

TEST(UsageReport, RunsAsACommandThatRecordsNothing) {
    report::Report command;
    EXPECT_EQ(command.info().name, "usage");
    EXPECT_EQ(command.info().description, "Show the token usage of the session");
    EXPECT_TRUE(command.complete("any").empty());
    auto session = fixture("errored.jsonl");
    // The argument changes nothing: the view equals the report of the session, and no event is
    // returned.
    auto task = command.execute(nlohmann::json::array({"ignored"}), session);
    auto output = task->advance();
    ASSERT_TRUE(output);
    EXPECT_TRUE(output->events.empty());
    EXPECT_EQ(output->view, report::report(session));
    EXPECT_EQ(styled(task->render()), "{blue|/} {bold|Usage}");
}

}  // namespace
