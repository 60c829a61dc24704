#pragma once

#include <expected>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/duration.hpp"
#include "extensions/mcp/error.hpp"
#include "extensions/mcp/protocol/message.hpp"
#include "extensions/mcp/status.hpp"

namespace mcp::transport {

// Asked while a call waits; true once whoever started the call gave up on it.
using Interrupted = std::function<bool()>;

// One outgoing request or notification.
struct Call {
    std::vector<std::pair<std::string, std::string>> headers;  // HTTP only
    core::Duration timeout;  // the deadline is the start of the call plus this
    nlohmann::json params;   // null: the message carries no parameters
    std::string method;
    // Watched while a request waits, every few tens of milliseconds; once it answers true the
    // wait ends, the server is told that the request is cancelled, and its late answer is
    // dropped. Empty: never.
    Interrupted interrupted;

    // "`{method}` timed out after {} ms".
    error::Error timeout_error() const;
    // "`{method}` was interrupted".
    error::Error interrupted_error() const;
    bool is_interrupted() const { return interrupted && interrupted(); }
};

// The connection to one server; destroying it closes the connection.
class Transport {
  public:
    virtual ~Transport() = default;

    virtual status::TransportKind kind() const = 0;
    virtual std::expected<protocol::Reply, error::Error> request(Call call) = 0;
    virtual std::expected<void, error::Error> notify(Call call) = 0;
    // Whether requests that the server starts are answered.
    virtual void answer_requests(bool answering) = 0;
    // The connection is known to be gone.
    virtual bool is_closed() const = 0;
};

}  // namespace mcp::transport
