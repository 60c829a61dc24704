#include "extensions/mcp/protocol/meta.hpp"

namespace mcp::protocol {

nlohmann::json client_info() {
    return {{"name", "korvel"}, {"version", "0.0.87"}};
}

nlohmann::json modern_meta(std::string_view version) {
    return {{"io.modelcontextprotocol/clientCapabilities", nlohmann::json::object()},
            {"io.modelcontextprotocol/clientInfo", client_info()},
            {"io.modelcontextprotocol/protocolVersion", version}};
}

}  // namespace mcp::protocol
