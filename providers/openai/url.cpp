/*
 * Wraps libcurl's URL parser, reached through a table of functions, in a value type. parse and
 * join load a fresh Handle and pass it to read, which copies the parts into a Url, so no libcurl
 * memory outlives the call. with_query edits the text and parses it again, which keeps the stored
 * parts in step with it.
 */
#include "providers/openai/url.hpp"

#include <cstdlib>

#include "platform/libcurl.hpp"

using platform::libcurl::api;

namespace openai::url {

struct Handle {
    std::unique_ptr<CURLU, decltype(api().url_cleanup)> url{api().url(), api().url_cleanup};
};

namespace {

// Owns a string allocated by libcurl, which must go back to libcurl's own free. part copies the
// text before this destructor runs.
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

}  // namespace

std::expected<Url, std::string> Url::read(const Handle& handle) {
    Url url;
    auto text = part(handle, CURLUPART_URL);
    auto scheme = part(handle, CURLUPART_SCHEME);
    auto host = part(handle, CURLUPART_HOST);
    if (!text || !scheme || !host) return std::unexpected("the URL has no host");
    url.text_ = std::move(*text);
    url.scheme_ = std::move(*scheme);
    url.host_ = std::move(*host);
    // Path has a default, but a missing query stays empty: with_query must tell no query from an
    // empty one.
    url.path_ = part(handle, CURLUPART_PATH).value_or("/");
    url.query_ = part(handle, CURLUPART_QUERY);
    // CURLU_DEFAULT_PORT supplies the scheme's port when none is written, such as 443 for https. A
    // scheme without a known default leaves port_ empty.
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
    // Setting a URL on a handle that already holds one resolves it against that one: base path
    // `/a/b` with `/c?x=1` gives path `/c` and query `x=1`.
    CURLUcode code =
        api().url_set(handle.url.get(), CURLUPART_URL, reference.c_str(), CURLU_NON_SUPPORT_SCHEME);
    if (code != CURLUE_OK) return std::unexpected(std::string(api().url_strerror(code)));
    return read(handle);
}

Url Url::with_query(const Pairs& pairs) const {
    // Built as text: libcurl would lower the case of percent escapes in a query it is given.
    std::string text = text_;
    std::string fragment;
    // The fragment is set aside so that the pairs land before it: `/p?a=1#top` with b=2 becomes
    // `/p?a=1&b=2#top`.
    if (auto hash = text.find('#'); hash != std::string::npos) {
        fragment = text.substr(hash);
        text.resize(hash);
    }
    if (!pairs.empty()) {
        if (!query_)
            text += '?';
        else if (!query_->empty())
            text += '&';
        text += provider_common::form::encode_pairs(pairs);
    }
    auto url = parse(text + fragment);
    if (!url) std::abort();  // form encoding leaves nothing to refuse
    return std::move(*url);
}

Pairs Url::query_pairs() const {
    return query_ ? provider_common::form::parse(*query_) : Pairs{};
}

}  // namespace openai::url
