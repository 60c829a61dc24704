#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bin/update/command.hpp"
#include "bin/update/plan.hpp"

namespace {

using korvel::update::plan::Mode;
using korvel::update::plan::Outcome;

const std::string ours = std::string(64, 'a');

TEST(Plan, ReadsVersionNumbers) {
    struct Case {
        std::string text;
        std::vector<std::uint64_t> numbers;
    };
    const std::vector<Case> good = {
        {"0.0.87", {0, 0, 87}}, {"  v1.2 \n", {1, 2}},
        {"+1.+0", {1, 0}},      {"18446744073709551615", {18446744073709551615ull}},
        {"007", {7}},
    };
    for (const auto& c : good) {
        auto numbers = korvel::update::plan::numbers(c.text);
        ASSERT_TRUE(numbers) << c.text << ": " << numbers.error().render();
        EXPECT_EQ(*numbers, c.numbers) << c.text;
    }
    for (std::string bad : {"1.x", " V1.2", "vv1", "1..2", "1.", "", "+", "++1", "-1", "1.2-rc1",
                            "18446744073709551616", "1 .2"}) {
        auto numbers = korvel::update::plan::numbers(bad);
        ASSERT_FALSE(numbers) << bad;
        EXPECT_EQ(numbers.error().render(), "`" + bad + "` is not a version");
    }
    // The text comes from the endpoint: its controls are shown escaped.
    auto controls = korvel::update::plan::numbers("1.\x1b[2J\r");
    ASSERT_FALSE(controls);
    EXPECT_EQ(controls.error().render(), "`1.\\u{1b}[2J\\r` is not a version");
}

TEST(Plan, DecidesByModeChecksumAndVersion) {
    struct Case {
        std::string version;
        std::string sha256;
        Mode mode;
        std::optional<Outcome> outcome;  // none: the version fails
    };
    const std::string theirs(64, 'b');
    const std::vector<Case> cases = {
        {"0.0.87", std::string(64, 'A'), Mode::Normal, Outcome::Identical},
        {"0.0.87", std::string(64, 'A'), Mode::SkipVersionCheck, Outcome::Identical},
        {"0.0.87", ours, Mode::Force, Outcome::Install},
        {"v0.0.88", theirs, Mode::Normal, Outcome::Install},
        {"0.1", theirs, Mode::Normal, Outcome::Install},
        {"0.0.87.0", theirs, Mode::Normal, Outcome::SameVersion},
        {" 0.0.87 ", theirs, Mode::Normal, Outcome::SameVersion},
        {"0.0.86", theirs, Mode::Normal, Outcome::Older},
        {"0.0.86.9", theirs, Mode::Normal, Outcome::Older},
        {"1.x", theirs, Mode::Normal, std::nullopt},
        {"1.x", theirs, Mode::SkipVersionCheck, Outcome::Install},
        {"1.x", ours, Mode::Normal, Outcome::Identical},
        {"0.0.87", std::string(63, 'a'), Mode::Normal, Outcome::SameVersion},
    };
    for (const auto& c : cases) {
        auto outcome =
            korvel::update::plan::decide({"0.0.87", ours}, {c.version, c.sha256}, c.mode);
        if (!c.outcome) {
            ASSERT_FALSE(outcome) << c.version;
            EXPECT_EQ(outcome.error().render(), "`" + c.version + "` is not a version");
            continue;
        }
        ASSERT_TRUE(outcome) << c.version << ": " << outcome.error().render();
        EXPECT_EQ(*outcome, *c.outcome) << c.version << " " << c.sha256;
    }
}

TEST(Plan, ForceWinsOverSkippingTheVersionCheck) {
    using korvel::update::mode;
    EXPECT_EQ(mode({}), Mode::Normal);
    EXPECT_EQ(mode({.skip_version_check = true}), Mode::SkipVersionCheck);
    EXPECT_EQ(mode({.force = true}), Mode::Force);
    EXPECT_EQ(mode({.skip_version_check = true, .force = true}), Mode::Force);
}

}  // namespace
