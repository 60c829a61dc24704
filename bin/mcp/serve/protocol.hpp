#pragma once

#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

// JSON-RPC 2.0 of an MCP server, one request at a time: `initialize`, `ping`, `tools/list` and
// `tools/call` over a toolbox.
namespace korvel::mcp::serve::protocol {

class Toolbox {
  public:
    virtual ~Toolbox() = default;
    // The `instructions` of the `initialize` result.
    virtual std::optional<std::string> instructions() const = 0;
    // The tool definitions, in order.
    virtual std::vector<nlohmann::json> list() const = 0;
    // The tool result; none when no tool has the name. A stop asked for ends the call as an
    // interrupt ends a tool: its processes end with it.
    virtual std::optional<nlohmann::json> call(std::string_view name,
                                               const nlohmann::json& arguments,
                                               std::stop_token stop) = 0;
};

// The error response to the request `id`.
nlohmann::json failure(const nlohmann::json& id, int code, std::string_view message);

// What a line asks of a running server besides a response.
struct Notice {
    // The `requestId` of a `notifications/cancelled`.
    std::optional<nlohmann::json> cancelled;
    // The `id` of a request.
    std::optional<nlohmann::json> request;
};
Notice notice(std::string_view line);

class Server {
  public:
    explicit Server(std::unique_ptr<Toolbox> toolbox) : toolbox_(std::move(toolbox)) {}

    // The response to one input line; none for blank lines, notifications and responses.
    std::optional<nlohmann::json> handle_line(std::string_view line, std::stop_token stop = {});
    // The same response as text: an id that is not an integer of 64 bits (a number a double
    // would change, as 18446744073709551616) comes back in its own text.
    std::optional<std::string> answer_line(std::string_view line, std::stop_token stop = {});

  private:
    nlohmann::json dispatch(const nlohmann::json& id, std::string_view method,
                            const nlohmann::json& params, std::stop_token stop);

    std::unique_ptr<Toolbox> toolbox_;
};

}  // namespace korvel::mcp::serve::protocol
