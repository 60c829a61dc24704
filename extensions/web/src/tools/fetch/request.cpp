#include "extensions/web/src/tools/fetch/request.hpp"

#include <fmt/format.h>

#include "core/text.hpp"

namespace web::tools::fetch {

namespace {

// RFC 9110's token characters.
bool token(std::string_view text) {
    if (text.empty()) return false;
    for (char c : text) {
        bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!alnum && std::string_view("!#$%&'*+-.^_`|~").find(c) == std::string_view::npos)
            return false;
    }
    return true;
}

bool field_value(std::string_view text) {
    for (char c : text) {
        auto b = static_cast<unsigned char>(c);
        if (b != 0x09 && (b < 0x20 || b == 0x7F)) return false;
    }
    return true;
}

}  // namespace

core::Result<Request> Request::validate(const Parameters& p) {
    if (p.offset == 0) return core::fail("offset must be greater than zero");
    if (p.limit == 0) return core::fail("limit must be greater than zero");
    if (p.saveTo && p.selector)
        return core::fail("`selector` cannot be used with `saveTo`, which saves the whole body");
    // A scheme of another kind is named as such, even where the parser would refuse the rest.
    auto scheme = lexical_scheme(p.url);
    if (scheme && *scheme != "http" && *scheme != "https")
        return core::fail(
            fmt::format("URL scheme `{}` is not supported (use http or https)", *scheme));
    auto url = Address::parse(p.url);
    if (!url) return core::fail(fmt::format("invalid URL `{}`: {}", p.url, url.error()));
    if (url->scheme() != "http" && url->scheme() != "https")
        return core::fail(
            fmt::format("URL scheme `{}` is not supported (use http or https)", url->scheme()));
    std::string method(core::text::trim(p.method));
    for (char& c : method)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (!token(method)) return core::fail(fmt::format("invalid HTTP method `{}`", p.method));
    Request request{std::move(*url), std::move(method), {}};
    for (const auto& [name, value] : p.headers) {
        if (!token(name)) return core::fail(fmt::format("invalid header name `{}`", name));
        if (!field_value(value))
            return core::fail(fmt::format("invalid value of header `{}`", name));
        request.headers.emplace_back(name, value);
    }
    return request;
}

}  // namespace web::tools::fetch
