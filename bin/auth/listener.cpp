#include "bin/auth/listener.hpp"

#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <exception>
#include <thread>
#include <utility>
#include <vector>

#include "platform/socket_owner.hpp"
#include "providers/openai/url.hpp"

namespace korvel::auth::authorize {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t request_line_limit = 8 * 1024;
constexpr std::size_t headers_limit = 64 * 1024;

std::string lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\r'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
        text.remove_suffix(1);
    return text;
}

// Reads lines of one connection against one deadline.
class LineReader {
  public:
    LineReader(platform::tcp::Connection& connection, Clock::time_point deadline)
        : connection_(connection), deadline_(deadline) {}

    // The next line without its end; none on a time-out, an error or a line longer than
    // `limit`. At the end of the stream, what is left (the empty line once nothing is).
    std::optional<std::string> line(std::size_t limit) {
        for (;;) {
            auto end = buffer_.find('\n');
            if (end != std::string::npos) {
                if (end > limit) return std::nullopt;
                std::string line = buffer_.substr(0, end);
                buffer_.erase(0, end + 1);
                if (!line.empty() && line.back() == '\r') line.pop_back();
                return line;
            }
            if (buffer_.size() > limit) return std::nullopt;
            if (ended_) return std::exchange(buffer_, std::string());
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now());
            if (left.count() <= 0) return std::nullopt;
            char chunk[4096];
            auto n = connection_.read(chunk, left);
            if (!n) return std::nullopt;
            if (*n == 0)
                ended_ = true;
            else
                buffer_.append(chunk, *n);
        }
    }

  private:
    platform::tcp::Connection& connection_;
    Clock::time_point deadline_;
    std::string buffer_;
    bool ended_ = false;
};

std::optional<std::string> returned_state(const openai::url::Url& url) {
    for (auto& [name, value] : url.query_pairs())
        if (name == "state") return std::move(value);
    return std::nullopt;
}

// Whether the request was answered with the redirect.
bool serve(platform::tcp::Connection& connection, const openai::url::Url& base,
           const Redirect& redirect, const std::string& authorization_url,
           const core::Sender<std::string>& sender) {
    LineReader reader(connection, Clock::now() + std::chrono::seconds(5));
    auto request = reader.line(request_line_limit);
    if (!request) return false;
    std::vector<std::string> words;
    std::size_t i = 0;
    while (i < request->size()) {
        while (i < request->size() && ((*request)[i] == ' ' || (*request)[i] == '\t'))
            ++i;
        std::size_t start = i;
        while (i < request->size() && (*request)[i] != ' ' && (*request)[i] != '\t')
            ++i;
        if (i > start) words.push_back(request->substr(start, i - start));
    }
    if (words.size() < 2 || words[0] != "GET") return false;

    std::optional<std::string> host;
    std::size_t header_bytes = 0;
    for (;;) {
        auto header = reader.line(headers_limit);
        if (!header) return false;
        header_bytes += header->size() + 2;
        if (header_bytes > headers_limit) return false;
        if (trim(*header).empty()) break;
        auto colon = header->find(':');
        if (colon != std::string::npos && lower(header->substr(0, colon)) == "host")
            host = lower(std::string(trim(std::string_view(*header).substr(colon + 1))));
    }

    auto resolved = base.join(words[1]);
    if (!resolved) return false;
    // Only this machine's names: a page on a rebound DNS name must not reach the listener.
    auto port = std::to_string(redirect.port);
    bool own_host =
        host && (*host == "127.0.0.1:" + port || *host == "localhost:" + port ||
                 (redirect.port == 80 && (*host == "127.0.0.1" || *host == "localhost")));
    // A URL from a server's metadata that would break the header is not sent on.
    if (own_host && resolved->path() == start_path && redirect.path != start_path &&
        authorization_url.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos) {
        (void)connection.write(
            fmt::format("HTTP/1.1 302 Found\r\nLocation: {}\r\nCache-Control: no-store\r\n"
                        "Content-Length: 0\r\nConnection: close\r\n\r\n",
                        authorization_url));
        return false;
    }
    if (own_host && resolved->path() == redirect.path) {
        if (redirect.state && returned_state(*resolved) != redirect.state) {
            // Someone else's answer, or a forged one: the login's own may still come.
            (void)connection.write(
                fmt::format("HTTP/1.1 400 Bad Request\r\nContent-Type: text/html; charset=utf-8\r\n"
                            "Content-Length: {}\r\nConnection: close\r\n\r\n{}",
                            foreign_page.size(), foreign_page));
            return false;
        }
        (void)connection.write(fmt::format(
            "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: "
            "{}\r\nConnection: close\r\n\r\n{}",
            page.size(), page));
        sender.send(resolved->text());  // fails, unheard, once the login has moved on
        return true;
    }
    (void)connection.write(
        "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    return false;
}

}  // namespace

std::optional<std::string> start_url(const Redirect& redirect) {
    if (redirect.path == start_path) return std::nullopt;
    return fmt::format("http://127.0.0.1:{}{}", redirect.port, start_path);
}

void receive(platform::tcp::Listener listener, Redirect redirect, std::string authorization_url,
             core::Sender<std::string> sender) {
    try {
        auto base = openai::url::Url::parse(redirect.url);
        if (!base) return;
        for (;;) {
            auto connection = listener.accept(std::chrono::hours(24));
            if (!connection) {
                // Out of descriptors, say: retrying at once would spin.
                if (connection.error() != std::errc::timed_out)
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
                continue;
            }
            // Another user's process gets nothing of the login, and holds up no other.
            if (auto own = platform::socket_owner::peer_is_own_user(connection->native());
                !own || !*own) {
                (void)connection->write(
                    "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
                connection->close();
                continue;
            }
            bool answered = serve(*connection, *base, redirect, authorization_url, sender);
            connection->close();
            if (answered) return;
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Warning: the login redirect listener failed: %s\n", e.what());
    }
}

}  // namespace korvel::auth::authorize
