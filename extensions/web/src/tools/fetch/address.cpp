#include "extensions/web/src/tools/fetch/address.hpp"

#include <curl/curl.h>

#include "platform/libcurl.hpp"

namespace web::tools::fetch {

namespace {

using platform::libcurl::api;

struct Cleanup {
    void operator()(CURLU* handle) const { api().url_cleanup(handle); }
};
using Handle = std::unique_ptr<CURLU, Cleanup>;

constexpr unsigned flags = CURLU_NON_SUPPORT_SCHEME | CURLU_ALLOW_SPACE | CURLU_URLENCODE;

std::optional<std::string> part(const Handle& handle, CURLUPart which, unsigned extra = 0) {
    char* raw = nullptr;
    CURLUcode code = api().url_get(handle.get(), which, &raw, extra);
    if (code != CURLUE_OK || raw == nullptr) return std::nullopt;
    std::string out(raw);
    api().free(raw);
    return out;
}

std::string lowered(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

std::string reason(CURLUcode code) {
    std::string text = api().url_strerror(code);
    if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z')
        text[0] = static_cast<char>(text[0] - 'A' + 'a');
    return text;
}

}  // namespace

std::optional<std::string> lexical_scheme(std::string_view text) {
    auto colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    for (std::size_t i = 0; i < colon; ++i) {
        char c = text[i];
        bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        bool other = (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
        if (!letter && !(i > 0 && other)) return std::nullopt;
    }
    return lowered(std::string(text.substr(0, colon)));
}

std::expected<Address, std::string> Address::from(const std::string& text, const char* base) {
    Handle handle(api().url());
    if (base) {
        if (CURLUcode code = api().url_set(handle.get(), CURLUPART_URL, base, flags);
            code != CURLUE_OK)
            return std::unexpected(reason(code));
    }
    if (CURLUcode code = api().url_set(handle.get(), CURLUPART_URL, text.c_str(), flags);
        code != CURLUE_OK)
        return std::unexpected(reason(code));
    Address out;
    out.host_ = lowered(part(handle, CURLUPART_HOST).value_or(""));
    // libcurl keeps the host as typed; URLs are written with it lowered.
    if (!out.host_.empty()) api().url_set(handle.get(), CURLUPART_HOST, out.host_.c_str(), 0);
    out.text_ = part(handle, CURLUPART_URL).value_or(text);
    out.scheme_ = lowered(part(handle, CURLUPART_SCHEME).value_or(""));
    out.port_ = part(handle, CURLUPART_PORT, CURLU_NO_DEFAULT_PORT);
    out.effective_port_ = part(handle, CURLUPART_PORT, CURLU_DEFAULT_PORT).value_or("");
    out.path_ = part(handle, CURLUPART_PATH).value_or("/");
    out.query_ = part(handle, CURLUPART_QUERY);
    out.fragment_ = part(handle, CURLUPART_FRAGMENT);
    api().url_set(handle.get(), CURLUPART_USER, nullptr, 0);
    api().url_set(handle.get(), CURLUPART_PASSWORD, nullptr, 0);
    out.public_text_ = part(handle, CURLUPART_URL).value_or(out.text_);
    return out;
}

std::expected<Address, std::string> Address::parse(std::string_view text) {
    return from(std::string(text), nullptr);
}

std::expected<Address, std::string> Address::join(std::string_view location) const {
    return from(std::string(location), text_.c_str());
}

std::string Address::origin() const {
    return scheme_ + "://" + host_ + ":" + effective_port_;
}

}  // namespace web::tools::fetch
