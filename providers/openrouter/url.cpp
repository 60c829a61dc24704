/*
 * Appends pairs to a URL's query and reads a query back, with libcurl checking and splitting the
 * URL. Both operations parse the text into an owned handle, then fetch parts from it, and a
 * libcurl failure comes back as its message.
 */
#include "providers/openrouter/url.hpp"

#include <memory>
#include <optional>

#include "platform/libcurl.hpp"

using platform::libcurl::api;

namespace openrouter::url {

namespace {

struct UrlDeleter {
    void operator()(CURLU* handle) const { api().url_cleanup(handle); }
};
using Handle = std::unique_ptr<CURLU, UrlDeleter>;

// Strings handed out by libcurl must go back to its own free function, not to delete.
struct PartDeleter {
    void operator()(char* part) const { api().free(part); }
};

core::Result<Handle> parse(const std::string& text) {
    Handle handle(api().url());
    if (!handle) return core::fail("out of memory");
    // Flags of 0 leave scheme guessing off, so "example.com/cb" is an error.
    if (CURLUcode code = api().url_set(handle.get(), CURLUPART_URL, text.c_str(), 0);
        code != CURLUE_OK)
        return core::fail(api().url_strerror(code));
    return handle;
}

// The part as written, or none when the URL lacks it.
core::Result<std::optional<std::string>> part(const Handle& handle, CURLUPart which) {
    char* raw = nullptr;
    CURLUcode code = api().url_get(handle.get(), which, &raw, 0);
    // Owned before the code is checked, so that each return below releases it; a null pointer is
    // simply skipped.
    std::unique_ptr<char, PartDeleter> owned(raw);
    if (code == CURLUE_NO_QUERY || code == CURLUE_NO_FRAGMENT) return std::nullopt;
    if (code != CURLUE_OK) return core::fail(api().url_strerror(code));
    return std::string(raw);
}

}  // namespace

core::Result<std::string> with_query(const std::string& url, const Pairs& pairs) {
    auto handle = TRY(parse(url));
    // Appended as text: libcurl would rewrite the escapes of a query it is given in lower case.
    std::string text = TRY(part(handle, CURLUPART_URL)).value_or("");
    auto fragment = TRY(part(handle, CURLUPART_FRAGMENT));
    // The fragment must stay behind the query, so it is cut off with its '#' and put back at the
    // end: "#top" takes 3 + 1 characters.
    if (fragment) text.resize(text.size() - fragment->size() - 1);
    auto existing = TRY(part(handle, CURLUPART_QUERY));
    char separator = !existing ? '?' : existing->empty() ? '\0' : '&';
    for (const auto& [name, value] : pairs) {
        if (separator != '\0') text += separator;
        separator = '&';
        text += provider_common::form::encode(name) + "=" + provider_common::form::encode(value);
    }
    if (fragment) text += "#" + *fragment;
    return text;
}

core::Result<std::string> query(const std::string& url) {
    auto handle = TRY(parse(url));
    return TRY(part(handle, CURLUPART_QUERY)).value_or("");
}

}  // namespace openrouter::url
