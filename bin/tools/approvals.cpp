#include "bin/tools/approvals.hpp"

#include <optional>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "bin/provider/backing.hpp"
#include "core/json/any.hpp"
#include "platform/file_io.hpp"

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

// Why the approvals file cannot be read: the JSON reader's fault, with its position, where the
// text is not JSON; none when the file reads well after all.
std::optional<std::string> unreadable(const std::filesystem::path& file) {
    auto reader = platform::file_io::Reader::open(file);
    if (!reader) {
        if (reader.error() == std::errc::no_such_file_or_directory) return std::nullopt;
        return reader.error().message();
    }
    if (!*reader) return "not a regular file";
    auto text = (*reader)->read_all();
    if (!text) return text.error().message();
    auto document = core::json::read_text(core::json::any, *text);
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
    auto path = location(warnings);
    granted::Approvals approvals;
    // Approvals are written to the file only while it reads well: one that cannot be read holds
    // the approvals of other workspaces, and is never replaced.
    bool writable = path.has_value();
    if (path) {
        auto loaded = granted::Approvals::read(*path);
        if (loaded.warning) {
            writable = false;
            auto why = unreadable(*path);
            warnings.push_back(
                why ? fmt::format("cannot read the MCP server approvals in {}: {}; no workspace "
                                  "server counts as approved, and the file is left as it is: "
                                  "approvals given now hold for this run only",
                                  path->string(), *why)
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
                if (auto remembered = granted::Approvals::remember(*path, workspace, hash);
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
