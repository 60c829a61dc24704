#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.hpp"
#include "core/tool.hpp"
#include "extensions/mcp/client.hpp"
#include "extensions/mcp/protocol/headers.hpp"

// The tools that MCP servers list, offered to the model.
namespace mcp::tools::server {

// A listed tool ready to be offered.
struct Definition {
    std::string name;  // as the server listed it
    std::string description;
    std::vector<protocol::headers::ParamHeader> headers;  // empty unless headers are mirrored
    nlohmann::json schema;                                // an object schema

    // One element of a `tools/list` result; the error is the warning to show.
    static core::Result<Definition> parse(const nlohmann::json& listed, bool mirror_headers);
};

// The exposed names in use, and for each cut name the first suffix number not yet tried, so
// that a name claimed many times is not checked against every suffix again.
struct TakenNames {
    std::set<std::string> names;
    std::map<std::string, std::uint64_t> next_suffix;
};

// "{server}_{tool}" with every character outside [A-Za-z0-9-] as "_", cut to 64 characters and
// made unique against `taken` with "_2", "_3", ...; the chosen name joins `taken`.
std::string exposed_name(std::string_view server, std::string_view tool, TakenNames& taken);

class McpTool final : public core::extension::tool::Tool {
  public:
    McpTool(std::shared_ptr<client::Client> client, std::string server,
            std::shared_ptr<const Definition> definition, std::string name)
        : server_(std::move(server)),
          name_(std::move(name)),
          client_(std::move(client)),
          definition_(std::move(definition)) {}

    core::extension::tool::ToolInfo info() const override;
    // The request goes out at the task's first advance; cancelling the task interrupts it.
    std::unique_ptr<core::extension::tool::ToolTask> invoke(
        const nlohmann::json& arguments, const core::session::Session& session) override;

    // `tools/call` with the arguments, and its result as session contents; the wait for the
    // server ends as interrupted once `interrupted` answers true.
    core::session::ToolOutcome call(const nlohmann::json& arguments,
                                    const transport::Interrupted& interrupted = {}) const;

  private:
    std::string server_;
    std::string name_;
    std::shared_ptr<client::Client> client_;
    std::shared_ptr<const Definition> definition_;
};

// A `tools/call` result as the outcome of the call.
core::session::ToolOutcome outcome(const nlohmann::json& result);

// "Call {server}/{tool}", then the members of an object's arguments.
std::string title(std::string_view server, std::string_view tool, const nlohmann::json& arguments);

}  // namespace mcp::tools::server
