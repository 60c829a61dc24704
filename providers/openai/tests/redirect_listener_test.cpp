#include "providers/openai/redirect_listener.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "platform/tcp.hpp"
#include "providers/common/form.hpp"
#include "providers/openai/oauth.hpp"
#include "providers/openai/tests/support.hpp"

namespace {

using openai::oauth::LoopbackRedirect;

std::optional<LoopbackRedirect> redirect_of(std::string query) {
    return openai::oauth::loopback_redirect("https://auth.example/oauth/authorize?" + query);
}

// A port that nothing listens on now.
std::uint16_t free_port() {
    auto listener = platform::tcp::Listener::loopback();
    if (!listener) throw std::system_error(listener.error());
    return listener->port();
}

httplib::Result get(std::uint16_t port, const std::string& target) {
    httplib::Client client("127.0.0.1", port);
    client.set_connection_timeout(5);
    client.set_read_timeout(5);
    return client.Get(target);
}

TEST(OpenAiLoopbackRedirect, QualifiesOnlyPlainHttpOnLoopback) {
    auto found = redirect_of("a=1&redirect_uri=http%3A%2F%2Flocalhost%3A1455%2Fauth%2Fcallback");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->port, 1455);
    EXPECT_EQ(found->path, "/auth/callback");

    auto bare = redirect_of("callback_url=http%3A%2F%2F127.0.0.1%2Fcallback");
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->port, 80) << "the scheme's port";

    auto first = redirect_of(
        "callback_url=http%3A%2F%2F127.0.0.1%3A1456%2Fcallback&redirect_uri="
        "http%3A%2F%2Flocalhost%3A1455%2Fauth%2Fcallback");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->port, 1456) << "the first of the two names decides";

    for (const char* query : {"redirect_uri=https%3A%2F%2Flocalhost%3A1455%2Fcb",
                              "redirect_uri=http%3A%2F%2Fexample.com%3A1455%2Fcb",
                              "redirect_uri=http%3A%2F%2F%5B%3A%3A1%5D%3A1455%2Fcb",
                              "redirect_uri=not+a+url&callback_url=http%3A%2F%2Flocalhost%2Fcb",
                              "other=http%3A%2F%2Flocalhost%2Fcb"})
        EXPECT_FALSE(redirect_of(query)) << query;
    EXPECT_FALSE(openai::oauth::loopback_redirect("::"));
}

TEST(OpenAiRedirectListener, CatchesTheRedirectAndNothingElse) {
    std::uint16_t port = free_port();
    auto url = "http://127.0.0.1:" + std::to_string(port) + "/auth/callback";
    auto listener = openai::oauth::RedirectListener::bind({url, port, "/auth/callback"});
    ASSERT_TRUE(listener);

    auto favicon = get(port, "/favicon.ico");
    ASSERT_TRUE(favicon);
    EXPECT_EQ(favicon->status, 404);

    auto callback = get(port, "/auth/callback?code=c%2F1&state=s");
    ASSERT_TRUE(callback);
    EXPECT_EQ(callback->status, 200);
    EXPECT_EQ(callback->get_header_value("Content-Type"), "text/html; charset=utf-8");
    EXPECT_EQ(callback->body,
              "<!doctype html><title>korvel</title><p>You can close this page and return to the "
              "terminal.</p>");
    EXPECT_EQ(listener->wait(nullptr), url + "?code=c%2F1&state=s");
}

TEST(OpenAiRedirectListener, RefusesAPortInUse) {
    auto taken = platform::tcp::Listener::loopback();
    ASSERT_TRUE(taken);
    std::uint16_t port = taken->port();
    EXPECT_FALSE(openai::oauth::RedirectListener::bind(
        {"http://localhost:" + std::to_string(port) + "/cb", port, "/cb"}));
}

TEST(OpenAiRedirectListener, StopsWaitingWhenAsked) {
    std::uint16_t port = free_port();
    auto listener = openai::oauth::RedirectListener::bind(
        {"http://localhost:" + std::to_string(port) + "/cb", port, "/cb"});
    ASSERT_TRUE(listener);
    int asked = 0;
    EXPECT_EQ(listener->wait([&] { return ++asked == 2; }), std::nullopt);
    EXPECT_EQ(asked, 2);
}

TEST(OpenAiRedirectListener, CompletesABrowserLogin) {
    // The login's redirect is fixed to port 1455; a machine that uses it cannot run this.
    if (!openai::oauth::RedirectListener::bind(
            {"http://localhost:1455/auth/callback", 1455, "/auth/callback"}))
        GTEST_SKIP() << "port 1455 is in use";

    support::Service service;
    service.on(support::Service::Token, support::tokens_answer(support::access_token("b")));
    auto store = std::make_shared<support::Store>();
    auto provider = support::provider_for(service, store);
    std::thread browser;
    auto authorizer = openai::oauth::listening_authorizer(
        [&](const std::string& url) {
            auto pairs = openai::url::Url::parse(url)->query_pairs();
            std::string state;
            for (const auto& [name, value] : pairs)
                if (name == "state") state = value;
            browser = std::thread([state] { get(1455, "/auth/callback?code=abc&state=" + state); });
        },
        nullptr);
    auto login = provider.login("chatgpt", authorizer);
    ASSERT_TRUE(login);
    auto step = (*login)->next();
    if (browser.joinable()) browser.join();
    ASSERT_TRUE(step && *step) << (step ? step->error().message() : "ended");
    EXPECT_FALSE((*login)->next());
    EXPECT_EQ(store->oauth().access_token, support::access_token("b"));
    auto form = provider_common::form::parse(service.received(support::Service::Token).at(0).body);
    EXPECT_EQ(form.at(1), (std::pair<std::string, std::string>{"code", "abc"}));
}

}  // namespace
