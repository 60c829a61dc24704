#include <gtest/gtest.h>

#include "core/extension.hpp"
#include "core/provider.hpp"
#include "core/store.hpp"
#include "core/transport.hpp"

namespace {

using namespace core;

// A provider that needs no login and fails before any answer, as the contract requires.
class FailingProvider : public provider::ModelProvider {
  public:
    std::expected<std::vector<provider::ModelInfo>, provider::ModelProviderError> list_models()
        override {
        return {};
    }
    IteratorPtr<session::Event> invoke(const provider::ModelInfo& model, const session::Session&,
                                       const std::optional<std::string>&,
                                       const std::vector<extension::tool::ToolInfo>&,
                                       provider::CancellationCheck) override {
        struct Events : Iterator<session::Event> {
            std::vector<session::Event> items;
            std::optional<session::Event> next() override {
                if (items.empty()) return std::nullopt;
                auto item = std::move(items.front());
                items.erase(items.begin());
                return item;
            }
        };
        auto events = std::make_unique<Events>();
        events->items.push_back(session::Event::Invocation{"fake", model.name, model.variant});
        events->items.push_back(session::Event::Completion{
            {}, {}, provider::ModelProviderError{provider::ModelProviderError::Transport{"down"}}});
        return events;
    }
    std::vector<provider::LoginMethodInfo> login_methods() override { return {}; }
    std::expected<IteratorPtr<provider::LoginItem>, provider::ModelProviderError> login(
        const std::string&, provider::LoginMethod) override {
        return std::unexpected(provider::ModelProviderError::Config{"no login"});
    }
};

TEST(Contracts, AProviderYieldsInvocationThenOneCompletion) {
    std::shared_ptr<provider::ModelProvider> p = std::make_shared<FailingProvider>();
    EXPECT_TRUE(p->login_methods().empty());
    auto events = p->invoke({"m", "v"}, {}, std::nullopt, {}, [] { return false; });
    auto first = events->next();
    ASSERT_TRUE(first);
    EXPECT_EQ(std::get<session::Event::Invocation>(first->kind).model, "m");
    auto last = events->next();
    ASSERT_TRUE(last);
    EXPECT_EQ(std::get<session::Event::Completion>(last->kind).error->message(), "down");
    EXPECT_FALSE(events->next());
}

TEST(Contracts, TransportErrorCodesAndStatuses) {
    using K = transport::TransportError::Kind;
    EXPECT_STREQ(transport::TransportError::code(K::NotFound), "not_found");
    EXPECT_EQ(transport::TransportError::status(K::NotFound), 404);
    EXPECT_STREQ(transport::TransportError::code(K::Unreachable), "unreachable");
    EXPECT_EQ(transport::TransportError::status(K::Unreachable), 502);
    EXPECT_EQ(transport::TransportError::status(K::Conflict), 409);
}

// A widget that needs neither the position nor the time of an event.
class Counting : public extension::widget::Widget {
  public:
    Spans render() const override { return {Span::text(std::to_string(interrupts))}; }
    extension::widget::WidgetInfo info() const override { return {"test.count", ""}; }
    void feed(const session::Event& event) override {
        interrupts += std::holds_alternative<session::Event::Interrupt>(event.kind);
    }
    void update(const client::State&) override {}
    int interrupts = 0;
};

TEST(Contracts, AWidgetOfTheShortFormSeesEveryEventAHostFeeds) {
    Counting counting;
    extension::widget::Widget& widget = counting;
    widget.feed(0, Time{}, session::Event::Interrupt{});
    widget.feed(1, Time{}, session::Event::Rollback{0});
    widget.feed(2, Time{}, session::Event::Interrupt{});
    EXPECT_EQ(counting.interrupts, 2);
}

}  // namespace
