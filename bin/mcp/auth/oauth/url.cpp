/*
 * Decides whether a URL may be used for OAuth traffic and splits it into parts. Url::parse leaves
 * the grammar to net::url and cuts origin, path and query out of the normalised text. secure_url
 * then applies the policy to both that result and the raw input, because normalising can hide what
 * the caller wrote. Its answer is the parsed URL, a policy refusal or an "invalid" message.
 */
#include "bin/mcp/auth/oauth/url.hpp"

#include <fmt/format.h>

#include "core/text.hpp"
#include "net/url.hpp"

namespace korvel::mcp::auth::oauth {

namespace {

// The code point starting at `at` and its length; an invalid byte reads as itself.
std::pair<char32_t, std::size_t> decode(std::string_view text, std::size_t at) {
    auto byte = static_cast<unsigned char>(text[at]);
    std::size_t length = byte < 0x80 ? 1 : byte >> 5 == 0x6 ? 2 : byte >> 4 == 0xE ? 3 : 4;
    // 0x80 to 0xC1 cannot start a character, nor can bytes above 0xF4. A stray 0x85 therefore
    // reads as code 0x85 and counts as a control.
    if (byte >= 0x80 && (byte < 0xC2 || byte > 0xF4)) return {byte, 1};
    if (at + length > text.size()) return {byte, 1};
    // Keeps the payload bits of the lead byte. For C2 85 the mask is 0x1F, leaving 2, and the loop
    // makes 2 << 6 | 5 = 0x85.
    char32_t code = length == 1 ? byte : byte & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) {
        auto next = static_cast<unsigned char>(text[at + i]);
        if (next >> 6 != 0x2) return {byte, 1};
        code = code << 6 | (next & 0x3F);
    }
    return {code, length};
}

bool blank_or_control(char32_t c) {
    return c <= 0x1F || (c >= 0x7F && c <= 0x9F) || core::text::is_white_space(c);
}

bool has_blank_or_control(std::string_view text) {
    for (std::size_t at = 0; at < text.size();) {
        auto [code, length] = decode(text, at);
        if (blank_or_control(code)) return true;
        at += length;
    }
    return false;
}

// "@" in the authority of the raw text, even when the user information it ends is empty.
bool raw_userinfo(std::string_view text) {
    auto scheme_end = text.find("://");
    if (scheme_end == std::string_view::npos) return false;
    auto start = scheme_end + 3;
    // The authority stops at the first "/", "?" or "#", so an "@" in a path such as "/@me" is not
    // user information.
    auto end = std::min(text.find_first_of("/?#", start), text.size());
    return text.substr(start, end - start).find('@') != std::string_view::npos;
}

bool ipv4_loopback(std::string_view host) {
    auto dot = host.find('.');
    // Comparing the whole first label keeps out "1270.0.0.1"; the digit test below keeps out names
    // such as "127.example.com".
    if (dot == std::string_view::npos || host.substr(0, dot) != "127") return false;
    // The parser writes IPv4 addresses as four dotted numbers.
    int parts = 1;
    for (char c : host.substr(dot)) {
        if (c == '.')
            ++parts;
        else if (c < '0' || c > '9')
            return false;
    }
    return parts == 4;
}

}  // namespace

std::expected<Url, std::string> Url::parse(std::string_view text) {
    auto parsed = net::url::Url::parse(text);
    if (!parsed) return std::unexpected(parsed.error());
    Url url;
    url.text_ = parsed->normalized();
    url.scheme_ = parsed->scheme();
    url.host_ = parsed->host();
    // The normalised text is "scheme://[userinfo@]host[:port]/path[?query][#fragment]".
    std::string_view rest(url.text_);
    // `rest` is a view into text_, which must stay unchanged until the parts are copied out.
    rest.remove_prefix(url.scheme_.size() + 3);
    auto path_start = std::min(rest.find('/'), rest.size());
    std::string_view authority = rest.substr(0, path_start);
    if (auto at = authority.rfind('@'); at != std::string_view::npos) {
        url.userinfo_ = true;
        authority.remove_prefix(at + 1);
    }
    url.origin_ = url.scheme_ + "://" + std::string(authority);
    rest.remove_prefix(path_start);
    // The fragment goes first, since a "?" after "#" belongs to it: "/a#b?c" has no query.
    if (auto hash = rest.find('#'); hash != std::string_view::npos) {
        url.fragment_ = true;
        rest = rest.substr(0, hash);
    }
    if (auto question = rest.find('?'); question != std::string_view::npos) {
        url.query_ = std::string(rest.substr(question + 1));
        rest = rest.substr(0, question);
    }
    url.path_ = rest.empty() ? "/" : std::string(rest);
    return url;
}

core::Result<Url> secure_url(std::string_view text, std::string_view label) {
    auto refused = [&] {
        return core::fail(fmt::format(
            "{} must use HTTPS (or loopback HTTP), without userinfo or a fragment", label));
    };
    bool blanks = has_blank_or_control(text);
    auto url = Url::parse(text);
    if (!url) {
        // The parser refuses some white space itself; a text that is a URL apart from it is
        // refused by the policy, not as unreadable.
        std::string stripped;
        // Rebuilds the text without blanks and controls. "not a url" becomes "notaurl", which
        // still does not parse, so it is reported as invalid.
        for (std::size_t at = 0; at < text.size();) {
            auto [code, length] = decode(text, at);
            if (!blank_or_control(code)) stripped.append(text.substr(at, length));
            at += length;
        }
        if (blanks && Url::parse(stripped)) return refused();
        return core::fail(fmt::format("invalid {} URL", label));
    }
    if (url->has_userinfo() || raw_userinfo(text)) return refused();
    // The raw text is searched too, so a bare trailing "#" is refused whether or not the parser
    // keeps it.
    if (url->has_fragment() || text.find('#') != std::string_view::npos) return refused();
    // Reached when the parser accepted the text in spite of its blanks; the URL it made may differ
    // from what was written.
    if (blanks) return refused();
    if (url->scheme() == "https") return std::move(*url);
    if (url->scheme() == "http" && loopback(*url)) return std::move(*url);
    return refused();
}

bool loopback(const Url& url) {
    const std::string& host = url.host();
    // Compared exactly, which relies on the parser having lower-cased the host and kept the IPv6
    // brackets.
    return host == "localhost" || host == "[::1]" || ipv4_loopback(host);
}

}  // namespace korvel::mcp::auth::oauth
