#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/url.hpp"

namespace {

using net::url::Url;

TEST(Url, NormalizesAsParsingWritesIt) {
    struct Case {
        std::string text;
        std::string normalized;
        std::string scheme;
        std::string host;
    };
    const std::vector<Case> cases = {
        {"https://Example.COM:443/MCP", "https://example.com/MCP", "https", "example.com"},
        {"http://h", "http://h/", "http", "h"},
        {"HTTP://H:80", "http://h/", "http", "h"},
        {"http://h:443/", "http://h:443/", "http", "h"},
        {"https://h:8443/a/../b?Q=1#F", "https://h:8443/b?Q=1#F", "https", "h"},
        {"https://a/#", "https://a/#", "https", "a"},
        {"https://a/?", "https://a/?", "https", "a"},
        {"https://a/?#", "https://a/?#", "https", "a"},
        {"https://u:p@H/x", "https://u:p@h/x", "https", "h"},
        {"https://[0:0::1]:9/", "https://[::1]:9/", "https", "[::1]"},
        {"http://127.1/mcp", "http://127.0.0.1/mcp", "http", "127.0.0.1"},
        {"https://B\u00fccher.de/", "https://b\u00fccher.de/", "https", "b\u00fccher.de"},
        {"ftp://Files.test/x", "ftp://files.test/x", "ftp", "files.test"},
        {"https://h/%7e%41", "https://h/%7e%41", "https", "h"},
    };
    for (const auto& c : cases) {
        auto url = Url::parse(c.text);
        ASSERT_TRUE(url) << c.text << ": " << url.error();
        EXPECT_EQ(url->normalized(), c.normalized) << c.text;
        EXPECT_EQ(url->scheme(), c.scheme) << c.text;
        EXPECT_EQ(url->host(), c.host) << c.text;
    }
    EXPECT_EQ(Url::parse("https://EXAMPLE.com:443")->normalized(),
              Url::parse("https://example.COM/")->normalized());
}

// Parsing the normalized text again gives it back: a host's escapes are decoded once, before
// the host is read as a name or a number, and a host that still holds an escape is refused.
TEST(Url, NormalizedTextParsesToItself) {
    struct Case {
        std::string text;
        std::string normalized;  // empty: refused
    };
    const std::vector<Case> cases = {
        {"file:\xef//h/p", "file:///\xef//h/p"},
        {"file:/p", "file:///p"},
        {"file:./c:/x", ""},
        {"file:./p://[:21]:8080/pa:./https://hes?x", ""},
        {"H://%31/", "h://0.0.0.1/"},
        {"http://%30X1/", "http://0.0.0.1/"},
        {"http://%31%32%37.1:8/x", "http://127.0.0.1:8/x"},
        {"http://ex%41mple.com/", "http://example.com/"},
        {"http://a%C3%BC/", "http://a\u00fc/"},
        {"http://%2541/", ""},
        {"HTTPS:/a%25600/p/a%00b", ""},
        {"http://a%7Fb/", ""},
        {"http://a%7Cb/", ""},
        {"H://%31/User:hH:/-T-T/mple/%22%82%AC", "h://0.0.0.1/User:hH:/-T-T/mple/%22%82%AC"},
        {"+255O:/\xe6"
         "0127120=-caf-dma.exa88pw1025@prother%2542host\xb2\xb2",
         ""},
    };
    for (const auto& c : cases) {
        auto url = Url::parse(c.text);
        if (c.normalized.empty()) {
            EXPECT_FALSE(url) << c.text << " gives " << url->normalized();
            continue;
        }
        ASSERT_TRUE(url) << c.text << ": " << url.error();
        EXPECT_EQ(url->normalized(), c.normalized) << c.text;
        auto again = Url::parse(url->normalized());
        ASSERT_TRUE(again) << url->normalized() << ": " << again.error();
        EXPECT_EQ(again->normalized(), url->normalized()) << c.text;
        EXPECT_EQ(again->host(), url->host()) << c.text;
    }
    EXPECT_EQ(Url::parse("http://%2541/").error(), "bad hostname");
    EXPECT_FALSE(net::url::resolve("HTTPS:/a%25600/p/a%00b", "?x"));
    EXPECT_EQ(net::url::resolve("h://%31/a", "b").value(), "h://0.0.0.1/b");
}

TEST(Url, GivesTheParsersReasonForTextThatIsNoURL) {
    struct Case {
        std::string text;
        std::string reason;
    };
    const std::vector<Case> cases = {
        {"not a url", "bad scheme"},
        {"/relative", "bad scheme"},
        {"", "bad scheme"},
        {"https://", "no host part in the URL"},
        {"https://h:99999/", "port number was not a decimal number between 0 and 65535"},
    };
    for (const auto& c : cases) {
        auto url = Url::parse(c.text);
        ASSERT_FALSE(url) << c.text;
        EXPECT_EQ(url.error(), c.reason) << c.text;
    }
}

TEST(Url, MaskedTextHidesUserInformationAndTheQuery) {
    struct Case {
        std::string text;
        std::string masked;
    };
    const std::vector<Case> cases = {
        {"https://u:p@h/x?key=s", "https://\u2026@h/x?\u2026"},
        {"https://h/mcp", "https://h/mcp"},
        {"https://h/mcp?token=s#frag", "https://h/mcp?\u2026"},
        {"https://h/mcp#frag", "https://h/mcp#frag"},
        {"https://@h/", "https://\u2026@h/"},
        {"https://a@b@h", "https://\u2026@h"},
        {"https://u:p#x@h/", "https://\u2026@h/"},
        {"https://h/a@b", "https://h/a@b"},
        {"u:p@h/x", "\u2026@h/x"},
        {"https ://u:s@h?q=x y", "https ://\u2026@h?\u2026"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(net::url::masked(c.text), c.masked) << c.text;
}

TEST(Url, HidesAPasswordWithOrWithoutAScheme) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"https://u:pw@127.0.0.1:9/d", "https://u:***@127.0.0.1:9/d"},
        {"http://u:pw@Proxy:3128", "http://u:***@proxy:3128/"},
        {"https://u@h/d", "https://u@h/d"},
        {"https://h/d", "https://h/d"},
        {"user:secret@proxy:3128", "user:***@proxy:3128"},
        {"user:s:e@c@proxy:3128", "user:***@proxy:3128"},
        {"proxy:3128", "proxy:3128"},
        {"http://u:p w@h/x", "http://u:***@h/x"},
        {"u:p w@h/a@b", "u:***@h/a@b"},
        {"", ""},
    };
    for (const auto& [text, hidden] : cases)
        EXPECT_EQ(net::url::hide_password(text), hidden) << text;
}

TEST(Url, ResolvesARedirectAgainstItsBase) {
    EXPECT_EQ(net::url::resolve("https://h/a/b", "/c").value(), "https://h/c");
    EXPECT_EQ(net::url::resolve("https://h/a/b", "c?x").value(), "https://h/a/c?x");
    EXPECT_EQ(net::url::resolve("https://h/a", "http://Other:81/z").value(), "http://other:81/z");
    EXPECT_FALSE(net::url::resolve("nothing", "/c"));
}

}  // namespace
