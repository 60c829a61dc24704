#include <gtest/gtest.h>

#include "core/provider.hpp"
#include "core/session.hpp"

namespace {

using namespace core::session;
using core::provider::ModelProviderError;

Event nested(int depth) {
    Event event = Event::Interrupt{};
    for (int i = 0; i < depth; ++i)
        event = Event::Task{"t" + std::to_string(i), event};
    return event;
}

int depth_of(const Event& event, std::string* innermost_id = nullptr) {
    int depth = 0;
    const Event* e = &event;
    while (auto* task = std::get_if<Event::Task>(&e->kind)) {
        if (innermost_id) *innermost_id = task->id;
        e = &*task->event;
        ++depth;
    }
    return std::holds_alternative<Event::Interrupt>(e->kind) ? depth : -1;
}

TEST(Session, NestedTaskEventsCopyDeeplyToAnyDepth) {
    Event original = nested(50);
    Event copy = original;
    EXPECT_EQ(depth_of(copy), 50);

    auto& outer = std::get<Event::Task>(copy.kind);
    outer.event = Event{Event::Interrupt{}};
    EXPECT_EQ(depth_of(copy), 1);
    EXPECT_EQ(depth_of(original), 50) << "changing the copy leaves the original alone";
}

TEST(Session, RetryableErrorsShowTheirInnermostMessageWithoutStatus) {
    ModelProviderError api = ModelProviderError::Api{529, "overloaded"};
    ModelProviderError once = ModelProviderError::Retryable{api, core::Duration{3, 0}};
    ModelProviderError twice = ModelProviderError::Retryable{once, std::nullopt};
    EXPECT_EQ(twice.message(), "overloaded");
    EXPECT_EQ(ModelProviderError(ModelProviderError::Transport{"reset"}).message(), "reset");

    ModelProviderError copy = twice;
    auto& inner = std::get<ModelProviderError::Retryable>(copy.kind);
    EXPECT_FALSE(inner.after);
    auto& cause = std::get<ModelProviderError::Retryable>(inner.error->kind);
    EXPECT_EQ(cause.after, (core::Duration{3, 0}));
}

TEST(Session, UsageWithoutCostDiffersFromZeroCost) {
    Usage none;
    Usage zero;
    zero.cost = 0.0;
    EXPECT_NE(none, zero);
    EXPECT_EQ(none, Usage{});
}

TEST(Duration, ConversionsSaturate) {
    EXPECT_EQ(core::Duration::from_millis(1500), (core::Duration{1, 500'000'000}));
    EXPECT_EQ((core::Duration{1, 500'000'000}).millis(), 1500u);
    EXPECT_EQ((core::Duration{UINT64_MAX, 0}).millis(), UINT64_MAX);
    EXPECT_EQ((core::Duration{UINT64_MAX / 1000, 999'000'000}).millis(), UINT64_MAX);
    EXPECT_EQ((core::Duration{UINT64_MAX, 0}).chrono(), std::chrono::nanoseconds::max());
    EXPECT_EQ((core::Duration{2, 5}).chrono(), std::chrono::nanoseconds(2'000'000'005));
    EXPECT_LT((core::Duration{1, 0}), (core::Duration{1, 1}));
}

}  // namespace
