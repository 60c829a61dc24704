/*
 * Checks a sequence that yields an invocation event on the first pull, calls start() on the
 * second, and then passes on the events of the answer. Scripted supplies start() with a fixed
 * answer or a failure and counts the calls in the test's own variable, while Events plays the
 * answer back. Each test ends by checking that all its pulls caused one start.
 */
#include "providers/common/invocation.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

using core::provider::ModelProviderError;
using core::session::Event;

// The events given, one by one.
class Events final : public core::Iterator<Event> {
  public:
    explicit Events(std::vector<Event> events) : events_(std::move(events)) {}
    // At the end the index stays put, so further pulls keep returning nothing.
    std::optional<Event> next() override {
        if (at_ == events_.size()) return std::nullopt;
        return events_[at_++];
    }

  private:
    std::vector<Event> events_;
    std::size_t at_ = 0;
};

class Scripted final : public provider_common::invocation::Sequence {
  public:
    Scripted(std::optional<std::vector<Event>> answer, int& starts)
        : Sequence(Event::Invocation{"provider", "model", "high"}),
          answer_(std::move(answer)),
          starts_(starts) {}

  private:
    std::expected<core::IteratorPtr<Event>, Event::Completion> start() override {
        // Counted before the outcome is chosen, so a failed start counts too.
        ++starts_;
        if (!answer_)
            return std::unexpected(Event::Completion{
                {std::nullopt, std::nullopt, "req_1"}, {}, ModelProviderError::Request{"refused"}});
        // Moves the events out and leaves an empty vector behind; a second start would therefore
        // look like an empty answer, and the count is what reveals it.
        return std::make_unique<Events>(std::move(*answer_));
    }

    // No value stands for a start that fails, an empty vector for an answer without events.
    std::optional<std::vector<Event>> answer_;
    // Refers to the test's counter, which must outlive the sequence.
    int& starts_;
};

TEST(InvocationSequence, AnnouncesThenStreamsTheAnswer) {
    int starts = 0;
    Scripted sequence({{Event::Interrupt{}, Event::Completion{}}}, starts);

    auto first = sequence.next();
    ASSERT_TRUE(first);
    const auto* announced = std::get_if<Event::Invocation>(&first->kind);
    ASSERT_NE(announced, nullptr);
    EXPECT_EQ(announced->provider, "provider");
    EXPECT_EQ(announced->model, "model");
    EXPECT_EQ(announced->variant, "high");
    EXPECT_EQ(starts, 0) << "nothing is sent before the second pull";

    auto second = sequence.next();
    ASSERT_TRUE(second);
    EXPECT_TRUE(std::holds_alternative<Event::Interrupt>(second->kind));
    auto third = sequence.next();
    ASSERT_TRUE(third);
    EXPECT_TRUE(std::holds_alternative<Event::Completion>(third->kind));
    // Pulled twice, because the end has to hold and must not start the request again.
    EXPECT_FALSE(sequence.next());
    EXPECT_FALSE(sequence.next());
    EXPECT_EQ(starts, 1);
}

TEST(InvocationSequence, AFailedStartIsTheOneCompletion) {
    int starts = 0;
    Scripted sequence(std::nullopt, starts);
    // The announcement comes even when the start is going to fail, since nothing has been tried
    // yet.
    ASSERT_TRUE(sequence.next());

    auto failure = sequence.next();
    ASSERT_TRUE(failure);
    const auto* completion = std::get_if<Event::Completion>(&failure->kind);
    ASSERT_NE(completion, nullptr);
    EXPECT_EQ(completion->info.request_id, "req_1");
    ASSERT_TRUE(completion->error);
    EXPECT_EQ(completion->error->message(), "refused");
    EXPECT_FALSE(sequence.next());
    EXPECT_EQ(starts, 1);
}

TEST(InvocationSequence, AnEmptyAnswerEndsAtOnce) {
    int starts = 0;
    Scripted sequence(std::vector<Event>{}, starts);
    ASSERT_TRUE(sequence.next());
    EXPECT_FALSE(sequence.next());
    EXPECT_FALSE(sequence.next());
    EXPECT_EQ(starts, 1);
}

}  // namespace
