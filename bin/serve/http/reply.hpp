#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "bin/serve/http/request.hpp"
#include "core/transport.hpp"

// What a route answers, and the bounded reading of what it is sent.
namespace korvel::serve::http::reply {

// Header names are constants of the program; values are owned.
using Headers = std::vector<std::pair<std::string_view, std::string>>;

// The largest body a request may carry.
inline constexpr std::size_t body_limit = 64u << 20;

struct Reply {
    Headers headers;
    std::optional<nlohmann::json> body;  // none: an empty body
    std::uint16_t status = 200;

    Reply with(std::string_view name, std::string value) &&;
    // The response's bytes: the status line, the body's type and length, this reply's headers,
    // then `extra`, in order, then whether the connection stays open, then the compact body as
    // JSON (none for a HEAD request). A value that is not ASCII text is sent empty.
    std::string serialize(const Headers& extra, bool keep_alive, bool head_only = false) const;
};

// The reason phrase of the status ("Not Found").
std::string_view reason(std::uint16_t status);
// A header line for each of `headers`, with the values as `Reply::serialize` writes them.
std::string header_lines(const Headers& headers);

// The failure's document with the status of its kind. An internal failure's message names what
// only the server's machine knows (its files), so the reply says that it failed and the message
// goes to the server's error output; so does an unavailable one's, whose reply says when to try
// again.
Reply error(const core::transport::TransportError& error);

// When a client refused for want of the server's resources may try again.
inline constexpr std::chrono::seconds retry_after{1};
// A refusal for want of resources (status 503): the message, and when and how to try again.
Reply unavailable(std::string_view message);

// Why a body was not read, and the status that says so.
struct BodyError {
    std::string message;
    std::uint16_t status = 400;
};

// The refusal of a body beyond `body_limit`, declared or counted.
BodyError too_large();

// The first request header of that name, whatever its case.
std::optional<std::string> header(const request::Request& request, std::string_view name);

}  // namespace korvel::serve::http::reply
