#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "extensions/mcp/transport/transport.hpp"
#include "net/http_client.hpp"

// MCP over Streamable HTTP: each message is one POST to the server's URL, answered by a JSON
// body or an event stream. No standing GET stream, no resumption, no retries, no redirects.
namespace mcp::transport::http {

class Http final : public Transport {
  public:
    // Checks the URL and the configured headers; nothing is sent.
    static std::expected<std::unique_ptr<Http>, error::Error> create(
        std::string_view url, const std::map<std::string, std::string>& headers);
    // Ends the server's session with a DELETE when it gave one.
    ~Http() override;

    status::TransportKind kind() const override { return status::TransportKind::Http; }
    std::expected<protocol::Reply, error::Error> request(Call call) override;
    std::expected<void, error::Error> notify(Call call) override;
    void answer_requests(bool answering) override { answering_ = answering; }
    bool is_closed() const override { return closed_; }

  private:
    Http(std::string url, net::http::Headers headers, net::http::Client client)
        : url_(std::move(url)), headers_(std::move(headers)), client_(std::move(client)) {}

    // POSTs the message; keeps the session id the answer names, and turns a 404 to a request
    // that carried one into `SessionExpired`.
    std::expected<net::http::Response, error::Error> post(const nlohmann::json& message,
                                                          const Call& call, core::Duration limit);
    using Deadline = std::chrono::steady_clock::time_point;

    // The reply to request `id` in a 2xx answer.
    std::expected<protocol::Reply, error::Error> answer(net::http::Response response,
                                                        std::uint64_t id, const Call& call,
                                                        Deadline deadline);
    // Answers the server's requests in the stream within the time that the call has left.
    std::expected<protocol::Reply, error::Error> stream_answer(net::http::Response response,
                                                               std::uint64_t id, const Call& call,
                                                               Deadline deadline);
    // Tells the server to stop working on request `id`, when answering is on.
    void cancel(std::uint64_t id, const Call& call, std::string_view reason, core::Duration limit);

    std::string url_;
    net::http::Headers headers_;
    net::http::Client client_;
    std::mutex session_mutex_;
    std::optional<std::string> session_id_;
    std::atomic<std::uint64_t> next_id_{1};
    std::atomic<bool> closed_{false};
    std::atomic<bool> answering_{false};
};

// The reply when `message` answers request `id`: an id that stands for the number, or a null id
// on an error (a server that could not read the request cannot name it).
std::optional<protocol::Reply> response_to(nlohmann::json message, std::uint64_t id);

// Whether the failure is a time-out: of the call, of the HTTP client, or of a stream read.
bool is_timeout(const error::Error& error);

}  // namespace mcp::transport::http
