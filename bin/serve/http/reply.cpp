#include "bin/serve/http/reply.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "bin/serve/http/wire/response.hpp"

namespace korvel::serve::http::reply {

namespace {

bool ascii(std::string_view text) {
    return std::ranges::all_of(text, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace

Reply Reply::with(std::string_view name, std::string value) && {
    headers.emplace_back(name, std::move(value));
    return std::move(*this);
}

void Reply::into_response(const Headers& extra, httplib::Response& response) const {
    response.status = status;
    if (body)
        response.set_content(body->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
                             "application/json");
    for (const Headers* list : {&headers, &extra})
        for (const auto& [name, value] : *list)
            response.set_header(std::string(name), ascii(value) ? value : std::string());
}

Reply error(const core::transport::TransportError& error) {
    return Reply{
        .body = wire::response::error(error),
        .status = static_cast<std::uint16_t>(core::transport::TransportError::status(error.kind))};
}

std::optional<std::string> header(const httplib::Request& request, std::string_view name) {
    auto found = request.headers.find(std::string(name));
    if (found == request.headers.end()) return std::nullopt;
    return found->second;
}

std::expected<std::string, std::string> body(const httplib::ContentReader& reader) {
    std::string bytes;
    bool too_large = false;
    bool whole = reader([&](const char* data, std::size_t length) {
        if (length > body_limit + 1 - bytes.size()) {
            too_large = true;
            return false;
        }
        bytes.append(data, length);
        return true;
    });
    if (too_large || bytes.size() > body_limit)
        return std::unexpected(fmt::format("the body is larger than {} MiB", body_limit >> 20));
    if (!whole) return std::unexpected(std::string("cannot read the body: the connection failed"));
    return bytes;
}

}  // namespace korvel::serve::http::reply
