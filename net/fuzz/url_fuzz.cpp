// Fuzzes the URL parser: a URL's normalized text parses to itself (the same text, scheme and
// host); a reference resolved against a base (the input's lines) gives a URL in its parsed form;
// hiding the password and masking take any text.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "net/url.hpp"

namespace {

[[noreturn]] void broken(std::string_view what, std::string_view text) {
    std::fprintf(stderr, "%.*s; the text: %.*s\n", static_cast<int>(what.size()), what.data(),
                 static_cast<int>(text.size()), text.data());
    std::abort();
}

void check_url(std::string_view text) {
    (void)net::url::hide_password(text);
    (void)net::url::masked(text);
    auto url = net::url::Url::parse(text);
    if (!url) {
        if (url.error().empty()) broken("a failure without reason", text);
        return;
    }
    auto again = net::url::Url::parse(url->normalized());
    if (!again) broken("a normalized URL that does not parse: " + again.error(), url->normalized());
    if (again->normalized() != url->normalized() || again->scheme() != url->scheme() ||
        again->host() != url->host())
        broken("a normalized URL that changes when parsed again, to " + again->normalized(),
               url->normalized());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto line = text.find('\n');
    if (line == std::string_view::npos) {
        check_url(text);
        return 0;
    }
    std::string_view base = text.substr(0, line);
    std::string_view reference = text.substr(line + 1);
    check_url(base);
    check_url(reference);
    auto resolved = net::url::resolve(base, reference);
    if (!resolved) return 0;
    auto url = net::url::Url::parse(*resolved);
    if (!url) broken("a resolved URL that does not parse: " + url.error(), *resolved);
    if (url->normalized() != *resolved)
        broken("a resolved URL that is not in its parsed form: " + url->normalized(), *resolved);
    return 0;
}
