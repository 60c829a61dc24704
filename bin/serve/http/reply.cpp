#include "bin/serve/http/reply.hpp"

#include <algorithm>
#include <cstdio>

#include <fmt/format.h>

#include "bin/serve/http/wire/response.hpp"
#include "core/text.hpp"
#include "net/http_status.hpp"

namespace korvel::serve::http::reply {

namespace {

// Printable ASCII and tabs: a header value of anything else is sent empty.
bool ascii(std::string_view text) {
    return std::ranges::all_of(text, [](char c) {
        auto u = static_cast<unsigned char>(c);
        return c == '\t' || (u >= 0x20 && u < 0x7f);
    });
}

}  // namespace

Reply Reply::with(std::string_view name, std::string value) && {
    headers.emplace_back(name, std::move(value));
    return std::move(*this);
}

std::string_view reason(std::uint16_t status) {
    return net::http::reason_phrase(status).value_or("Unknown");
}

std::string header_lines(const Headers& headers) {
    std::string out;
    for (const auto& [name, value] : headers)
        out += fmt::format("{}: {}\r\n", name, ascii(value) ? value : std::string());
    return out;
}

std::string Reply::serialize(const Headers& extra, bool keep_alive, bool head_only) const {
    std::string content;
    if (body) content = body->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    auto out = fmt::format("HTTP/1.1 {} {}\r\n", status, reason(status));
    if (body) out += "Content-Type: application/json\r\n";
    if (status != 204 && status >= 200)
        out += fmt::format("Content-Length: {}\r\n", content.size());
    out += header_lines(headers);
    out += header_lines(extra);
    out += keep_alive ? "Connection: keep-alive\r\n" : "Connection: close\r\n";
    out += "\r\n";
    if (!head_only) out += content;
    return out;
}

Reply unavailable(std::string_view message) {
    return Reply{.body = wire::response::error(
                     "unavailable", fmt::format("{}; try again after the seconds that Retry-After "
                                                "gives",
                                                message)),
                 .status = 503}
        .with("Retry-After", std::to_string(retry_after.count()));
}

Reply error(const core::transport::TransportError& error) {
    using Kind = core::transport::TransportError::Kind;
    if (error.kind == Kind::Unavailable) {
        std::fputs(fmt::format("Error: {}\n", core::text::escape_controls(error.message)).c_str(),
                   stderr);
        return unavailable("the server is short of descriptors, threads or memory for this now");
    }
    auto document = wire::response::error(error);
    if (error.kind == Kind::Internal) {
        std::fputs(fmt::format("Error: {}\n", core::text::escape_controls(error.message)).c_str(),
                   stderr);
        document["message"] = "the server failed; its error output says why";
    }
    return Reply{
        .body = std::move(document),
        .status = static_cast<std::uint16_t>(core::transport::TransportError::status(error.kind))};
}

std::optional<std::string> header(const request::Request& request, std::string_view name) {
    return request.header(name);
}

BodyError too_large() {
    return {fmt::format("the body is larger than {} MiB", body_limit >> 20), 413};
}

}  // namespace korvel::serve::http::reply
