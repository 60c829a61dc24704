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
