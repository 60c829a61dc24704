#pragma once

#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/json/read.hpp"
#include "net/http_client.hpp"
#include "providers/common/retry.hpp"
#include "providers/openrouter/openrouter.hpp"

// The HTTP plumbing that every OpenRouter request shares: an answer outside 200..299 becomes an
// error with the service's message and request id, already classified for retrying.
namespace openrouter {

// The response when its status is in 200..299, its body unread.
Outcome<net::http::Response> send(const net::http::Client& client, net::http::Request request);

// The first "x-generation-id", else the first "x-request-id", that is not empty and holds only
// tabs and printable ASCII.
std::optional<std::string> request_id(const net::http::Headers& headers);

// The message of an OpenRouter error object: "{message} (provider: {name}): {raw}", each
// addition present only when its member is.
std::optional<std::string> error_message(const nlohmann::json& value);

// Whether the reader's messages may quote the values of the answer; an answer that carries a
// credential is described by position and kind only.
enum class Values { Quoted, Hidden };

// "invalid OpenRouter response: {}" with the reader's message.
ModelProviderError invalid_response(core::json::Fault fault, Values values);

// The whole body of a successful answer read as one record of `kind`.
template <class K>
Outcome<typename K::Value> json(net::http::Response response, const K& kind,
                                Values values = Values::Quoted) {
    auto text = response.read_to_end();
    if (!text) return std::unexpected(provider_common::retry::transport::error(text.error()));
    auto value = core::json::read_text(kind, *text);
    if (!value) return std::unexpected(invalid_response(std::move(value).error(), values));
    return std::move(*value);
}

}  // namespace openrouter
