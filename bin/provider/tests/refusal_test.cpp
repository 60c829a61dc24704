/*
 * Checks that errors which refuse the credentials gain a hint with the login command, while other
 * errors pass through unchanged. A stub provider that fails with a chosen error is wrapped by
 * `with_login_hint`, and each case then goes through listing, invoking and logging in. Listing
 * returns its error directly, whereas invoking delivers it inside the final event of a stream, so
 * the wrapper has to handle both routes.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "bin/provider/refusal.hpp"

namespace {

using core::provider::ModelProviderError;
using core::session::Event;

// A provider whose every call fails with one error.
class Failing : public core::provider::ModelProvider {
  public:
    explicit Failing(ModelProviderError error) : error_(std::move(error)) {}

    std::expected<std::vector<core::provider::ModelInfo>, ModelProviderError> list_models()
        override {
        return std::unexpected(error_);
    }
    core::IteratorPtr<Event> invoke(const core::provider::ModelInfo&, const core::session::Session&,
                                    const std::optional<std::string>&,
                                    const std::vector<core::extension::tool::ToolInfo>&,
                                    core::provider::CancellationCheck) override {
        // Hands out the queued events from front to back, then reports the end on every further
        // call.
        struct Events : core::Iterator<Event> {
            std::vector<Event> left;
            std::optional<Event> next() override {
                if (left.empty()) return std::nullopt;
                auto event = std::move(left.front());
                left.erase(left.begin());
                return event;
            }
        };
        auto events = std::make_unique<Events>();
        // An ordinary event comes first, so the test also shows that the wrapper lets events
        // without an error through and finds the error in the completion after it.
        events->left.push_back(Event::Invocation{});
        events->left.push_back(Event::Completion{{}, {}, error_});
        return events;
    }
    std::vector<core::provider::LoginMethodInfo> login_methods() override { return {}; }
    std::expected<core::IteratorPtr<core::provider::LoginItem>, ModelProviderError> login(
        const std::string&, core::provider::LoginMethod) override {
        return std::unexpected(error_);
    }

  private:
    ModelProviderError error_;
};

TEST(Refusal, RefusedRequestsSayHowToLogInAgain) {
    // Ends with the option text passed to `with_login_hint` below, so the two must be changed
    // together.
    const std::string hint = "; log in again with `korvel auth login --provider work@xai`";
    struct Case {
        ModelProviderError error;
        bool refused;
    };
    // Status 401 and 403 count as refused, also when wrapped as retryable; 400, 500 and a
    // configuration error do not. The wrapped 401 and 500 show that it is the inner cause that
    // decides, not the wrapper.
    const Case cases[] = {
        {ModelProviderError::Api{401, "xAI API returned 401 Unauthorized"}, true},
        {ModelProviderError::Api{403, "xAI API returned 403 Forbidden"}, true},
        {ModelProviderError::Retryable{
             ModelProviderError(ModelProviderError::Api{401, "retried 401"}), {}, false},
         true},
        {ModelProviderError::Api{400, "xAI API returned 400 Bad Request"}, false},
        {ModelProviderError::Retryable{
             ModelProviderError(ModelProviderError::Api{500, "boom"}), {}, false},
         false},
        {ModelProviderError::Config{"not logged in to xAI"}, false},
    };
    for (const auto& c : cases) {
        const auto& message = c.error.message();
        SCOPED_TRACE(message);
        EXPECT_EQ(korvel::provider::refusal::refused(c.error), c.refused);
        auto shown = c.refused ? message + hint : message;
        auto provider = korvel::provider::refusal::with_login_hint(
            std::make_unique<Failing>(c.error), "--provider work@xai");

        auto models = provider->list_models();
        ASSERT_FALSE(models);
        EXPECT_EQ(models.error().message(), shown);

        // The stub ignores these arguments, so empty values are enough.
        auto events = provider->invoke({}, {}, std::nullopt, {}, [] { return false; });
        ASSERT_TRUE(events->next());
        auto completion = events->next();
        ASSERT_TRUE(completion);
        const auto& error = std::get<Event::Completion>(completion->kind).error;
        ASSERT_TRUE(error);
        EXPECT_EQ(error->message(), shown);
        // The hint must be added without unwrapping: a retryable 401 has to stay retryable, with
        // only its message changed, or code that looks at the kind would treat it differently.
        EXPECT_EQ(error->kind.index(), c.error.kind.index()) << "the kind stays for retries";
        EXPECT_FALSE(events->next());

        // A refused key at login is asked for again, not answered with another login.
        auto login = provider->login("api-key", core::provider::LoginMethod::Secret{"k"});
        ASSERT_FALSE(login);
        // Compared with the bare message even in the refused cases, where `shown` would include
        // the hint.
        EXPECT_EQ(login.error().message(), message);
    }
}

}  // namespace
