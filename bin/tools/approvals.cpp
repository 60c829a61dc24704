#include "bin/tools/approvals.hpp"

#include <optional>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "bin/provider/backing.hpp"
#include "bin/store/data_folder.hpp"
#include "core/json/any.hpp"
#include "platform/own_folder.hpp"

namespace korvel::tools::approvals {

namespace {

namespace granted = ::mcp::approvals;

constexpr std::string_view file_name = "mcp-approvals.json";

// The database's folder, which holds the approvals file, held open.
std::optional<store::DataFolder> location(std::vector<std::string>& warnings) {
    auto database = provider::database_location();
    if (!database) {
        warnings.push_back(
            fmt::format("cannot read the MCP server approvals: {}", database.error().message()));
        return std::nullopt;
    }
    auto folder = store::held_folder(database->parent_path());
    if (!folder) {
        warnings.push_back(fmt::format(
            "cannot read the MCP server approvals: {}; no workspace server counts as approved",
            folder.error()));
        return std::nullopt;
    }
    return std::move(*folder);
}

// Why the approvals file cannot be read: the JSON reader's fault, with its position, where the
// text is not JSON; none when the file reads well after all.
std::optional<std::string> unreadable(const platform::own_folder::Folder& folder) {
    auto text = folder.read(file_name, std::size_t{64} << 20);
    if (!text) return platform::own_folder::describe(text.error(), "XDG_DATA_HOME");
    if (!*text) return std::nullopt;
    auto document = core::json::read_text(core::json::any, **text);
    if (!document) return document.error().render();
    if (!document->is_object()) return "not a JSON object";
    auto listed = document->find("workspaces");
    if (listed == document->end()) return std::nullopt;
    if (!listed->is_object()) return "`workspaces` is not an object";
    for (const auto& [workspace, hashes] : listed->items()) {
        if (!hashes.is_array()) return "an approval list is not an array";
        for (const auto& hash : hashes)
            if (!hash.is_string()) return "an approval is not a string";
    }
    return std::nullopt;
}

}  // namespace

Gated gate(const std::filesystem::path& workspace, const ::mcp::config::Config& file,
           const granted::Asker& asker, std::vector<std::string>& warnings) {
    Gated gated;
    if (file.servers().empty()) return gated;
    auto folder = location(warnings);
    granted::Approvals approvals;
    // Approvals are written to the file only while it reads well: one that cannot be read holds
    // the approvals of other workspaces, and is never replaced.
    bool writable = folder.has_value();
    if (folder) {
        auto path = (*folder)->path() / file_name;
        auto loaded = granted::Approvals::read(**folder, file_name);
        if (loaded.warning) {
            writable = false;
            auto why = unreadable(**folder);
            warnings.push_back(
                why ? fmt::format("cannot read the MCP server approvals in {}: {}; no workspace "
                                  "server counts as approved, and the file is left as it is: "
                                  "approvals given now hold for this run only",
                                  path.string(), *why)
                    : std::move(*loaded.warning));
        }
        approvals = std::move(loaded.approvals);
    }
    for (const auto& server : file.servers()) {
        auto hash = granted::entry_hash(server);
        bool approved = approvals.approved(workspace, hash);
        bool asked = !approved && asker;
        if (asked && asker(granted::request(workspace, server)) == granted::Answer::Approve) {
            approved = true;
            if (writable)
                if (auto remembered =
                        granted::Approvals::remember(**folder, file_name, workspace, hash);
                    !remembered)
                    warnings.push_back(remembered.error());
        }
        if (approved)
            gated.approved.insert(server);
        else
            gated.skipped.push_back(
                {server, std::string(asked ? granted::left_stopped : granted::not_approved)});
    }
    return gated;
}

}  // namespace korvel::tools::approvals
