#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "core/json/read.hpp"
#include "core/result.hpp"
#include "net/http_client.hpp"

// The building blocks of every OAuth request: the client, the reading of its answers and the
// messages of failed requests.
namespace korvel::mcp::auth::oauth {

// The largest answer body that is read; one byte more is refused.
inline constexpr std::size_t max_answer = std::size_t{1} << 20;

// The HTTP client of the OAuth requests: no redirects followed, 10 s to connect and 30 s for a
// whole request.
class Client {
  public:
    static constexpr std::chrono::seconds connect_limit{10};
    static constexpr std::chrono::seconds total_limit{30};

    std::expected<net::http::Response, net::http::Failure> get(const std::string& url) const;
    std::expected<net::http::Response, net::http::Failure> post(const std::string& url,
                                                                net::http::Headers headers,
                                                                std::string body) const;

  private:
    friend core::Result<Client> client();
    explicit Client(net::http::Client http) : http_(std::move(http)) {}
    net::http::Client http_;
};

// Failure: "could not build OAuth HTTP client".
core::Result<Client> client();

// ": {code}" for one of the known OAuth error codes, else empty: no other server text reaches a
// message.
std::string error_identifier(std::string_view error);

// "{label} timed out" or "{label} HTTP request failed".
std::string transport_error(std::string_view label, const net::http::Failure& failure);

// The body of a successful answer, read up to `max_answer` bytes; a failed status, an unreadable
// or too large body is the error.
core::Result<std::string> checked_body(net::http::Response& response, std::string_view label);

// A record read only from a JSON object (not also from an array, as records otherwise are).
template <class K>
struct ObjectKind {
    using Value = typename K::Value;
    K record;
    std::string_view expecting() const { return record.expecting(); }
    core::json::Read<Value> read(const core::json::Node& node,
                                 const core::json::Reader& reader) const {
        if (node.kind != core::json::Node::Kind::Object)
            return std::unexpected(reader.invalid_type(node, record.expecting()));
        return record.read(node, reader);
    }
};

template <class K>
constexpr ObjectKind<K> object_only(K record) {
    return {record};
}

// The answer read as the kind's record: a failed status is "{label} failed (HTTP {status})"
// with the error code, a body that does not read "invalid {label} response" (never quoted).
template <class K>
core::Result<typename K::Value> checked_json(net::http::Response& response, std::string_view label,
                                             const K& kind) {
    auto body = TRY(checked_body(response, label));
    auto value = core::json::read_text(kind, body, core::json::Reader::Strings::Hidden);
    if (!value) return core::fail(fmt::format("invalid {} response", label));
    return std::move(*value);
}

}  // namespace korvel::mcp::auth::oauth
