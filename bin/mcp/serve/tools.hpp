#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "bin/agent/loop.hpp"
#include "bin/mcp/serve/protocol.hpp"
#include "core/result.hpp"
#include "core/session.hpp"

namespace korvel::mcp::serve::tools {

// The built-in tools of a directory, one to one as MCP tools. The calls of a server run are
// recorded into one session that is never stored, so that what one call records (a file read
// before it is edited, say) is seen by the next.
class Bundled : public protocol::Toolbox {
  public:
    static core::Result<Bundled> create(const core::session::Workspace& workspace);

    std::optional<std::string> instructions() const override { return instructions_; }
    std::vector<nlohmann::json> list() const override;
    std::optional<nlohmann::json> call(std::string_view name, const nlohmann::json& arguments,
                                       std::stop_token stop) override;

    // What the calls recorded.
    const core::session::Session& session() const { return session_; }

  private:
    Bundled(korvel::agent::Tools tools, std::optional<std::string> instructions,
            core::session::Session session)
        : tools_(std::move(tools)),
          instructions_(std::move(instructions)),
          session_(std::move(session)) {}

    korvel::agent::Tools tools_;
    std::optional<std::string> instructions_;
    core::session::Session session_;
    std::uint64_t calls_ = 0;
};

}  // namespace korvel::mcp::serve::tools
