/*
 * Sends a request and turns a failure into a provider error that tells whether to retry. For a
 * status outside 200 to 299, send collects the request id and the retry hints, has error_message
 * find the reason in the body, and lets the shared classification judge the result, with one
 * exception for the budget of requests in flight. invalid_response makes the error for a response
 * whose content could not be read.
 */
#include "providers/openrouter/send.hpp"

#include <chrono>
#include <string_view>

#include <fmt/format.h>

#include "core/text.hpp"
#include "providers/common/error_body.hpp"
#include "providers/common/json_text.hpp"
#include "providers/common/request_id.hpp"
#include "providers/common/retry.hpp"
#include "providers/common/status.hpp"
#include "providers/common/text.hpp"

namespace openrouter {

namespace {

namespace http = provider_common::http;

constexpr std::size_t raw_limit = 500;
constexpr std::uint16_t payment_required = 402;
constexpr std::string_view in_flight_budget = "openrouter_in_flight_budget";

const nlohmann::json* member(const nlohmann::json& value, std::string_view key) {
    if (!value.is_object()) return nullptr;
    auto it = value.find(key);
    return it == value.end() ? nullptr : &*it;
}

// The refusal names OpenRouter's own budget for requests in flight, which frees up as they end.
bool in_flight_budget_exceeded(std::uint16_t status, const std::optional<nlohmann::json>& body) {
    if (status != payment_required || !body) return false;
    const nlohmann::json* value = &*body;
    // Walks down error, metadata and limit_source; a level that is missing or not an object ends
    // the walk without a match.
    for (std::string_view key : {"error", "metadata", "limit_source"}) {
        value = member(*value, key);
        if (value == nullptr) return false;
    }
    return value->is_string() && value->get_ref<const std::string&>() == in_flight_budget;
}

// The text of the metadata's `raw` member, or none when it adds nothing.
std::optional<std::string> raw_text(const nlohmann::json& raw) {
    if (raw.is_null()) return std::nullopt;
    // A string is trimmed before it is cut, so outer white space does not use up the limit, and a
    // blank one adds nothing. Other values are written as compact JSON and cut likewise.
    if (raw.is_string()) {
        std::string_view trimmed = core::text::trim(raw.get_ref<const std::string&>());
        if (trimmed.empty()) return std::nullopt;
        return std::string(provider_common::text::first_chars(trimmed, raw_limit));
    }
    std::string text = provider_common::json_text::compact(raw);
    return std::string(provider_common::text::first_chars(text, raw_limit));
}

// The reader's message without the string value it quotes: `string "…", expected` becomes
// `string, expected`.
std::string without_quoted_strings(std::string message) {
    constexpr std::string_view opening = "string \"";
    constexpr std::string_view closing = "\", expected ";
    std::size_t start = message.find(opening);
    // The last closing is taken, so a similar passage inside the quoted string does not end it
    // early. In the message string "abc", expected a number, the space is at 6 and the closing at
    // 11, so six characters go and string, expected a number remains.
    std::size_t end = message.rfind(closing);
    if (start == std::string::npos || end == std::string::npos || end < start) return message;
    std::size_t quote = start + opening.size() - 2;  // the space before the string
    message.erase(quote, end + 1 - quote);
    return message;
}

}  // namespace

Outcome<net::http::Response> send(const net::http::Client& client, net::http::Request request) {
    auto response = client.send(std::move(request));
    // Without a response there is no status or body to judge, so the transport error decides
    // alone.
    if (!response)
        return std::unexpected(provider_common::retry::transport::error(response.error()));
    std::uint16_t status = response->status();
    if (status >= 200 && status <= 299) return std::move(*response);

    // The id and the hints must be read now, because the response is moved away below to get at
    // its body.
    auto id = request_id(response->headers());
    auto hints = provider_common::retry::http::hints(response->headers(), status,
                                                     std::chrono::system_clock::now());
    auto detail = http::error_detail(std::move(*response), error_message);
    std::string message = http::status_message("OpenRouter API", status, detail.detail, id);
    ModelProviderError error = provider_common::retry::http::classify(
        ModelProviderError::Api{status, std::move(message)}, status, detail.body, hints);
    // The status alone does not tell this refusal from other payment errors, so the classification
    // is overruled here, using the hinted delay.
    if (in_flight_budget_exceeded(status, detail.body))
        error = provider_common::retry::retryable(std::move(error), hints.delay);
    return std::unexpected(std::move(error));
}

std::optional<std::string> request_id(const net::http::Headers& headers) {
    for (std::string_view name : {"x-generation-id", "x-request-id"}) {
        // An empty header counts as absent, so the second name still gets its turn.
        if (auto id = http::request_id(headers, name); id && !id->empty()) return id;
    }
    return std::nullopt;
}

std::optional<std::string> error_message(const nlohmann::json& value) {
    const nlohmann::json* error = member(value, "error");
    // The fallbacks accept several shapes: {"error": {"message": "m"}}, {"error": "m"},
    // {"message": "m"} and the bare string "m" all give m.
    if (error == nullptr) error = &value;
    const nlohmann::json* node = member(*error, "message");
    if (node == nullptr) node = error;
    if (!node->is_string()) return std::nullopt;

    std::string message = node->get<std::string>();
    // With the provider name P and the raw text busy, the message m becomes "m (provider: P):
    // busy".
    if (const nlohmann::json* metadata = member(*error, "metadata")) {
        const nlohmann::json* name = member(*metadata, "provider_name");
        if (name != nullptr && name->is_string() && !name->get_ref<const std::string&>().empty())
            message += fmt::format(" (provider: {})", name->get_ref<const std::string&>());
        if (const nlohmann::json* raw = member(*metadata, "raw")) {
            if (auto text = raw_text(*raw)) message += fmt::format(": {}", *text);
        }
    }
    return message;
}

ModelProviderError invalid_response(core::json::Fault fault, Values values) {
    // The quoted string must go before render puts the message into the error text.
    if (values == Values::Hidden) fault.message = without_quoted_strings(std::move(fault.message));
    return ModelProviderError::Response{
        fmt::format("invalid OpenRouter response: {}", fault.render())};
}

}  // namespace openrouter
