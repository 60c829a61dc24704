#include "providers/openrouter/url.hpp"

#include <memory>
#include <optional>

#include <fmt/format.h>

#include "platform/libcurl.hpp"
#include "providers/common/text.hpp"

using platform::libcurl::api;

namespace openrouter::url {

namespace {

struct UrlDeleter {
    void operator()(CURLU* handle) const { api().url_cleanup(handle); }
};
using Handle = std::unique_ptr<CURLU, UrlDeleter>;

struct PartDeleter {
    void operator()(char* part) const { api().free(part); }
};

core::Result<Handle> parse(const std::string& text) {
    Handle handle(api().url());
    if (!handle) return core::fail("out of memory");
    if (CURLUcode code = api().url_set(handle.get(), CURLUPART_URL, text.c_str(), 0);
        code != CURLUE_OK)
        return core::fail(api().url_strerror(code));
    return handle;
}

// The part as written, or none when the URL lacks it.
core::Result<std::optional<std::string>> part(const Handle& handle, CURLUPart which) {
    char* raw = nullptr;
    CURLUcode code = api().url_get(handle.get(), which, &raw, 0);
    std::unique_ptr<char, PartDeleter> owned(raw);
    if (code == CURLUE_NO_QUERY || code == CURLUE_NO_FRAGMENT) return std::nullopt;
    if (code != CURLUE_OK) return core::fail(api().url_strerror(code));
    return std::string(raw);
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string form_decode(std::string_view text) {
    std::string bytes;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '+') {
            bytes += ' ';
        } else if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
                   hex_value(text[i + 2]) >= 0) {
            bytes += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
            i += 2;
        } else {
            bytes += c;
        }
    }
    return provider_common::text::lossy_utf8(bytes);
}

}  // namespace

std::string form_encode(std::string_view text) {
    std::string out;
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        bool kept = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
                    (byte >= '0' && byte <= '9') || c == '*' || c == '-' || c == '.' || c == '_';
        if (kept)
            out += c;
        else if (c == ' ')
            out += '+';
        else
            out += fmt::format("%{:02X}", byte);
    }
    return out;
}

Pairs parse_form(std::string_view query) {
    Pairs pairs;
    while (!query.empty()) {
        std::size_t end = query.find('&');
        std::string_view piece = query.substr(0, end);
        query = end == std::string_view::npos ? std::string_view() : query.substr(end + 1);
        if (piece.empty()) continue;
        std::size_t equals = piece.find('=');
        if (equals == std::string_view::npos)
            pairs.emplace_back(form_decode(piece), std::string());
        else
            pairs.emplace_back(form_decode(piece.substr(0, equals)),
                               form_decode(piece.substr(equals + 1)));
    }
    return pairs;
}

core::Result<std::string> with_query(const std::string& url, const Pairs& pairs) {
    auto handle = TRY(parse(url));
    // Appended as text: libcurl would rewrite the escapes of a query it is given in lower case.
    std::string text = TRY(part(handle, CURLUPART_URL)).value_or("");
    auto fragment = TRY(part(handle, CURLUPART_FRAGMENT));
    if (fragment) text.resize(text.size() - fragment->size() - 1);
    auto existing = TRY(part(handle, CURLUPART_QUERY));
    char separator = !existing ? '?' : existing->empty() ? '\0' : '&';
    for (const auto& [name, value] : pairs) {
        if (separator != '\0') text += separator;
        separator = '&';
        text += form_encode(name) + "=" + form_encode(value);
    }
    if (fragment) text += "#" + *fragment;
    return text;
}

core::Result<std::string> query(const std::string& url) {
    auto handle = TRY(parse(url));
    return TRY(part(handle, CURLUPART_QUERY)).value_or("");
}

}  // namespace openrouter::url
