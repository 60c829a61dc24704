/*
 * Checks how failures become errors that are either final or retryable with an optional wait. HTTP
 * replies, transport failures, event stream failures and JSON errors each have their own entry
 * point, but the result has one form: the original error as it was, or wrapped once in Retryable.
 * The verdict helper reduces that form to a flag and a wait, which the tests compare. For HTTP
 * replies, hints must be read from the headers and status first, since classify combines them with
 * the body.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "providers/common/retry.hpp"

namespace {

namespace retry = provider_common::retry;
using core::Duration;
using core::provider::ModelProviderError;
using net::http::Failure;
using net::http::FailureKind;
using net::http::Headers;
using retry::Wait;

// 2025-01-01T00:00:00Z.
const core::Time now{std::chrono::seconds(1'735'689'600)};

Wait secs(std::uint64_t s, std::uint32_t nanos = 0) {
    return Duration{s, nanos};
}

// The text is the same for each status, so a test can check that wrapping leaves the message
// alone.
ModelProviderError api_error(std::uint16_t status) {
    return ModelProviderError::Api{status, "Service API returned an error"};
}

// Whether the error is retryable, and its wait.
struct Verdict {
    // The default is a final error without a wait, which verdict() returns when it finds no
    // Retryable.
    bool retryable = false;
    Wait wait;
    friend bool operator==(const Verdict&, const Verdict&) = default;
};

Verdict verdict(const ModelProviderError& error) {
    const auto* retryable = std::get_if<ModelProviderError::Retryable>(&error.kind);
    if (retryable == nullptr) return {};
    // Checked in each use of the helper: code that unwraps one level must reach the real error and
    // not a second wrapper.
    EXPECT_FALSE(std::holds_alternative<ModelProviderError::Retryable>(retryable->error->kind))
        << "retryable errors never nest";
    return {true, retryable->after};
}

// GoogleTest prints values through this operator when a comparison fails. It is found through the
// type's namespace, so it has to stay in the same one as Verdict.
std::ostream& operator<<(std::ostream& out, const Verdict& v) {
    out << (v.retryable ? "retryable" : "not retryable");
    if (v.wait) out << " after " << v.wait->secs << "s " << v.wait->nanos << "ns";
    return out;
}

const Verdict not_retryable{};
// An empty wait still means retryable; it says only that no delay was stated.
Verdict retryable_after(Wait wait) {
    return {true, wait};
}

TEST(RetryHttp, HeaderValues) {
    Headers headers{{"Retry-After", " \t12 "},
                    {"retry-after", "99"},
                    {"X-Odd", "caf\xC3\xA9"},
                    {"X-Ctl", "a\x01"}};
    EXPECT_EQ(retry::http::header(headers, "retry-after"), "12") << "the first value, trimmed";
    // A value with a byte outside ASCII or a control character is treated like a missing header,
    // not passed on in part.
    EXPECT_EQ(retry::http::header(headers, "x-odd"), std::nullopt);
    EXPECT_EQ(retry::http::header(headers, "x-ctl"), std::nullopt);
    EXPECT_EQ(retry::http::header(headers, "missing"), std::nullopt);
}

// Covers who has the last word. An x-should-retry of "true" or "false" overrides the status, and
// "true" even a permanent body. Without it, a permanent body vetoes a retryable status, but a
// transient body cannot make a 400 retryable.
TEST(RetryHttp, Classification) {
    // At 3600 seconds ahead this exceeds the waits expected where it appears, so a header that
    // should be ignored would show at once if it were read.
    const std::string hour_ahead = "2025-01-01T01:00:00Z";
    struct Case {
        std::string name;
        std::uint16_t status;
        Headers headers;
        // No value stands for a reply without a JSON body.
        std::optional<std::string> body;
        Verdict expected;
    };
    // For the wait, retry-after-ms comes before retry-after, and the rate-limit headers count on
    // 429 when neither gives one; an unreadable value falls through to the next source. Among
    // rate-limit headers the longest wait wins, so 1m30s beats 6ms. The x-ratelimit-reset value is
    // a point in time: 1735689605500 ms less the fixed 1735689600000 ms leaves 5.5 s, and 60 lies
    // in 1970 and gives zero. A wait in the body competes with the header wait, and the larger is
    // kept.
    std::vector<Case> cases = {
        {"retry-after seconds", 503, {{"retry-after", "120"}}, {}, retryable_after(secs(120))},
        {"retry-after fraction",
         503,
         {{"retry-after", "2.5"}},
         {},
         retryable_after(secs(2, 500'000'000))},
        {"retry-after date ahead",
         503,
         {{"Retry-After", "Wed, 01 Jan 2025 00:02:00 GMT"}},
         {},
         retryable_after(secs(120))},
        {"retry-after date past",
         503,
         {{"retry-after", "Sun, 06 Nov 1994 08:49:37 GMT"}},
         {},
         retryable_after(secs(0))},
        {"retry-after unreadable", 503, {{"retry-after", "soon"}}, {}, retryable_after({})},
        {"retry-after-ms wins",
         503,
         {{"retry-after-ms", "1500"}, {"retry-after", "60"}},
         {},
         retryable_after(secs(1, 500'000'000))},
        {"retry-after-ms unreadable",
         503,
         {{"retry-after-ms", "soon"}, {"retry-after", "60"}},
         {},
         retryable_after(secs(60))},
        {"rate-limit durations on 429",
         429,
         {{"x-ratelimit-reset-requests", "1m30s"}, {"x-ratelimit-reset-tokens", "6ms"}},
         {},
         retryable_after(secs(90))},
        {"retry-after beats rate-limit headers",
         429,
         {{"retry-after", "1"}, {"anthropic-ratelimit-tokens-reset", hour_ahead}},
         {},
         retryable_after(secs(1))},
        {"anthropic reset headers, every value",
         429,
         {{"Anthropic-RateLimit-Requests-Reset", "2025-01-01T00:00:30Z"},
          {"anthropic-ratelimit-requests-reset", "2025-01-01T00:00:45Z"},
          {"anthropic-ratelimit-reset", "2025-01-01T00:00:10Z"}},
         {},
         retryable_after(secs(45))},
        {"anthropic reset header passed",
         429,
         {{"anthropic-ratelimit-input-tokens-reset", "2024-01-01T00:00:00Z"}},
         {},
         retryable_after(secs(0))},
        {"anthropic-ratelimit- without -reset",
         429,
         {{"anthropic-ratelimit-requests-remaining", hour_ahead}},
         {},
         retryable_after({})},
        {"rate-limit headers only for 429",
         503,
         {{"x-ratelimit-reset-requests", "10s"}},
         {},
         retryable_after({})},
        {"x-ratelimit-reset in 1970",
         429,
         {{"x-ratelimit-reset", "60"}},
         {},
         retryable_after(secs(0))},
        {"x-ratelimit-reset ahead",
         429,
         {{"x-ratelimit-reset", "+1735689605500"}},
         {},
         retryable_after(secs(5, 500'000'000))},
        {"x-ratelimit-reset beyond 64 bits",
         429,
         {{"x-ratelimit-reset", "18446744073709551616"}},
         {},
         retryable_after({})},
        {"x-should-retry false", 503, {{"x-should-retry", "false"}}, {}, not_retryable},
        {"x-should-retry true", 400, {{"x-should-retry", " true "}}, {}, retryable_after({})},
        {"x-should-retry in capitals", 400, {{"x-should-retry", "TRUE"}}, {}, not_retryable},
        {"x-should-retry in capitals, retryable status",
         503,
         {{"x-should-retry", "TRUE"}},
         {},
         retryable_after({})},
        {"x-should-retry true beats a permanent body",
         429,
         {{"x-should-retry", "true"}},
         R"({"error": {"type": "insufficient_quota"}})",
         retryable_after({})},
        {"permanent body vetoes 429",
         429,
         {},
         R"({"error": {"type": "insufficient_quota"}})",
         not_retryable},
        {"transient body cannot rescue 400",
         400,
         {},
         R"({"error": {"code": "overloaded"}})",
         not_retryable},
        {"529 without body", 529, {}, {}, retryable_after({})},
        {"501 is final", 501, {}, {}, not_retryable},
        {"the larger of body and headers",
         503,
         {{"retry-after", "10"}},
         R"({"error": {"details": [{"retryDelay": "30s"}]}})",
         retryable_after(secs(30))},
        {"headers larger than body",
         503,
         {{"retry-after", "40"}},
         R"({"retryDelay": "30s"})",
         retryable_after(secs(40))},
    };
    for (const auto& c : cases) {
        std::optional<nlohmann::json> body;
        if (c.body) body = nlohmann::json::parse(*c.body);
        // The fixed moment goes in here because dates in headers turn into waits at this step.
        auto hints = retry::http::hints(c.headers, c.status, now);
        auto error = retry::http::classify(api_error(c.status), c.status, body, hints);
        EXPECT_EQ(verdict(error), c.expected) << c.name;
        // The message has to come through unchanged whether or not the error was wrapped.
        EXPECT_EQ(error.message(), "Service API returned an error") << c.name;
    }
}

TEST(RetryHttp, ShouldRetryVerdicts) {
    using retry::http::Verdict;
    // Status 500 with no header gives Unset as well, so the status does not leak into this field.
    auto verdict_of = [](Headers headers) {
        return retry::http::hints(headers, 500, now).should_retry;
    };
    EXPECT_EQ(verdict_of({{"x-should-retry", "true"}}), Verdict::Yes);
    EXPECT_EQ(verdict_of({{"x-should-retry", "false"}}), Verdict::No);
    // Case matters: "False" is not a refusal, and the choice falls back to the status and body.
    EXPECT_EQ(verdict_of({{"x-should-retry", "False"}}), Verdict::Unset);
    EXPECT_EQ(verdict_of({{"x-should-retry", "yes"}}), Verdict::Unset);
    EXPECT_EQ(verdict_of({}), Verdict::Unset);
}

TEST(Retry, WrappingAnAlreadyRetryableErrorMergesWaits) {
    auto once = retry::retryable(api_error(529), secs(3));
    auto twice = retry::retryable(once, secs(10));
    // The larger wait is kept: 3 s against 10 s gives 10, while no wait or 1 s leaves the 3 s in
    // place.
    EXPECT_EQ(verdict(twice), retryable_after(secs(10)));
    EXPECT_EQ(verdict(retry::retryable(once, std::nullopt)), retryable_after(secs(3)));
    EXPECT_EQ(verdict(retry::retryable(once, secs(1))), retryable_after(secs(3)));
    // No stated wait gives way even to zero, so the result becomes "retry now" rather than "not
    // stated".
    auto unwaited = retry::retryable(api_error(529), std::nullopt);
    EXPECT_EQ(verdict(retry::retryable(unwaited, secs(0))), retryable_after(secs(0)));

    // Classifying an error that already is retryable keeps it single.
    auto classified = retry::http::classify(once, 503, std::nullopt,
                                            retry::http::hints({{"retry-after", "7"}}, 503, now));
    // The 7 s from the header outdo the 3 s the error already carried.
    EXPECT_EQ(verdict(classified), retryable_after(secs(7)));
    const auto& inner = *std::get<ModelProviderError::Retryable>(classified.kind).error;
    // The inner error keeps its own 529, although 503 was passed to classify.
    EXPECT_EQ(std::get<ModelProviderError::Api>(inner.kind).status, 529);
}

// Builds a failure from kinds listed outermost first. The list must not be empty, because the last
// line dereferences the pointer the loop has set.
Failure chain(std::vector<FailureKind> kinds) {
    std::shared_ptr<const Failure> cause;
    // Runs backwards because each failure holds a pointer to its cause, so the innermost one has
    // to exist first.
    for (auto it = kinds.rbegin(); it != kinds.rend(); ++it)
        cause = std::make_shared<const Failure>(Failure{*it, "failure", cause});
    return *cause;
}

TEST(RetryTransport, WalksTheChainOfCauses) {
    using K = FailureKind;
    struct Case {
        std::string name;
        // The outermost kind comes first, as chain() expects.
        std::vector<K> chain;
        bool retryable;
    };
    // A final kind anywhere in the chain outweighs a retryable one, so Connect over Tls is final,
    // and so is Timeout over PermissionDenied. Protocol and Io say too little alone: they are
    // final by themselves but retryable over a reset connection or a broken pipe.
    std::vector<Case> cases = {
        {"refused connection", {K::Connect, K::ConnectionRefused}, true},
        {"time-out", {K::Timeout}, true},
        {"time-out within the protocol", {K::Protocol, K::Timeout}, true},
        {"the system's time-out", {K::Io, K::TimedOut}, true},
        {"incomplete message", {K::Incomplete}, true},
        {"reset inside protocol I/O", {K::Protocol, K::ConnectionReset}, true},
        {"cancelled", {K::Cancelled}, true},
        {"broken pipe", {K::Protocol, K::Io, K::BrokenPipe}, true},
        {"certificate failure named a connect failure", {K::Connect, K::Tls}, false},
        {"TLS first", {K::Tls, K::ConnectionReset}, false},
        {"time-out then permission denied", {K::Timeout, K::PermissionDenied}, false},
        {"malformed reply", {K::Malformed}, false},
        {"request not built", {K::Build}, false},
        {"redirect", {K::Redirect, K::Timeout}, false},
        {"invalid data", {K::Incomplete, K::InvalidData}, false},
        {"other protocol failure", {K::Protocol}, false},
        {"other I/O", {K::Io}, false},
        {"other", {K::Other}, false},
    };
    for (const auto& c : cases) {
        auto error = retry::transport::classify(ModelProviderError::Transport{"x"}, chain(c.chain));
        EXPECT_EQ(verdict(error), c.retryable ? retryable_after({}) : not_retryable) << c.name;
        // Only the client's own deadline counts as a time-out, which is retried once.
        const auto* retryable = std::get_if<ModelProviderError::Retryable>(&error.kind);
        // Looks for Timeout and not TimedOut, so the chain of Io and TimedOut is retryable with
        // the flag unset.
        bool client_deadline =
            std::find(c.chain.begin(), c.chain.end(), K::Timeout) != c.chain.end();
        // A final error has no such flag, even where the chain holds a Timeout, as in the case
        // with PermissionDenied.
        if (retryable) {
            EXPECT_EQ(retryable->timed_out, client_deadline) << c.name;
        }
    }
}

TEST(RetryTransport, ErrorCarriesTheWholeChainAndIsClassified) {
    auto root = std::make_shared<Failure>(Failure{FailureKind::ConnectionReset, "reset", nullptr});
    auto middle = std::make_shared<Failure>(Failure{FailureKind::Io, "read failed", root});
    // The causes are linked from the root outwards, and the message joins the three texts with
    // colons in the opposite order, outermost first.
    Failure reset{FailureKind::Protocol, "error sending request", middle};
    auto error = retry::transport::error(reset);
    EXPECT_EQ(error.message(), "error sending request: read failed: reset");
    EXPECT_EQ(verdict(error), retryable_after({})) << "a reset connection is worth retrying";
    // The wrapped error is still a Transport error, so the caller can tell where the failure came
    // from.
    const auto& inner = *std::get<ModelProviderError::Retryable>(error.kind).error;
    EXPECT_TRUE(std::holds_alternative<ModelProviderError::Transport>(inner.kind));

    // The words "broken pipe" appear only in the text and the kind is plain Io. Classification
    // goes by kind, so this failure stays final.
    auto pipe = std::make_shared<Failure>(Failure{FailureKind::Io, "broken pipe", nullptr});
    Failure unclassified{FailureKind::Other, "request failed", pipe};
    auto plain = retry::transport::error(unclassified);
    EXPECT_EQ(plain.message(), "request failed: broken pipe");
    EXPECT_TRUE(std::holds_alternative<ModelProviderError::Transport>(plain.kind));

    // Without a cause the message is the failure's own text, with no separator after it.
    auto built = retry::transport::error({FailureKind::Build, "bad header", nullptr});
    EXPECT_EQ(built.message(), "bad header");
    EXPECT_EQ(verdict(built), not_retryable);
}

TEST(RetryStream, EventStreamFailures) {
    using provider_common::http::sse::ParseFailure;
    ModelProviderError error = ModelProviderError::Transport{"failed to read the X response: y"};
    // Invalid UTF-8 in the stream is worth another attempt, whereas the invalid line below is
    // final. Both come without a cause, so the parser's kind alone decides.
    EXPECT_EQ(verdict(retry::stream::eventsource(
                  error, ParseFailure{ParseFailure::Kind::InvalidUtf8, "bad", std::nullopt})),
              retryable_after({}));
    EXPECT_EQ(verdict(retry::stream::eventsource(
                  error, ParseFailure{ParseFailure::Kind::InvalidLine, "bad", std::nullopt})),
              not_retryable);
    // For a failed read the kind settles nothing; the attached cause is judged by the same rules
    // as a transport failure. The reset makes this one retryable, and the TLS failure below makes
    // the next one final.
    EXPECT_EQ(
        verdict(retry::stream::eventsource(
            error, ParseFailure{ParseFailure::Kind::Read, "reset",
                                chain({FailureKind::Protocol, FailureKind::ConnectionReset})})),
        retryable_after({}));
    EXPECT_EQ(verdict(retry::stream::eventsource(
                  error, ParseFailure{ParseFailure::Kind::Read, "tls", chain({FailureKind::Tls})})),
              not_retryable);
}

TEST(RetryStream, JsonErrors) {
    ModelProviderError error = ModelProviderError::Response{"Service error: Overloaded"};
    // There is no status and there are no headers here, so the JSON alone decides both the verdict
    // and the wait.
    auto classify = [&](const char* body) {
        return verdict(retry::stream::classify(error, nlohmann::json::parse(body)));
    };
    EXPECT_EQ(classify(R"({"type": "error", "error": {"type": "overloaded_error"}})"),
              retryable_after({}));
    // The number 429 is read as a code and makes the error retryable, and the delay beside it
    // becomes the wait.
    EXPECT_EQ(classify(R"({"error": {"code": 429, "retryDelay": "4s"}})"),
              retryable_after(secs(4)));
    // An unclassified code is not enough for a retry, since no status is there to fall back on. It
    // ends up like the permanent billing error in the next check.
    EXPECT_EQ(classify(R"({"error": {"type": "invalid_request_error"}})"), not_retryable);
    EXPECT_EQ(classify(R"({"error": {"type": "billing_error"}})"), not_retryable);
}

}  // namespace
