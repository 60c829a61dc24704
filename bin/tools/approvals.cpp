#include "bin/tools/approvals.hpp"

#include <optional>

#include <fmt/format.h>

#include "bin/provider/backing.hpp"

namespace korvel::tools::approvals {

namespace {

namespace granted = ::mcp::approvals;

// "mcp-approvals.json" beside the database.
std::optional<std::filesystem::path> location(std::vector<std::string>& warnings) {
    auto database = provider::database_location();
    if (!database) {
        warnings.push_back(
            fmt::format("cannot read the MCP server approvals: {}", database.error().message()));
        return std::nullopt;
    }
    return database->parent_path() / "mcp-approvals.json";
}

}  // namespace

Gated gate(const std::filesystem::path& workspace, const ::mcp::config::Config& file,
           const granted::Asker& asker, std::vector<std::string>& warnings) {
    Gated gated;
    if (file.servers().empty()) return gated;
    auto path = location(warnings);
    granted::Approvals approvals;
    if (path) {
        auto loaded = granted::Approvals::read(*path);
        if (loaded.warning) warnings.push_back(std::move(*loaded.warning));
        approvals = std::move(loaded.approvals);
    }
    for (const auto& server : file.servers()) {
        auto hash = granted::entry_hash(server);
        bool approved = approvals.approved(workspace, hash);
        if (!approved && asker &&
            asker(granted::request(workspace, server)) == granted::Answer::Approve) {
            approved = true;
            if (path)
                if (auto remembered = granted::Approvals::remember(*path, workspace, hash);
                    !remembered)
                    warnings.push_back(remembered.error());
        }
        if (approved)
            gated.approved.insert(server);
        else
            gated.skipped.push_back({server, std::string(granted::not_approved)});
    }
    return gated;
}

}  // namespace korvel::tools::approvals
