/*
 * Reads a failed answer's body in layers: error_body collects bounded bytes, error_text words a
 * read failure, and error_detail picks a short message from the result. Each layer takes over the
 * response, so its body is read once.
 */
#include "providers/common/error_body.hpp"
#include "core/json/any.hpp"
#include "core/json/utf8.hpp"
#include "core/text.hpp"

#include <algorithm>

#include "providers/common/text.hpp"

namespace provider_common::http {

std::expected<std::string, net::http::Failure> error_body(net::http::Response response) {
    std::string bytes;
    char buffer[8192];
    while (bytes.size() < error_body_limit) {
        // Shrinks the last read so that the total never passes the limit.
        std::size_t wanted = std::min(sizeof buffer, error_body_limit - bytes.size());
        auto n = response.read(std::span(buffer, wanted));
        if (!n) return std::unexpected(std::move(n).error());
        if (*n == 0) break;
        bytes.append(buffer, *n);
    }
    // Converted only once all is read, so a character split between two reads stays whole.
    return core::json::utf8::lossy(bytes);
}

std::expected<std::string, std::string> error_text(net::http::Response response) {
    auto body = error_body(std::move(response));
    if (!body)
        return std::unexpected("failed to read error response body: " + body.error().chain());
    return std::move(*body);
}

ErrorDetail error_detail(net::http::Response response, const MessageExtractor& message) {
    auto body = error_text(std::move(response));
    // The read failure itself becomes the detail, with no parsed body.
    if (!body) return {std::nullopt, std::move(body).error()};

    ErrorDetail result;
    std::optional<std::string> extracted;
    if (auto parsed = core::json::read_text(core::json::any, *body)) {
        // Must run before the parsed value is moved into the result. An extracted empty message
        // still counts as found.
        extracted = message(*parsed);
        result.body = std::move(*parsed);
    }
    result.detail = extracted
                        ? std::move(*extracted)
                        : std::string(text::first_chars(core::text::trim(*body), detail_limit));
    return result;
}

std::optional<std::string> standard_message(const nlohmann::json& body) {
    const nlohmann::json* value = &body;
    // {"error":{"message":"x"}}, {"error":"x"}, {"message":"x"} and a bare "x" all yield x.
    if (value->is_object() && value->contains("error")) value = &(*value)["error"];
    if (value->is_object() && value->contains("message")) value = &(*value)["message"];
    if (value->is_string()) return value->get<std::string>();
    return std::nullopt;
}

}  // namespace provider_common::http
