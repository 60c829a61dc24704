#include "providers/anthropic/url.hpp"

#include <cstdlib>
#include <memory>

#include <fmt/format.h>

#include "platform/libcurl.hpp"

using platform::libcurl::api;

namespace anthropic {

namespace {

struct UrlDeleter {
    void operator()(CURLU* url) const { api().url_cleanup(url); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;

struct CurlString {
    char* text = nullptr;
    ~CurlString() { api().free(text); }
};

UrlHandle parsed(const std::string& text) {
    UrlHandle url(api().url());
    if (!url) std::abort();
    // Any scheme is a URL; only http and https are ever requested.
    if (api().url_set(url.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) !=
        CURLUE_OK)
        return nullptr;
    return url;
}

std::optional<std::string> part(CURLU* url, CURLUPart which) {
    CurlString value;
    if (api().url_get(url, which, &value.text, 0) != CURLUE_OK || value.text == nullptr)
        return std::nullopt;
    return std::string(value.text);
}

}  // namespace

std::optional<BaseUrl> BaseUrl::parse(std::string_view text) {
    std::string owned(text);
    auto colon = owned.find(':');
    // A URL such as "mailto:x" has no path that could take segments.
    if (colon == std::string::npos || colon + 1 >= owned.size() || owned[colon + 1] != '/')
        return std::nullopt;
    auto url = parsed(owned);
    if (!url) return std::nullopt;
    auto scheme = part(url.get(), CURLUPART_SCHEME);
    auto host = part(url.get(), CURLUPART_HOST);
    if (!scheme || !host) return std::nullopt;

    BaseUrl base;
    base.origin_ = *scheme + "://";
    if (auto user = part(url.get(), CURLUPART_USER)) {
        base.origin_ += *user;
        if (auto password = part(url.get(), CURLUPART_PASSWORD)) base.origin_ += ":" + *password;
        base.origin_ += "@";
    }
    base.origin_ += *host;
    if (auto port = part(url.get(), CURLUPART_PORT)) base.origin_ += ":" + *port;
    base.path_ = part(url.get(), CURLUPART_PATH).value_or("/");
    if (base.path_.empty() || base.path_.front() != '/') base.path_.insert(0, "/");
    base.query_ = part(url.get(), CURLUPART_QUERY);
    base.fragment_ = part(url.get(), CURLUPART_FRAGMENT);
    return base;
}

std::string BaseUrl::join(const std::vector<std::string>& segments, const QueryPairs& query) const {
    std::string path = path_;
    if (path.back() == '/') path.pop_back();
    for (const auto& segment : segments)
        path += "/" + encode_segment(segment);
    if (path.empty()) path = "/";

    std::optional<std::string> full_query = query_;
    for (const auto& [key, value] : query) {
        std::string pair =
            provider_common::form::encode(key) + "=" + provider_common::form::encode(value);
        full_query = full_query && !full_query->empty() ? *full_query + "&" + pair : pair;
    }

    std::string url = origin_ + path;
    if (full_query) url += "?" + *full_query;
    if (fragment_) url += "#" + *fragment_;
    return url;
}

std::string encode_segment(std::string_view segment) {
    std::string out;
    for (char c : segment) {
        auto byte = static_cast<unsigned char>(c);
        bool encoded = byte <= 0x20 || byte >= 0x7F;
        switch (byte) {
            case '"':
            case '#':
            case '<':
            case '>':
            case '?':
            case '`':
            case '{':
            case '}':
            case '/':
            case '%':
                encoded = true;
                break;
            default:
                break;
        }
        if (encoded)
            out += fmt::format("%{:02X}", byte);
        else
            out += c;
    }
    return out;
}

}  // namespace anthropic
