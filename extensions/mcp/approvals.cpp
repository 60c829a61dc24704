/*
 * Keeps the user's approvals of MCP server entries as hashes, grouped by workspace, in a JSON file
 * of the data folder. An entry becomes a fixed JSON record, and the hash of its name and record
 * stands for it. read() loads the file and approved() looks a hash up in what was loaded, while
 * remember() works on the file itself: it locks, loads again, inserts and writes the whole
 * document. A file that does not load gives read() no approvals and a warning, but makes
 * remember() fail without writing. request() gathers from the same entry what the user is asked
 * about.
 */
#include "extensions/mcp/approvals.hpp"

#include <array>
#include <span>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/json/any.hpp"
#include "platform/file_lock.hpp"
#include "platform/libcrypto.hpp"
#include "platform/own_folder.hpp"

namespace mcp::approvals {

namespace {

using core::store::mcp::McpServer;
using core::store::mcp::McpTransport;
using nlohmann::json;

// Far more than any approvals file holds.
constexpr std::size_t most = std::size_t{64} << 20;

std::string why(const platform::own_folder::Refusal& refusal) {
    return platform::own_folder::describe(refusal, "XDG_DATA_HOME");
}

// These names are part of the hashed record: renaming one would change the hash of entries that
// use it, and their saved approvals would no longer match.
std::string era_name(core::store::mcp::ProtocolEra era) {
    switch (era) {
        case core::store::mcp::ProtocolEra::Legacy:
            return "legacy";
        case core::store::mcp::ProtocolEra::Modern:
            return "modern";
        case core::store::mcp::ProtocolEra::Auto:
            break;
    }
    return "auto";
}

// Each field set here feeds entry_hash(), so a change of the timeout alone already needs a new
// approval. Adding, renaming or dropping a key changes the hashes of unchanged entries too.
json record(const McpServer& server) {
    json entry = {{"protocolEra", era_name(server.protocol_era)},
                  {"timeout", server.timeout.millis()}};
    if (const auto* stdio = std::get_if<McpTransport::Stdio>(&server.transport.kind)) {
        entry["type"] = "stdio";
        entry["command"] = stdio->command;
        entry["args"] = stdio->args;
        entry["env"] = stdio->env;
        // An unset folder leaves the key out, so it hashes differently from one set to an empty
        // path.
        if (stdio->cwd) entry["cwd"] = stdio->cwd->string();
    } else {
        const auto& http = std::get<McpTransport::Http>(server.transport.kind);
        entry["type"] = "http";
        entry["url"] = http.url;
        entry["headers"] = http.headers;
    }
    return entry;
}

std::string hex(std::span<const unsigned char> bytes) {
    std::string text;
    for (unsigned char byte : bytes)
        text += fmt::format("{:02x}", byte);
    return text;
}

// The names of `${NAME}` and `${NAME:-default}` references.
void references(std::string_view text, std::set<std::string>& names) {
    // The search goes on just after the `${`, not after the closing brace, so that a reference
    // inside a default is found too: `${A:-${B}}` gives A and then B.
    for (auto start = text.find("${"); start != std::string_view::npos;
         start = text.find("${", start + 2)) {
        auto end = text.find('}', start);
        // With no closing brace from here on, no later reference can be complete either.
        if (end == std::string_view::npos) return;
        auto inner = text.substr(start + 2, end - start - 2);
        // Without `:-`, find() gives npos and the whole inner text is the name. `${:-x}` has an
        // empty name and is skipped.
        auto name = inner.substr(0, inner.find(":-"));
        if (!name.empty()) names.emplace(name);
    }
}

// An argument as a shell would need it to stay one word.
std::string quoted(const std::string& word) {
    // An empty word needs quotes as well, or it would vanish from the command line shown.
    if (!word.empty() && word.find_first_of(" \t\n\"'\\$`") == std::string::npos) return word;
    std::string text = "\"";
    for (char c : word) {
        // These characters keep a meaning inside double quotes, so they get a backslash; white
        // space and single quotes need just the quotes. The word `it's $5` becomes `"it's \$5"`.
        if (c == '"' || c == '\\' || c == '$' || c == '`') text += '\\';
        text += c;
    }
    return text + "\"";
}

// A missing `workspaces` is valid and means no approvals. A wrong type anywhere refuses the whole
// file instead of skipping the part, because remember() writes back what this returns and would
// drop what was skipped.
std::expected<std::map<std::string, std::set<std::string>>, std::string> parse(
    const std::string& text) {
    auto read = core::json::read_text(core::json::any, text);
    if (!read) return std::unexpected(read.error().render());
    const json& document = *read;
    if (!document.is_object()) return std::unexpected("not a JSON object");
    std::map<std::string, std::set<std::string>> workspaces;
    auto listed = document.find("workspaces");
    if (listed == document.end()) return workspaces;
    if (!listed->is_object()) return std::unexpected("`workspaces` is not an object");
    for (const auto& [workspace, hashes] : listed->items()) {
        if (!hashes.is_array()) return std::unexpected("an approval list is not an array");
        for (const auto& hash : hashes) {
            if (!hash.is_string()) return std::unexpected("an approval is not a string");
            // The set takes a repeated hash once. A workspace with an empty list gets no key, as
            // the key is made with its first hash.
            workspaces[workspace].insert(hash.get<std::string>());
        }
    }
    return workspaces;
}

std::expected<std::map<std::string, std::set<std::string>>, std::string> load(
    const platform::own_folder::Folder& folder, std::string_view name) {
    // Asking for one byte beyond the limit lets the size check tell a file of exactly 64 MiB,
    // which is accepted, from a larger one.
    auto text = folder.read(name, most + 1);
    if (!text) return std::unexpected(why(text.error()));
    if (!*text) return std::map<std::string, std::set<std::string>>{};
    if ((*text)->size() > most) return std::unexpected("the file is larger than 64 MiB");
    return parse(**text);
}

// Resolving links and `..` lets different spellings of one folder share their approvals. If that
// fails, as for a folder that does not exist, the path is used as given. Saving and looking up
// both go through here, so their keys agree.
std::string key(const std::filesystem::path& workspace) {
    std::error_code error;
    auto canonical = std::filesystem::canonical(workspace, error);
    return (error ? workspace : canonical).string();
}

}  // namespace

std::string entry_hash(const McpServer& server) {
    // The name is hashed with the record, so an approved entry needs a new approval once it is
    // renamed.
    std::string text = json{{"name", server.name}, {"record", record(server)}}.dump();
    const auto& crypto = platform::libcrypto::api();
    std::array<unsigned char, 32> digest{};
    unsigned int size = 0;
    crypto.digest(text.data(), text.size(), digest.data(), &size, crypto.sha256(), nullptr);
    return hex(std::span(digest.data(), size));
}

Request request(const std::filesystem::path& workspace, const McpServer& server) {
    Request asked{workspace, server.name, {}, {}};
    // The set drops repeated names and keeps them sorted, as the request promises.
    std::set<std::string> names;
    if (const auto* stdio = std::get_if<McpTransport::Stdio>(&server.transport.kind)) {
        asked.launch = quoted(stdio->command);
        references(stdio->command, names);
        for (const auto& argument : stdio->args) {
            asked.launch += " " + quoted(argument);
            references(argument, names);
        }
        for (const auto& [_, value] : stdio->env)
            references(value, names);
        asked.environment = stdio->env;
        if (stdio->cwd) {
            references(stdio->cwd->string(), names);
            asked.cwd = stdio->cwd->string();
        }
    } else {
        const auto& http = std::get<McpTransport::Http>(server.transport.kind);
        asked.http = true;
        asked.launch = http.url;
        references(http.url, names);
        for (const auto& [name, value] : http.headers) {
            references(value, names);
            // The request gets the header's name; its value adds just the variables that it
            // references.
            asked.headers.push_back(name);
        }
    }
    asked.variables.assign(names.begin(), names.end());
    return asked;
}

Approvals::Loaded Approvals::read(const platform::own_folder::Folder& folder,
                                  std::string_view name) {
    Loaded loaded;
    auto workspaces = load(folder, name);
    if (workspaces)
        loaded.approvals.workspaces_ = std::move(*workspaces);
    else
        loaded.warning = fmt::format(
            "cannot read the MCP server approvals in {}: {}; no workspace server counts as "
            "approved",
            (folder.path() / name).string(), workspaces.error());
    return loaded;
}

std::expected<void, std::string> Approvals::remember(const platform::own_folder::Folder& folder,
                                                     std::string_view name,
                                                     const std::filesystem::path& workspace,
                                                     const std::string& hash) {
    auto file = folder.path() / name;
    auto failed = [&](std::string_view what, const std::string& why) {
        return std::unexpected(fmt::format("cannot {} {}: {}", what, file.string(), why));
    };
    // The lock is taken before the load and stays in scope until the return, so that two processes
    // that both take it cannot load the same state and overwrite each other's approval.
    auto lock = platform::file_lock::LockFile::open_in(folder, std::string(name) + ".lock");
    if (!lock) return failed("lock", why(lock.error()));
    if (auto locked = lock->lock(); !locked) return failed("lock", locked.error().message());
    // A file that does not read may still hold the approvals of other workspaces: it is left as
    // it is, and the approval is not saved.
    auto loaded = load(folder, name);
    if (!loaded) return failed("update", loaded.error() + "; the file is left as it is");
    auto workspaces = std::move(*loaded);
    workspaces[key(workspace)].insert(hash);
    json document = {{"workspaces", workspaces}};
    if (auto wrote = folder.write(name, document.dump(2) + "\n", true); !wrote)
        return failed("write", why(wrote.error()));
    return {};
}

// Sees what read() loaded into this object; an approval saved later by remember() appears after
// another read().
bool Approvals::approved(const std::filesystem::path& workspace, const std::string& hash) const {
    auto found = workspaces_.find(key(workspace));
    return found != workspaces_.end() && found->second.contains(hash);
}

}  // namespace mcp::approvals
