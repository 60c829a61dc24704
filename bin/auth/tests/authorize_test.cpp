#include "bin/auth/authorize.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "bin/auth/listener.hpp"
#include "bin/run/tests/binary.hpp"
#include "platform/process.hpp"
#include "platform/socket_owner.hpp"
#include "platform/tcp.hpp"
#include "platform/terminal.hpp"

namespace {

using korvel::auth::authorize::redirect;

// One raw HTTP exchange with the listener; what it answered, empty when it closed silently.
std::string send_request(std::uint16_t port, const std::string& request) {
    auto connection = platform::tcp::Connection::connect_loopback(port);
    if (!connection) return "cannot connect";
    if (!request.empty()) (void)connection->write(request);
    std::string answer;
    char buffer[4096];
    for (;;) {
        auto n = connection->read(buffer, std::chrono::seconds(10));
        if (!n || *n == 0) return answer;
        answer.append(buffer, *n);
    }
}

std::string get(std::uint16_t port, const std::string& target, std::string host = "") {
    if (host.empty()) host = "127.0.0.1:" + std::to_string(port);
    return send_request(port, "GET " + target + " HTTP/1.1\r\nHost: " + host + "\r\n\r\n");
}

// A free port, given back at once.
std::uint16_t free_port() {
    auto listener = platform::tcp::Listener::loopback();
    return listener ? listener->port() : 0;
}

TEST(Redirect, OnlyPlainHttpOnLoopbackQualifies) {
    struct Case {
        const char* query;
        std::optional<std::pair<std::uint16_t, const char*>> found;
    };
    const Case cases[] = {
        {"redirect_uri=http%3A%2F%2Flocalhost%3A1455%2Fauth%2Fcallback",
         std::pair<std::uint16_t, const char*>{1455, "/auth/callback"}},
        {"redirect_uri=http://127.0.0.1/cb", std::pair<std::uint16_t, const char*>{80, "/cb"}},
        {"callback_url=http://127.0.0.1:9/first&redirect_uri=http://127.0.0.1:8/second",
         std::pair<std::uint16_t, const char*>{9, "/first"}},
        {"callback_url=https://127.0.0.1:9/x&redirect_uri=http://127.0.0.1:8/y", std::nullopt},
        {"redirect_uri=http://[::1]:8/cb", std::nullopt},
        {"redirect_uri=http://example.com:8/cb", std::nullopt},
        {"other=http://127.0.0.1:8/cb", std::nullopt},
    };
    for (const auto& c : cases) {
        auto found = redirect(std::string("https://auth.example/authorize?") + c.query);
        ASSERT_EQ(found.has_value(), c.found.has_value()) << c.query;
        if (!found) continue;
        EXPECT_EQ(found->port, c.found->first) << c.query;
        EXPECT_EQ(found->path, c.found->second) << c.query;
    }
    EXPECT_FALSE(redirect("not a url"));
}

TEST(Listener, AnswersOnlyTheRedirectPathOfItsOwnHost) {
    auto port = free_port();
    korvel::auth::authorize::Redirect target{
        "http://localhost:" + std::to_string(port) + "/auth/callback", port, "/auth/callback",
        std::nullopt};
    auto listener = korvel::auth::authorize::listen(target);
    ASSERT_TRUE(listener);
    // A second login finds the port taken.
    EXPECT_FALSE(korvel::auth::authorize::listen(target));

    auto [sender, receiver] = core::make_channel<std::string>(std::nullopt);
    std::thread thread(korvel::auth::authorize::receive, std::move(*listener), target,
                       "https://auth.example/authorize", std::move(sender));

    const std::string not_found =
        "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    EXPECT_EQ(get(port, "/favicon.ico"), not_found);
    EXPECT_EQ(get(port, "/auth/callback?code=x", "evil.example:" + std::to_string(port)),
              not_found);
    EXPECT_EQ(send_request(port, "POST /auth/callback HTTP/1.1\r\n\r\n"), "");
    EXPECT_EQ(send_request(port, "GET " + std::string(9000, 'a') + " HTTP/1.1\r\n\r\n"), "");
    // A connection that says nothing is dropped after its 5 s, and the next one is served.
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(send_request(port, ""), "");
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::seconds(4));
    EXPECT_TRUE(receiver.try_recv().error() == core::RecvError::Timeout);

    auto page = std::string(korvel::auth::authorize::page);
    EXPECT_EQ(get(port, "/auth/callback?code=abc&state=s", "localhost:" + std::to_string(port)),
              "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                  std::to_string(page.size()) + "\r\nConnection: close\r\n\r\n" + page);
    auto caught = receiver.recv_for(std::chrono::seconds(5));
    ASSERT_TRUE(caught);
    EXPECT_EQ(*caught,
              "http://localhost:" + std::to_string(port) + "/auth/callback?code=abc&state=s");
    thread.join();  // the answered request ends the listener
    EXPECT_EQ(get(port, "/auth/callback"), "cannot connect");
}

// What `curl` run as nobody got from the listener: its status line, none when it got no answer.
std::optional<std::string> status_as_nobody(std::uint16_t port, const std::string& target) {
    auto fetched = binary::spawn(
        {"setpriv",
         {"--reuid=65534", "--regid=65534", "--clear-groups", "curl", "--silent", "--include",
          "--max-time", "10", "http://localhost:" + std::to_string(port) + target}},
        std::nullopt);
    if (fetched.out.empty()) return std::nullopt;
    return fetched.out.substr(0, fetched.out.find("\r\n"));
}

TEST(Listener, TakesOnlyItsOwnUsersRedirectWithTheLoginsState) {
    auto port = free_port();
    auto url =
        "https://auth.example/authorize?redirect_uri=http://localhost:" + std::to_string(port) +
        "/cb&state=s1&state=s2";
    auto target = redirect(url);
    ASSERT_TRUE(target);
    EXPECT_EQ(target->state, std::optional<std::string>("s1"));
    auto listener = korvel::auth::authorize::listen(*target);
    ASSERT_TRUE(listener);
    auto [sender, receiver] = core::make_channel<std::string>(std::nullopt);
    std::thread thread(korvel::auth::authorize::receive, std::move(*listener), *target, url,
                       std::move(sender));

    if (platform::socket_owner::own_user() == 0) {
        // Knowing the state gives another user nothing.
        for (const char* target : {"/cb?code=stolen&state=s1", "/korvel/login"}) {
            auto status = status_as_nobody(port, target);
            EXPECT_TRUE(!status || *status == "HTTP/1.1 403 Forbidden") << *status;
        }
    }
    // The browser is opened at the listener, which sends it on to the authorization URL.
    auto start = korvel::auth::authorize::start_url(*target);
    EXPECT_EQ(start, "http://127.0.0.1:" + std::to_string(port) + "/korvel/login");
    EXPECT_EQ(get(port, "/korvel/login?x=1"),
              "HTTP/1.1 302 Found\r\nLocation: " + url +
                  "\r\nCache-Control: no-store\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    auto on_start = *target;
    on_start.path = "/korvel/login";
    EXPECT_EQ(korvel::auth::authorize::start_url(on_start), std::nullopt);
    const std::string foreign =
        "HTTP/1.1 400 Bad Request\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
        std::to_string(korvel::auth::authorize::foreign_page.size()) +
        "\r\nConnection: close\r\n\r\n" + std::string(korvel::auth::authorize::foreign_page);
    for (const char* wrong : {"/cb?code=c&state=s2", "/cb?code=c", "/cb?code=c&state=", "/cb"})
        EXPECT_EQ(get(port, wrong), foreign) << wrong;
    EXPECT_TRUE(receiver.try_recv().error() == core::RecvError::Timeout);

    EXPECT_TRUE(get(port, "/cb?state=s1&code=right").starts_with("HTTP/1.1 200 OK\r\n"));
    auto caught = receiver.recv_for(std::chrono::seconds(5));
    ASSERT_TRUE(caught);
    EXPECT_EQ(*caught, "http://localhost:" + std::to_string(port) + "/cb?state=s1&code=right");
    thread.join();
}

TEST(Authorize, WithoutAConsoleTheListenerAnswers) {
    if (platform::terminal::is_terminal(platform::terminal::Stream::Input) ||
        platform::terminal::is_terminal(platform::terminal::Stream::Error))
        GTEST_SKIP() << "needs standard input or error without a terminal";
    auto port = free_port();
    std::string url =
        "https://auth.example/authorize?redirect_uri=http://127.0.0.1:" + std::to_string(port) +
        "/cb&state=s";
    std::thread browser([port] {
        for (int i = 0; i < 100; ++i) {
            if (get(port, "/cb?code=1&state=s").starts_with("HTTP/1.1 200")) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
    bool cancelled = false;
    auto answer = korvel::auth::authorize::authorize(url, cancelled);
    browser.join();
    EXPECT_EQ(answer, "http://127.0.0.1:" + std::to_string(port) + "/cb?code=1&state=s");
    EXPECT_FALSE(cancelled);
}

}  // namespace
