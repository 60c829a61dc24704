/*
 * Checks which short mark a tool outcome gets when it counts as failed. One table pairs outcomes
 * with the expected mark, and a single loop runs them all, naming the row when one is wrong.
 * Failures and calls that were not run are judged by their message, while outputs are judged by
 * the keys of their JSON contents.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bin/agent/outcome.hpp"

namespace korvel::agent {
namespace {

using core::session::Content;
using core::session::ToolOutcome;

// Makes one output with a JSON content per value, keeping the order, which matters because the
// first content that decides gives the mark.
ToolOutcome json_output(std::vector<nlohmann::json> values) {
    ToolOutcome::Output out;
    for (auto& value : values)
        out.contents.push_back(Content::Json{std::move(value)});
    return out;
}

TEST(Outcome, FailureMarks) {
    using nlohmann::json;
    struct Case {
        std::string name;
        ToolOutcome outcome;
        // No value means no mark at all; an empty failure message still gives a mark, the empty
        // string.
        std::optional<std::string> mark;
    };
    // In the row with three contents, the one with exitStatus decides nothing even at 1, the
    // second gives "Failed", and the timedOut of the third no longer counts. A string "true" is
    // not the boolean true, so it marks nothing.
    const std::vector<Case> cases{
        {"first line of a failure", ToolOutcome::Failure{"no such file\r\nsecond line"},
         "no such file"},
        {"empty failure", ToolOutcome::Failure{""}, ""},
        {"not run", ToolOutcome::NotRun{"denied\nwhy"}, "denied"},
        {"exit status wins over timed out", json_output({{{"exitStatus", 0}, {"timedOut", true}}}),
         std::nullopt},
        {"timed out", json_output({{{"timedOut", true}, {"success", false}}}), "Timed out"},
        {"interrupted", json_output({{{"interrupted", true}}}), "Interrupted"},
        {"failed", json_output({{{"success", false}}}), "Failed"},
        {"succeeded", json_output({{{"success", true}}}), std::nullopt},
        {"no success key", json_output({json::object()}), std::nullopt},
        {"only true counts", json_output({{{"timedOut", "true"}}}), std::nullopt},
        {"first deciding content",
         json_output({{{"exitStatus", 1}}, {{"success", false}}, {{"timedOut", true}}}), "Failed"},
        {"text only", ToolOutcome::Output{{Content::Text{"timedOut"}}}, std::nullopt},
        {"no contents", ToolOutcome::Output{}, std::nullopt},
    };
    for (const auto& [name, outcome, mark] : cases)
        EXPECT_EQ(outcome::failure_mark(outcome), mark) << name;
}

}  // namespace
}  // namespace korvel::agent
