#pragma once

// Loopback servers for the tests: cpp-httplib for well-formed answers, a raw socket server for
// byte-exact and broken ones. Both listen on 127.0.0.1 only and never wait without a bound.

#include <gtest/gtest.h>
#include <httplib.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>

#include <fmt/format.h>

#include "platform/env.hpp"
#include "platform/tcp.hpp"

namespace loopback {

using namespace std::chrono_literals;

// Requests to 127.0.0.1 never go through a proxy set in the environment.
inline void bypass_proxies() {
    platform::env::set("no_proxy", "127.0.0.1");
}

class HttpServer {
  public:
    HttpServer() {
        bypass_proxies();
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        // A stop that comes before the listening loop has started is lost, and the join in the
        // destructor would then wait forever.
        auto deadline = std::chrono::steady_clock::now() + 5s;
        while (!server_.is_running() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(1ms);
    }
    ~HttpServer() {
        server_.stop();
        thread_.join();
    }

    httplib::Server& operator*() { return server_; }
    httplib::Server* operator->() { return &server_; }
    std::string url(std::string_view path) const {
        return fmt::format("http://127.0.0.1:{}{}", port_, path);
    }

  private:
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
};

// A scripted answer of a fake service.
struct Answer {
    int status = 200;
    std::string body;
    std::string content_type = "application/json";
    httplib::Headers headers;
};

inline void reply(httplib::Response& response, const Answer& answer) {
    response.status = answer.status;
    for (const auto& [name, value] : answer.headers)
        response.set_header(name, value);
    response.set_content(answer.body, answer.content_type);
}

// The whole file `name` of the folder, such as a recorded answer of a service.
inline std::string fixture(std::string_view folder, std::string_view name) {
    std::ifstream in(std::string(folder) + "/" + std::string(name), std::ios::binary);
    EXPECT_TRUE(in) << "missing fixture " << name;
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Reads up to the end of the request head; empty when none came in time.
inline std::string read_head(platform::tcp::Connection& connection) {
    std::string head;
    std::array<char, 4096> buffer{};
    auto deadline = std::chrono::steady_clock::now() + 5s;
    while (head.find("\r\n\r\n") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline) {
        auto n = connection.read(buffer, 100ms);
        if (!n) {
            if (n.error() == std::errc::timed_out) continue;
            break;
        }
        if (*n == 0) break;
        head.append(buffer.data(), *n);
    }
    return head;
}

// Whether the peer closes the connection within `timeout` (anything it sends is skipped).
inline bool closed_within(platform::tcp::Connection& connection,
                          std::chrono::milliseconds timeout) {
    std::array<char, 4096> buffer{};
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        auto n = connection.read(buffer, 10ms);
        if (n && *n == 0) return true;
        if (!n && n.error() != std::errc::timed_out) return true;
    }
    return false;
}

// Serves one connection with a script on its own thread, after reading the request head.
class RawServer {
  public:
    using Script = std::function<void(platform::tcp::Connection&)>;

    explicit RawServer(Script script) {
        bypass_proxies();
        auto listener = platform::tcp::Listener::loopback();
        if (!listener) throw std::system_error(listener.error());
        listener_.emplace(std::move(*listener));
        thread_ = std::thread([this, script = std::move(script)] {
            try {
                auto connection = listener_->accept(5s);
                if (!connection) return;
                std::string head = read_head(*connection);
                {
                    std::lock_guard lock(mutex_);
                    head_ = head;
                }
                script(*connection);
            } catch (const std::exception& e) {
                ADD_FAILURE() << "the raw server failed: " << e.what();
            }
        });
    }
    ~RawServer() { thread_.join(); }

    std::string url(std::string_view path = "/") const {
        return fmt::format("http://127.0.0.1:{}{}", listener_->port(), path);
    }
    std::uint16_t port() const { return listener_->port(); }
    std::string head() const {
        std::lock_guard lock(mutex_);
        return head_;
    }

  private:
    std::optional<platform::tcp::Listener> listener_;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::string head_;
};

// Writes the text, one call per byte, pausing between them so that each is read on its own.
inline void trickle(platform::tcp::Connection& connection, std::string_view text) {
    for (char c : text) {
        if (!connection.write(std::string_view(&c, 1))) return;
        std::this_thread::sleep_for(2ms);
    }
}

}  // namespace loopback
