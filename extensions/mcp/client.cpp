#include "extensions/mcp/client.hpp"

#include <string>

namespace mcp::client {

protocol::headers::Lines legacy_headers(std::string_view version) {
    return {{"MCP-Protocol-Version", std::string(version)}};
}

protocol::headers::Lines modern_headers(std::string_view version, std::string_view method) {
    return {{"MCP-Protocol-Version", std::string(version)}, {"Mcp-Method", std::string(method)}};
}

}  // namespace mcp::client
