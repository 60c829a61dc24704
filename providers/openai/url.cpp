#include "providers/openai/url.hpp"

#include <cstdlib>

#include <fmt/format.h>

#include "platform/libcurl.hpp"
#include "providers/common/text.hpp"

using platform::libcurl::api;

namespace openai::url {

struct Handle {
    std::unique_ptr<CURLU, decltype(api().url_cleanup)> url{api().url(), api().url_cleanup};
};

namespace {

struct CurlText {
    char* text = nullptr;
    ~CurlText() { api().free(text); }
};

std::optional<std::string> part(const Handle& handle, CURLUPart which, unsigned flags = 0) {
    CurlText value;
    if (api().url_get(handle.url.get(), which, &value.text, flags) != CURLUE_OK ||
        value.text == nullptr)
        return std::nullopt;
    return std::string(value.text);
}

bool form_safe(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '*' ||
           c == '-' || c == '.' || c == '_';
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
            bytes += c;  // a "%" that starts no escape stays as it is
        }
    }
    return provider_common::text::lossy_utf8(bytes);
}

}  // namespace

std::string form_encode(std::string_view text) {
    std::string out;
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        if (form_safe(byte))
            out += c;
        else if (byte == ' ')
            out += '+';
        else
            out += fmt::format("%{:02X}", byte);
    }
    return out;
}

std::string form(const Pairs& pairs) {
    std::string out;
    for (const auto& [name, value] : pairs) {
        if (!out.empty()) out += '&';
        out += form_encode(name) + "=" + form_encode(value);
    }
    return out;
}

Pairs parse_form(std::string_view text) {
    Pairs pairs;
    while (!text.empty()) {
        auto amp = text.find('&');
        std::string_view piece = text.substr(0, amp);
        text = amp == std::string_view::npos ? std::string_view() : text.substr(amp + 1);
        if (piece.empty()) continue;
        auto eq = piece.find('=');
        if (eq == std::string_view::npos)
            pairs.emplace_back(form_decode(piece), "");
        else
            pairs.emplace_back(form_decode(piece.substr(0, eq)), form_decode(piece.substr(eq + 1)));
    }
    return pairs;
}

std::expected<Url, std::string> Url::read(const Handle& handle) {
    Url url;
    auto text = part(handle, CURLUPART_URL);
    auto scheme = part(handle, CURLUPART_SCHEME);
    auto host = part(handle, CURLUPART_HOST);
    if (!text || !scheme || !host) return std::unexpected("the URL has no host");
    url.text_ = std::move(*text);
    url.scheme_ = std::move(*scheme);
    url.host_ = std::move(*host);
    url.path_ = part(handle, CURLUPART_PATH).value_or("/");
    url.query_ = part(handle, CURLUPART_QUERY);
    if (auto port = part(handle, CURLUPART_PORT, CURLU_DEFAULT_PORT)) {
        long value = std::strtol(port->c_str(), nullptr, 10);
        if (value > 0 && value <= 65535) url.port_ = static_cast<std::uint16_t>(value);
    }
    return url;
}

std::expected<Url, std::string> Url::parse(const std::string& text) {
    Handle handle;
    if (!handle.url) std::abort();
    CURLUcode code =
        api().url_set(handle.url.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME);
    if (code != CURLUE_OK) return std::unexpected(std::string(api().url_strerror(code)));
    return read(handle);
}

std::expected<Url, std::string> Url::join(const std::string& reference) const {
    Handle handle;
    if (!handle.url) std::abort();
    if (api().url_set(handle.url.get(), CURLUPART_URL, text_.c_str(), CURLU_NON_SUPPORT_SCHEME) !=
        CURLUE_OK)
        std::abort();  // it parsed before
    CURLUcode code =
        api().url_set(handle.url.get(), CURLUPART_URL, reference.c_str(), CURLU_NON_SUPPORT_SCHEME);
    if (code != CURLUE_OK) return std::unexpected(std::string(api().url_strerror(code)));
    return read(handle);
}

Url Url::with_query(const Pairs& pairs) const {
    // Built as text: libcurl would lower the case of percent escapes in a query it is given.
    std::string text = text_;
    std::string fragment;
    if (auto hash = text.find('#'); hash != std::string::npos) {
        fragment = text.substr(hash);
        text.resize(hash);
    }
    if (!pairs.empty()) {
        if (!query_)
            text += '?';
        else if (!query_->empty())
            text += '&';
        text += form(pairs);
    }
    auto url = parse(text + fragment);
    if (!url) std::abort();  // form encoding leaves nothing to refuse
    return std::move(*url);
}

Pairs Url::query_pairs() const {
    return query_ ? parse_form(*query_) : Pairs{};
}

}  // namespace openai::url
