/*
 * Checks how a failed result becomes a typed error, which field supplies the error text, and how
 * uuids and command-line arguments are built. The tests pass JSON literals straight to the
 * protocol functions, so no child process runs.
 */
#include <gtest/gtest.h>

#include "providers/claude/src/protocol.hpp"

namespace claude::protocol {
namespace {

using core::provider::ModelProviderError;
using json = nlohmann::json;

TEST(Protocol, ResultErrorsByStatus) {
    auto config = result_error({{"api_error_status", 401}, {"result", "bad key"}});
    EXPECT_TRUE(std::holds_alternative<ModelProviderError::Config>(config.kind));
    EXPECT_EQ(config.message(), "bad key; log in again with `korvel auth login --provider claude`");

    // The status counts only as a JSON number: the text "401" gives a Response error, not Config.
    auto text_status = result_error({{"api_error_status", "401"}, {"result", "bad key"}});
    EXPECT_TRUE(std::holds_alternative<ModelProviderError::Response>(text_status.kind));

    auto overloaded = result_error({{"api_error_status", 529}, {"result", "busy"}});
    EXPECT_TRUE(std::holds_alternative<ModelProviderError::Retryable>(overloaded.kind));
    auto bad = result_error({{"api_error_status", 400}, {"result", "bad"}});
    EXPECT_TRUE(std::holds_alternative<ModelProviderError::Api>(bad.kind));
}

TEST(Protocol, MessageTextPrefersErrorsThenNamedFields) {
    // The number 1 is skipped, since only strings are joined.
    EXPECT_EQ(message({{"errors", {"a", 1, "b"}}, {"message", "m"}}), "a; b");
    EXPECT_EQ(message({{"errors", json::array()}, {"message", ""}, {"error", "e"}}), "e");
    EXPECT_EQ(message({{"subtype", "error_max_turns"}}), "error_max_turns");
    EXPECT_EQ(message(json::object()), "unspecified subprocess failure");
}

TEST(Protocol, UuidsAndModelArguments) {
    // The number is written in hex: 17 is 0x11.
    EXPECT_EQ(line_uuid(17), "00000000-0000-4000-8000-000000000011");
    // An effort of "default" adds no flag, so the model stays last.
    auto with_default = arguments(false, Model{"opus", "default"});
    EXPECT_EQ(with_default.back(), "--model=opus");
    EXPECT_EQ(arguments(false, std::nullopt).back(), "summarized");
}

}  // namespace
}  // namespace claude::protocol
