/*
 * Checks how an HTTP answer becomes either an untouched response or a ModelProviderError with a
 * readable message. OneAnswer serves a scripted answer over loopback, so checked_response is given
 * a response that really came through the HTTP client. The tests cover the ends of the success
 * range, the choice of detail from the body, the wrapping of errors worth retrying, and the two
 * helpers that write and read waiting times, reset_duration and rate_limit_delay.
 */
#include "providers/openai/errors.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "providers/openai/tests/support.hpp"

namespace {

using core::provider::ModelProviderError;

// Serves one scripted answer at "/" and hands the client's response to the test.
class OneAnswer {
  public:
    // The handler captures "this" and reads answer_ when a request arrives, so the object must
    // stay where it was built while the server runs.
    explicit OneAnswer(support::Answer answer) : answer_(std::move(answer)) {
        server_->Get("/", [this](const httplib::Request&, httplib::Response& response) {
            response.status = answer_.status;
            for (const auto& [name, value] : answer_.headers)
                response.set_header(name, value);
            response.set_content(answer_.body, answer_.content_type);
        });
    }

    net::http::Response get() {
        auto client = net::http::Client::create({});
        EXPECT_TRUE(client);
        auto response = client->send({.url = server_.url("/")});
        if (!response) throw std::runtime_error(response.error().chain());
        return std::move(*response);
    }

    // The error of the checked response.
    ModelProviderError error() {
        auto checked = openai::checked_response(get());
        EXPECT_FALSE(checked);
        // A success has no error to read, so a substitute is returned and the caller's check of
        // the message fails.
        if (checked) return ModelProviderError::Config{"no error"};
        return std::move(checked).error();
    }

  private:
    support::Answer answer_;
    // Declared after answer_ and so destroyed before it: the handler needs answer_ for as long as
    // the server lives.
    loopback::HttpServer server_;
};

// Looks through one Retryable wrapper to the API error inside. The reference points into the
// argument, so callers must keep the error in a variable. An error of another kind makes std::get
// throw.
const ModelProviderError::Api& api_of(const ModelProviderError& error) {
    const ModelProviderError* inner = &error;
    if (const auto* retryable = std::get_if<ModelProviderError::Retryable>(&error.kind))
        inner = &*retryable->error;
    return std::get<ModelProviderError::Api>(inner->kind);
}

TEST(OpenAiCheckedResponse, PassesSuccessesThroughUnread) {
    // The two ends of the success range; 300 below is already an error.
    for (int status : {200, 299}) {
        OneAnswer server({status, "the body"});
        auto checked = openai::checked_response(server.get());
        ASSERT_TRUE(checked) << status;
        EXPECT_EQ(checked->status(), status);
        EXPECT_EQ(checked->read_to_end().value(), "the body") << "the body is left to the caller";
    }
    EXPECT_EQ(OneAnswer({300, ""}).error().message(),
              "OpenAI Codex API returned 300 Multiple Choices");
}

TEST(OpenAiCheckedResponse, NamesStatusDetailAndRequestId) {
    struct Case {
        support::Answer answer;
        std::string message;
    };
    // 6 + 600 + 7 = 613 characters, of which the message keeps the first 500.
    std::string html = "<html>" + std::string(600, 'h') + "</html>";
    // Once the outer blanks are trimmed, 499 'x' and the two-byte "é" make 500 characters in 501
    // bytes. The cut counts characters; a cut at 500 bytes would split the "é".
    std::string long_text = "  " + std::string(499, 'x') + "\xc3\xa9" + "tail  ";
    // The detail is error.message, or error.type when the message is blank. A body with neither,
    // or with a key given twice, is quoted as text with its outer blanks trimmed, while blanks
    // around a usable message stay. A reset time already past reads as 0s, and a request ID with a
    // control character is left out. An empty type still counts as a detail, hence the two blanks
    // before "(plan: pro)".
    for (
        const Case& c : std::vector<Case>{
            {{503, "", "text/plain"}, "503 Service Unavailable"},
            {{400,
              R"({"error":{"message":"bad input"}})",
              "application/json",
              {{"x-request-id", "req_42"}}},
             "400 Bad Request: bad input (request ID: req_42)"},
            {{400, R"({"error":{"message":" ","type":"server_error"}})"},
             "400 Bad Request: server_error"},
            {{400, R"({"error":{"message":"  padded  "}})"}, "400 Bad Request:   padded  "},
            {{403, R"( {"error":{"code":"x"}} )"}, R"(403 Forbidden: {"error":{"code":"x"}})"},
            {{403, R"({"error":{"message":"a","message":"b"}})"},
             R"(403 Forbidden: {"error":{"message":"a","message":"b"}})"},
            {{403, R"({"error":null})"}, R"(403 Forbidden: {"error":null})"},
            {{403, html, "text/html"}, "403 Forbidden: " + html.substr(0, 500)},
            {{403, long_text, "text/plain"},
             "403 Forbidden: " + std::string(499, 'x') + "\xc3\xa9"},
            {{400,
              R"({"error":{"message":"m"}})",
              "application/json",
              {{"x-request-id", "bad\x01id"}}},
             "400 Bad Request: m"},
            {{400,
              R"({"error":{"message":"You have hit your usage limit.","plan_type":"plus","resets_in_seconds":3660}})"},
             "400 Bad Request: You have hit your usage limit. (resets in 1h 1m, plan: plus)"},
            {{400, R"({"error":{"type":"usage_limit","resets_in_seconds":-4,"resets_at":1}})"},
             "400 Bad Request: usage_limit (resets in 0s)"},
            {{400, R"({"error":{"type":"","plan_type":"pro"}})"}, "400 Bad Request:  (plan: pro)"},
        }) {
        OneAnswer server(c.answer);
        EXPECT_EQ(server.error().message(), "OpenAI Codex API returned " + c.message);
    }
}

TEST(OpenAiCheckedResponse, ClassifiesForRetrying) {
    auto overloaded = OneAnswer({503, "{}", "application/json", {{"retry-after", "7"}}}).error();
    ASSERT_TRUE(support::is_retryable(overloaded));
    EXPECT_EQ(std::get<ModelProviderError::Retryable>(overloaded.kind).after,
              (core::Duration{7, 0}));
    EXPECT_EQ(api_of(overloaded).status, 503);

    // There is no retry-after header here: status 429 is enough to make the error retryable.
    auto limited = OneAnswer({429, R"({"error":{"message":"slow down"}})"}).error();
    EXPECT_TRUE(support::is_retryable(limited));
    EXPECT_EQ(api_of(limited).message,
              "OpenAI Codex API returned 429 Too Many Requests: slow down");

    auto refused = OneAnswer({401, R"({"error":{"message":"expired"}})"}).error();
    EXPECT_FALSE(support::is_retryable(refused));
    EXPECT_EQ(api_of(refused).status, 401);
}

TEST(OpenAiResetDuration, KeepsTheTwoLargestUnits) {
    struct Case {
        std::uint64_t seconds;
        const char* text;
    };
    // The second unit can only be the next smaller one, and is left out at zero: 3'601 is 1h 0m 1s
    // and gives "1h", not "1h 1s". 90'061 is 1d 1h 1m 1s and stops at "1d 1h". Days are the
    // largest unit, however many there are.
    for (const Case& c : std::vector<Case>{{0, "0s"},
                                           {1, "1s"},
                                           {59, "59s"},
                                           {60, "1m"},
                                           {90, "1m 30s"},
                                           {3'600, "1h"},
                                           {3'601, "1h"},
                                           {3'660, "1h 1m"},
                                           {86'400, "1d"},
                                           {90'061, "1d 1h"},
                                           {86'401, "1d"},
                                           {200 * 86'400 + 59, "200d"}})
        EXPECT_EQ(openai::reset_duration(c.seconds), c.text) << c.seconds;
}

TEST(OpenAiCheckedResponse, RoundsResetTimesUp) {
    struct Case {
        const char* body;
        const char* reset;
    };
    // Two hours and half a minute ahead: "2h" however long the test takes to get there.
    auto future = std::chrono::duration_cast<std::chrono::seconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count() +
                  7230;
    // Case keeps bare pointers, so this string has to live until the loop ends. The doubled braces
    // are fmt's escape for single ones.
    std::string at = fmt::format(R"({{"error":{{"type":"t","resets_at":{}}}}})", future);
    // Fractions round up before the units are chosen: 59.2 becomes 60 and so "1m", not "59s". An
    // exact 0 stays 0.
    for (const Case& c : std::vector<Case>{
             {R"({"error":{"type":"t","resets_in_seconds":0.2}})", "resets in 1s"},
             {R"({"error":{"type":"t","resets_in_seconds":59.2}})", "resets in 1m"},
             {R"({"error":{"type":"t","resets_in_seconds":0}})", "resets in 0s"},
             {at.c_str(), "resets in 2h"},
         }) {
        auto message = OneAnswer({400, c.body}).error().message();
        EXPECT_EQ(message,
                  fmt::format("OpenAI Codex API returned 400 Bad Request: t ({})", c.reset))
            << c.body;
    }
}

TEST(OpenAiRateLimitDelay, ReadsTryAgainIn) {
    using D = core::Duration;
    struct Case {
        const char* message;
        std::optional<D> delay;
    };
    // D holds seconds and nanoseconds, so 1.5s is 1 and 500'000'000. Letter case and the number of
    // blanks do not matter, but a well-formed number with a unit of seconds or milliseconds must
    // follow. Only the first "try again in" decides: in the last case no number follows it, and
    // the later 5s is not used.
    for (const Case& c : std::vector<Case>{
             {"Rate limit reached. Please try again in 1.5s.", D{1, 500'000'000}},
             {"please try again in 20ms", D{0, 20'000'000}},
             {"Please TRY AGAIN IN 3 seconds", D{3, 0}},
             {"try again in   7s", D{7, 0}},
             {"try again in 2 minutes", std::nullopt},
             {"slow down", std::nullopt},
             {"try again in 1.2.3s", std::nullopt},
             {"try again in s", std::nullopt},
             {"try again in 5", std::nullopt},
             {"try again in later, or try again in 5s", std::nullopt},
         })
        EXPECT_EQ(openai::rate_limit_delay(c.message), c.delay) << c.message;
}

}  // namespace
