#include "extensions/pdf/src/limit.hpp"

#include <atomic>
#include <memory>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "extensions/pdf/src/tools/common.hpp"
#include "extensions/pdf/tests/fixtures.hpp"

namespace pdf::limit {
namespace {

using namespace std::chrono_literals;

// Sets its flag when destroyed, wherever that happens.
struct Marker {
    std::shared_ptr<std::atomic<bool>> dropped;
    explicit Marker(std::shared_ptr<std::atomic<bool>> flag) : dropped(std::move(flag)) {}
    Marker(Marker&& other) noexcept = default;
    ~Marker() {
        if (dropped) *dropped = true;
    }
};

void wait_for(const std::atomic<bool>& flag) {
    for (int i = 0; i < 500 && !flag; ++i)
        std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(flag);
}

TEST(LimitTest, GivesTheWorksValue) {
    auto result = run(200ms, [](const Deadline& deadline) {
        EXPECT_FALSE(deadline.passed(0.5));
        return 42;
    });
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, 42);
}

TEST(LimitTest, LateWorkTimesOutAndItsValueIsDroppedOnTheWorker) {
    auto dropped = std::make_shared<std::atomic<bool>>(false);
    auto finished = std::make_shared<std::atomic<bool>>(false);
    auto start = Clock::now();
    auto result = run(200ms, [dropped, finished](const Deadline&) {
        std::this_thread::sleep_for(500ms);
        *finished = true;
        return Marker(dropped);
    });
    auto waited = Clock::now() - start;
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), Failure::TimedOut);
    EXPECT_GE(waited, 200ms);
    EXPECT_LT(waited, 450ms);
    EXPECT_FALSE(*finished);
    wait_for(*dropped);
}

TEST(LimitTest, MapsExceptions) {
    auto expired = run(10s, [](const Deadline&) -> int { throw Expired{}; });
    EXPECT_EQ(expired.error(), Failure::TimedOut);
    auto crashed = run(10s, [](const Deadline&) -> int { throw std::runtime_error("boom"); });
    EXPECT_EQ(crashed.error(), Failure::Crashed);
    auto odd = run(10s, [](const Deadline&) -> int { throw 7; });
    EXPECT_EQ(odd.error(), Failure::Crashed);
    auto starved = run(10s, [](const Deadline&) -> int { throw std::bad_alloc(); });
    EXPECT_EQ(starved.error(), Failure::OutOfMemory);
}

TEST(LimitTest, DeadlineChecksStopTheWork) {
    auto stopped = std::make_shared<std::atomic<bool>>(false);
    auto result = run(200ms, [stopped](const Deadline& deadline) {
        struct Flag {
            std::shared_ptr<std::atomic<bool>> flag;
            ~Flag() { *flag = true; }
        } unwound{stopped};
        bool half = false;
        while (true) {
            if (deadline.passed(0.5)) half = true;
            deadline.check();
            std::this_thread::sleep_for(1ms);
        }
        return half;
    });
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), Failure::TimedOut);
    wait_for(*stopped);
}

TEST(LimitTest, PassedMeasuresAFractionOfTheLimit) {
    Deadline deadline(Clock::now() - 150ms, 200ms);
    EXPECT_TRUE(deadline.passed(0.5));
    EXPECT_FALSE(deadline.passed(0.9));
    EXPECT_TRUE(deadline.passed(0));
    EXPECT_FALSE(deadline.expired());
    EXPECT_NO_THROW(deadline.check());
    Deadline past(Clock::now() - 250ms, 200ms);
    EXPECT_TRUE(past.expired());
    EXPECT_THROW(past.check(), Expired);
}

TEST(LimitTest, FinishedMapsResultsToOutcomes) {
    pdf::testing::Workspace workspace;
    const auto& context = workspace.context();
    using core::session::ToolOutcome;

    extension_common::view::Details details{{core::Span::text("3 pages")}, {}};
    auto [output, shown] = tools::finished(context, [details](const Deadline&) -> tools::Value {
        return tools::Output{{core::session::Content::Text{"text"}}, details};
    });
    auto* contents = std::get_if<ToolOutcome::Output>(&output.kind);
    ASSERT_TRUE(contents);
    ASSERT_EQ(contents->contents.size(), 1u);
    EXPECT_EQ(shown, details);

    auto failure_of = [&](tools::Work work) {
        auto [outcome, empty] = tools::finished(context, std::move(work));
        EXPECT_EQ(empty, extension_common::view::Details{});
        auto* failure = std::get_if<ToolOutcome::Failure>(&outcome.kind);
        return failure ? failure->message : std::string("(not a failure)");
    };
    EXPECT_EQ(failure_of([](const Deadline&) -> tools::Value {
                  return std::unexpected("`x.pdf` has no pages");
              }),
              "`x.pdf` has no pages");
    EXPECT_EQ(failure_of([](const Deadline&) -> tools::Value { throw Expired{}; }),
              "the call was stopped after 60 seconds, since reading the file took too long; it "
              "may be damaged, or select fewer pages");
    auto [info, none] = tools::finished(
        context, [](const Deadline&) -> tools::Value { throw Expired{}; }, false);
    auto* stopped = std::get_if<ToolOutcome::Failure>(&info.kind);
    ASSERT_TRUE(stopped);
    EXPECT_EQ(stopped->message,
              "the call was stopped after 60 seconds, since reading the file took too long; it "
              "may be damaged");
    EXPECT_EQ(failure_of([](const Deadline&) -> tools::Value { throw std::bad_alloc(); }),
              "not enough memory to read the PDF");
    EXPECT_EQ(failure_of([](const Deadline&) -> tools::Value { throw std::logic_error("x"); }),
              "the PDF reader failed on the file, which may be damaged");
}

}  // namespace
}  // namespace pdf::limit
