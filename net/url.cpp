#include "net/url.hpp"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <optional>
#include <utility>

#include <fmt/format.h>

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

// Code points no host name may hold once its escapes are decoded: controls, space, and those
// that delimit a URL's parts or an escape.
bool forbidden_in_host(unsigned char c) {
    if (c < 0x20 || c == 0x7f) return true;
    return std::string_view(" #%/:<>?@[\\]^|").find(static_cast<char>(c)) != std::string_view::npos;
}

// The host of a URL, as libcurl read it (its escapes decoded once), checked and then read for
// what kind of host it is: a name whose escapes spelled an IPv4 number is that number, in its
// usual form. libcurl tells an IPv4 number from a name before it decodes escapes, so without
// this step the decoded host would change again each time the URL is parsed.
std::expected<std::string, std::string> decoded_host(std::string host) {
    if (host.empty() || host.front() == '[') return host;
    for (char c : host)
        if (forbidden_in_host(static_cast<unsigned char>(c)))
            return std::unexpected(reason(CURLUE_BAD_HOSTNAME));
    Handle handle(api().url());
    if (!handle) std::abort();
    std::string text = "http://" + host + "/";
    if (CURLUcode code = api().url_set(handle.get(), CURLUPART_URL, text.c_str(), 0);
        code != CURLUE_OK)
        return std::unexpected(reason(code));
    auto read = part(handle, CURLUPART_HOST);
    if (!read) return std::unexpected(reason(CURLUE_BAD_HOSTNAME));
    return ascii_lower(*read);
}

// A drive letter at the start of a path: a letter, ":" or "|", then a slash or the end.
bool starts_with_drive(std::string_view path) {
    if (path.size() < 2) return false;
    bool letter = (path[0] >= 'a' && path[0] <= 'z') || (path[0] >= 'A' && path[0] <= 'Z');
    return letter && (path[1] == ':' || path[1] == '|') &&
           (path.size() == 2 || path[2] == '/' || path[2] == '\\');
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
    auto host = decoded_host(ascii_lower(part(handle, CURLUPART_HOST).value_or("")));
    if (!host) return std::unexpected(host.error());
    url.host_ = std::move(*host);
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
    // A path after a host starts with "/" (libcurl leaves out the "/" of a file URL written
    // without one, as in `file:x`).
    std::string path = part(handle, CURLUPART_PATH).value_or("/");
    if (path.empty() || path.front() != '/') path = "/" + path;
    // libcurl refuses a file URL whose path starts with a drive letter (`file:///c:/x`), but
    // only as written: one that gets it by removing dot segments (`file:./c:/x`) is refused too.
    if (url.scheme_ == "file" && starts_with_drive(std::string_view(path).substr(1)))
        return std::unexpected(reason(CURLUE_BAD_FILE_URL));
    out += path;
    if (auto query = part(handle, CURLUPART_QUERY)) out += "?" + *query;
    if (auto fragment = part(handle, CURLUPART_FRAGMENT))
        out += "#" + *fragment;
    else if (owned.find('#') != std::string::npos)
        out += "#";
    return url;
}

namespace {

// A parsed URL's password, or none (also when the text does not parse).
struct Parsed {
    Handle handle;
    std::optional<std::string> password;
};

std::optional<Parsed> parse_handle(const std::string& text) {
    Handle handle(api().url());
    if (!handle) std::abort();
    if (api().url_set(handle.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) !=
        CURLUE_OK)
        return std::nullopt;
    auto password = part(handle, CURLUPART_PASSWORD);
    return Parsed{std::move(handle), std::move(password)};
}

// The span of a password in user information ("user:pw@host"), after any "scheme://": from
// the first ":" to the last "@" before the first "/"; none without both.
std::optional<std::pair<std::size_t, std::size_t>> password_span(std::string_view text) {
    std::size_t start = 0;
    if (auto scheme_end = text.find("://"); scheme_end != std::string_view::npos)
        start = scheme_end + 3;
    std::size_t path = std::min(text.find('/', start), text.size());
    auto at = text.substr(start, path - start).rfind('@');
    if (at == std::string_view::npos) return std::nullopt;
    auto colon = text.substr(start, at).find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    return std::pair{start + colon + 1, start + at};
}

std::string hide_span(std::string_view text) {
    auto span = password_span(text);
    if (!span) return std::string(text);
    return fmt::format("{}***{}", text.substr(0, span->first), text.substr(span->second));
}

}  // namespace

std::expected<std::string, std::string> resolve(std::string_view base, std::string_view reference) {
    // The base in its parsed form, so that what libcurl keeps of it is a URL that parses.
    auto base_url = Url::parse(base);
    if (!base_url) return std::unexpected(base_url.error());
    Handle handle(api().url());
    if (!handle) std::abort();
    std::string owned_reference(reference);
    if (CURLUcode code = api().url_set(handle.get(), CURLUPART_URL, base_url->normalized().c_str(),
                                       CURLU_NON_SUPPORT_SCHEME);
        code != CURLUE_OK)
        return std::unexpected(reason(code));
    // With a URL already set, libcurl reads a relative one against it.
    if (CURLUcode code = api().url_set(handle.get(), CURLUPART_URL, owned_reference.c_str(),
                                       CURLU_NON_SUPPORT_SCHEME);
        code != CURLUE_OK)
        return std::unexpected(reason(code));
    auto resolved = part(handle, CURLUPART_URL);
    if (!resolved) return std::unexpected(std::string("the URL cannot be written"));
    auto url = Url::parse(*resolved);
    if (!url) return std::unexpected(url.error());
    return url->normalized();
}

std::string hide_password(std::string_view text) {
    std::string owned(text);
    if (owned.find("://") != std::string::npos) {
        auto parsed = parse_handle(owned);
        if (!parsed) return hide_span(text);
        if (!parsed->password || parsed->password->empty()) return owned;
        if (api().url_set(parsed->handle.get(), CURLUPART_PASSWORD, "***", 0) != CURLUE_OK)
            return hide_span(text);
        auto hidden = part(parsed->handle, CURLUPART_URL);
        if (!hidden) return hide_span(text);
        auto url = Url::parse(*hidden);
        return url ? url->normalized() : hide_span(text);
    }
    // Without a scheme, as proxy variables are often written: read as an http URL, and the
    // password hidden in the text as written.
    auto parsed = parse_handle("http://" + owned);
    if (parsed && (!parsed->password || parsed->password->empty())) return owned;
    return hide_span(text);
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
