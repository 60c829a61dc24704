#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.hpp"
#include "extensions/mcp/client.hpp"

// The three tools that list and read the resources of the connected servers.
namespace mcp::tools::resources {

struct Server {
    std::string name;
    std::shared_ptr<client::Client> client;
};

// The connected servers that declare resources, in connection order; shared by the three
// tools and never changed.
class Servers {
  public:
    static std::shared_ptr<const Servers> make(std::vector<Server> servers);

    // The server of exactly that name, or the message that lists the servers with resources.
    core::Result<Server> get(std::string_view name) const;
    // The schema of a `server` parameter naming these servers.
    nlohmann::json schema(std::string_view description) const;

    const std::vector<Server>& all() const { return servers_; }
    bool empty() const { return servers_.empty(); }

    explicit Servers(std::vector<Server> servers) : servers_(std::move(servers)) {}

  private:
    std::vector<Server> servers_;
};

// A listed item of `server` as the model sees it: "server" and the item's members but "icons"
// and "_meta" (the item's own "server" wins); nothing for an item that is not an object.
std::optional<nlohmann::json> entry(std::string_view server, const nlohmann::json& item);

}  // namespace mcp::tools::resources
