/*
 * Sends the OAuth GET and POST requests and turns failed ones into short messages built on the
 * caller's label. Both methods pass their request through `limited`, so the total time limit is
 * set in one place. A request that got no answer is worded by `transport_error`. An answer goes to
 * `checked_body`, which reads the body, then judges the status and last the size; `checked_json`
 * parses what it returns.
 */
#include "bin/mcp/auth/oauth/client.hpp"

#include <array>

#include "core/json/any.hpp"

namespace korvel::mcp::auth::oauth {

namespace {

// Compared exactly, case included. An entry added here becomes text that a failure message can
// show.
constexpr std::array<std::string_view, 19> known_codes{
    "invalid_request",
    "invalid_client",
    "invalid_grant",
    "unauthorized_client",
    "unsupported_grant_type",
    "invalid_scope",
    "access_denied",
    "unsupported_response_type",
    "server_error",
    "temporarily_unavailable",
    "interaction_required",
    "login_required",
    "consent_required",
    "invalid_token",
    "invalid_redirect_uri",
    "invalid_client_metadata",
    "invalid_software_statement",
    "unapproved_software_statement",
    "registration_not_supported",
};

net::http::Request limited(net::http::Request request) {
    request.timeout = Client::total_limit;
    return request;
}

}  // namespace

std::expected<net::http::Response, net::http::Failure> Client::get(const std::string& url) const {
    return http_.send(limited({.method = "GET", .url = url}));
}

std::expected<net::http::Response, net::http::Failure> Client::post(const std::string& url,
                                                                    net::http::Headers headers,
                                                                    std::string body) const {
    return http_.send(limited(
        {.method = "POST", .url = url, .headers = std::move(headers), .body = std::move(body)}));
}

core::Result<Client> client() {
    auto http = net::http::Client::create({.user_agent = "korvel/0.0.87",
                                           .connect_timeout = Client::connect_limit,
                                           .header_timeout = Client::total_limit,
                                           .idle_timeout = Client::total_limit});
    if (!http) return core::fail("could not build OAuth HTTP client");
    return Client(std::move(*http));
}

// The returned text comes from the table, not from the argument, and brings its own ": " so that
// callers can append it without testing for a code.
std::string error_identifier(std::string_view error) {
    for (auto code : known_codes)
        if (error == code) return fmt::format(": {}", code);
    return {};
}

std::string transport_error(std::string_view label, const net::http::Failure& failure) {
    using Kind = net::http::FailureKind;
    if (failure.kind == Kind::Timeout || failure.kind == Kind::TimedOut)
        return fmt::format("{} timed out", label);
    return fmt::format("{} HTTP request failed", label);
}

core::Result<std::string> checked_body(net::http::Response& response, std::string_view label) {
    // Read by hand so that a body past the limit is known as too large, not as a failed read,
    // and no more than one byte beyond it is taken.
    std::string body;
    std::array<char, 16384> buffer{};
    while (body.size() <= max_answer) {
        // With 1,048,570 bytes read, the room is min(16384, 7) = 7, so the body can reach
        // 1,048,577 at most. At exactly 1,048,576 the loop runs once more with room 1, which tells
        // a body that ends there from one that goes on.
        std::size_t room = std::min(buffer.size(), max_answer + 1 - body.size());
        auto n = response.read(std::span(buffer.data(), room));
        if (!n) return core::fail(fmt::format("could not read {} response", label));
        if (*n == 0) break;
        body.append(buffer.data(), *n);
    }
    auto status = response.status();
    // The status comes before the size, so an oversized error page is still reported by its HTTP
    // status. A 400 with {"error":"invalid_grant"} ends in "failed (HTTP 400): invalid_grant"; an
    // unknown or non-string error leaves the suffix empty.
    if (status < 200 || status > 299) {
        std::string suffix;
        // An error body that is not JSON counts as having no members.
        if (auto value = core::json::read_text(core::json::any, body);
            value && value->is_object()) {
            if (auto error = value->find("error"); error != value->end() && error->is_string())
                suffix = error_identifier(error->get_ref<const std::string&>());
        }
        return core::fail(fmt::format("{} failed (HTTP {}){}", label, status, suffix));
    }
    if (body.size() > max_answer) return core::fail(fmt::format("{} response is too large", label));
    return body;
}

}  // namespace korvel::mcp::auth::oauth
