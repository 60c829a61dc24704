#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/mcp_server.hpp"

namespace platform::own_folder {
class Folder;
}

// The approvals of workspace `.mcp.json` servers: a server of a workspace's file starts only once
// the user has approved that entry, exactly as written, for that workspace.
namespace mcp::approvals {

// What the user is asked about one unapproved entry.
// Everything that the approval covers is in it, as written in the file.
struct Request {
    std::filesystem::path workspace;
    std::string server;
    std::string launch;                  // the command line or the URL, unexpanded
    std::vector<std::string> variables;  // the environment variables it references, sorted
    bool http = false;                   // `launch` is a URL
    std::optional<std::string> cwd;      // standard I/O: the working folder
    std::map<std::string, std::string> environment;  // standard I/O: what `env` sets
    std::vector<std::string> headers;                // HTTP: the header names, sorted
};

enum class Answer { Approve, NotNow };

using Asker = std::function<Answer(const Request&)>;

// The message of an entry that was not started for want of an approval.
inline constexpr std::string_view not_approved =
    "not started: its entry in the workspace's .mcp.json is not approved (approve it in the "
    "interactive mode, or pass the file with --mcp-config)";
// The message of an entry that the user was asked about and left stopped.
inline constexpr std::string_view left_stopped =
    "not started: its entry in the workspace's .mcp.json was not approved this time (you are "
    "asked again when korvel next starts in this workspace, or pass the file with --mcp-config)";

// SHA-256, in lower-case hex, of the compact key-sorted JSON of the entry's name and record.
std::string entry_hash(const core::store::mcp::McpServer& server);

// The request about `server` of `workspace`.
Request request(const std::filesystem::path& workspace, const core::store::mcp::McpServer& server);

// The approved entry hashes of each workspace, as the file holds them.
class Approvals {
  public:
    struct Loaded;

    // The file `name` of the data folder: a missing file holds no approvals; an unreadable one
    // (a link, another user's file, anything but a regular file among them) none either, with a
    // warning.
    static Loaded read(const platform::own_folder::Folder& folder, std::string_view name);
    // Adds the approval under the file's lock, over what other processes wrote meanwhile.
    static std::expected<void, std::string> remember(const platform::own_folder::Folder& folder,
                                                     std::string_view name,
                                                     const std::filesystem::path& workspace,
                                                     const std::string& hash);

    bool approved(const std::filesystem::path& workspace, const std::string& hash) const;

  private:
    std::map<std::string, std::set<std::string>> workspaces_;
};

struct Approvals::Loaded {
    Approvals approvals;
    std::optional<std::string> warning;
};

}  // namespace mcp::approvals
