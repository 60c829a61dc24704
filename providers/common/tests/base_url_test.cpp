#include <gtest/gtest.h>

#include <string>

#include "providers/common/base_url.hpp"

namespace {

using provider_common::http::base_url;

TEST(BaseUrl, TrimsOnceThenStripsTrailingSlashes) {
    struct Case {
        std::string configured;
        std::string normalised;
    };
    Case cases[] = {
        {" a/b// ", "a/b"},
        {"a/b/ /", "a/b/ "},  // white space bared by removing slashes stays
        {"\u3000https://example.test/v1/\n", "https://example.test/v1"},
        {"https://example.test//path", "https://example.test//path"},
    };
    for (const auto& c : cases) {
        auto result = base_url(c.configured, "Anthropic base URL");
        ASSERT_TRUE(result) << c.configured;
        EXPECT_EQ(*result, c.normalised);
    }
}

TEST(BaseUrl, NothingLeftIsAConfigError) {
    for (std::string configured : {"", "   ", "///"}) {
        auto result = base_url(configured, "Anthropic base URL");
        ASSERT_FALSE(result) << configured;
        ASSERT_TRUE(std::holds_alternative<core::provider::ModelProviderError::Config>(
            result.error().kind));
        EXPECT_EQ(result.error().message(), "Anthropic base URL cannot be empty");
    }
    EXPECT_EQ(base_url(" / / ", "x").value(), "/ ") << "the inner space keeps it from being empty";
}

}  // namespace
