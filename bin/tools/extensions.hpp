#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "bin/agent/loop.hpp"
#include "bin/tasks/tasks.hpp"
#include "core/extension.hpp"
#include "core/result.hpp"
#include "core/variant.hpp"
#include "extensions/browser/src/browsers.hpp"
#include "extensions/exec/exec.hpp"
#include "extensions/fs/src/extension.hpp"
#include "extensions/mcp/approvals.hpp"
#include "extensions/mcp/config.hpp"
#include "extensions/mcp/mcp.hpp"
#include "extensions/pdf/src/context.hpp"
#include "extensions/skill/src/skills.hpp"
#include "extensions/termemu/termemu.hpp"
#include "extensions/terminal/terminals.hpp"

namespace korvel::tools {

// Which tools a conversation gets.
struct Sources {
    // The built-in extensions and the MCP servers of the saved records, of the workspace's
    // `.mcp.json` and of the given files.
    struct All {
        std::vector<std::filesystem::path> files;
    };
    // The built-in extensions and the MCP servers of the given files alone.
    struct Files {
        std::vector<std::filesystem::path> files;
    };
    // No tools at all.
    struct None {};

    using Kind = std::variant<All, Files, None>;
    Kind kind;

    template <core::KindOf<Sources, Kind> T>
    Sources(T&& kind) : kind(std::forward<T>(kind)) {}
};

// The loaded state of the built-in extensions of one workspace. Copies share every stateful part
// and copy the texts.
struct Extensions {
    // The names of all configured MCP servers, in configuration order; empty until they connect.
    std::vector<std::string> mcp_servers;
    std::optional<std::string> instructions;  // of the workspace's `AGENTS.md`
    ::fs::FileSystem files;
    ::exec::Exec script;
    ::skill::Skills skills;                      // discovered at each load
    std::shared_ptr<const ::mcp::Mcp> mcp;       // replaced as a whole when the servers connect
    ::terminal::Terminals terminal;              // its copies share the background jobs
    ::termemu::Termemu termemu;                  // its copies share the emulated terminals
    std::optional<::pdf::context::Context> pdf;  // made at each load
    ::browser::Browsers browser;                 // its copies share the running browser

    struct Loaded;

    // The state of a workspace directory and the merged MCP configuration of the sources;
    // discovery problems are appended to `warnings`. The servers of the workspace's `.mcp.json`
    // start only once approved: `asker`, when given, is asked about the others; without it they
    // are skipped.
    static core::Result<Loaded> load(const std::filesystem::path& directory,
                                     std::optional<std::string> instructions,
                                     const Sources& sources, std::vector<std::string>& warnings,
                                     const ::mcp::approvals::Asker& asker = {});

    // The nine built-in extensions, built fresh: fs, terminal, termemu, exec, web, pdf, browser,
    // skill, goals.
    std::vector<core::extension::Extension> bundled() const;

    // A conversation's extensions: instructions, the bundled ones, "core" (only with tasks),
    // mcp, status.
    std::vector<core::extension::Extension> all(const tasks::Tasks* tasks) const;
};

struct Extensions::Loaded {
    Extensions extensions;
    ::mcp::config::Config mcp;
    std::vector<::mcp::Mcp::Skipped> skipped;  // unapproved workspace servers
};

// The extension "core" of a conversation with tasks: the task instructions and tools while the
// conversation may start tasks, nothing otherwise.
core::extension::Extension core_extension(
    const tasks::Tasks& tasks, std::vector<std::shared_ptr<core::extension::tool::Tool>> tools);

// What extensions contribute, in extension order and then item order; instructions excluded.
struct Contributions {
    struct Offered {
        std::shared_ptr<core::extension::tool::Tool> tool;
        std::string extension;
    };
    std::vector<Offered> tools;
    std::vector<std::shared_ptr<core::extension::widget::Widget>> widgets;
    std::vector<std::shared_ptr<core::extension::command::Command>> commands;

    static Contributions collect(const std::vector<core::extension::Extension>& extensions);
};

// The built-in tools without MCP servers and their system text, for serving them to MCP clients;
// warnings are printed at once.
struct Bundled {
    agent::Tools tools;
    std::optional<std::string> system;
};
core::Result<Bundled> bundled(const std::filesystem::path& workspace);

}  // namespace korvel::tools
