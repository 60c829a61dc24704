#include "net/url.hpp"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <optional>

#include "platform/libcurl.hpp"

namespace net::url {

namespace {

using platform::libcurl::api;

struct HandleDeleter {
    void operator()(CURLU* handle) const { api().url_cleanup(handle); }
};
using Handle = std::unique_ptr<CURLU, HandleDeleter>;

struct PartDeleter {
    void operator()(char* part) const { api().free(part); }
};

// The part, or none when the URL has none.
std::optional<std::string> part(const Handle& handle, CURLUPart which, unsigned flags = 0) {
    char* raw = nullptr;
    CURLUcode code = api().url_get(handle.get(), which, &raw, flags);
    std::unique_ptr<char, PartDeleter> owned(raw);
    if (code != CURLUE_OK || raw == nullptr) return std::nullopt;
    return std::string(raw);
}

std::string ascii_lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// libcurl's reasons start with a capital ("Bad scheme"); messages here do not.
std::string reason(CURLUcode code) {
    std::string text = api().url_strerror(code);
    if (!text.empty()) text[0] = ascii_lower(text.substr(0, 1))[0];
    return text;
}

}  // namespace

std::expected<Url, std::string> Url::parse(std::string_view text) {
    Handle handle(api().url());
    if (!handle) std::abort();
    std::string owned(text);
    if (CURLUcode code =
            api().url_set(handle.get(), CURLUPART_URL, owned.c_str(), CURLU_NON_SUPPORT_SCHEME);
        code != CURLUE_OK)
        return std::unexpected(reason(code));

    Url url;
    url.scheme_ = ascii_lower(part(handle, CURLUPART_SCHEME).value_or(""));
    url.host_ = ascii_lower(part(handle, CURLUPART_HOST).value_or(""));
    // Rebuilt from the parts: libcurl keeps the host's case as typed and drops an empty query
    // or fragment from its own text.
    std::string& out = url.normalized_;
    out = url.scheme_ + "://";
    if (auto user = part(handle, CURLUPART_USER)) {
        out += *user;
        if (auto password = part(handle, CURLUPART_PASSWORD)) out += ":" + *password;
        out += "@";
    }
    out += url.host_;
    if (auto port = part(handle, CURLUPART_PORT, CURLU_NO_DEFAULT_PORT)) out += ":" + *port;
    std::string path = part(handle, CURLUPART_PATH).value_or("/");
    out += path.empty() ? "/" : path;
    if (auto query = part(handle, CURLUPART_QUERY)) out += "?" + *query;
    if (auto fragment = part(handle, CURLUPART_FRAGMENT))
        out += "#" + *fragment;
    else if (owned.find('#') != std::string::npos)
        out += "#";
    return url;
}

std::string masked(std::string_view text) {
    std::size_t start = 0;
    if (auto scheme_end = text.find("://"); scheme_end != std::string_view::npos)
        start = scheme_end + 3;
    // User information ends at the last "@" before the path. A "?" or "#" does not end the
    // search: in a text that does not parse, a password may hold one.
    std::size_t path = std::min(text.find('/', start), text.size());
    std::string out(text.substr(0, start));
    std::string_view rest = text.substr(start);
    if (auto at = text.substr(start, path - start).rfind('@'); at != std::string_view::npos) {
        out += "\u2026";
        rest.remove_prefix(at);
    }
    if (auto query = rest.find('?'); query != std::string_view::npos) {
        out += rest.substr(0, query);
        out += "?\u2026";
    } else {
        out += rest;
    }
    return out;
}

}  // namespace net::url
