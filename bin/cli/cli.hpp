#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "bin/run/format.hpp"
#include "bin/sessions/command.hpp"
#include "bin/update/options.hpp"
#include "core/variant.hpp"

// The command line as plain records, read from the parser once it has accepted the arguments.
namespace korvel {

// The options of a conversation, declared at the root and again by `run` and `serve`.
struct SessionOptions {
    std::optional<std::string> system;
    bool no_tools = false;
    std::vector<std::filesystem::path> mcp_configs;  // in the order given
};

namespace mcp {

using Pair = std::pair<std::string, std::string>;  // NAME=VALUE, split at the first "="

namespace add {

struct Options {
    std::optional<std::string> name;
    std::optional<std::string> url;
    std::vector<Pair> env;
    std::vector<Pair> header;
    std::optional<std::filesystem::path> cwd;
    std::string protocol_era = "auto";
    std::int64_t timeout = 60000;  // milliseconds
    std::optional<std::string> command;
    std::vector<std::string> args;
};

}  // namespace add

namespace serve {

struct Options {
    bool agent = false;
    std::optional<std::string> model;
    std::optional<std::string> system;
    std::vector<std::filesystem::path> mcp_configs;
};

}  // namespace serve

// The subcommands of `mcp`, in help order.
struct Command {
    struct List {};
    struct Add {
        add::Options options;
    };
    struct Search {
        std::vector<std::string> query;
    };
    struct Auth {
        std::string name;
        bool token = false;
    };
    struct Remove {
        std::string name;
    };
    struct Test {
        std::string name;
    };
    struct Serve {
        serve::Options options;
    };

    using Kind = std::variant<List, Add, Search, Auth, Remove, Test, Serve>;
    Kind kind;

    template <core::KindOf<Command, Kind> T>
    Command(T&& kind) : kind(std::forward<T>(kind)) {}
};

}  // namespace mcp

struct AuthCommand {
    struct Login {
        std::optional<std::string> provider;
        std::optional<std::string> method;
    };
    struct Logout {
        std::optional<std::string> provider;
    };

    using Kind = std::variant<Login, Logout>;
    Kind kind;

    template <core::KindOf<AuthCommand, Kind> T>
    AuthCommand(T&& kind) : kind(std::forward<T>(kind)) {}
};

// One variant per subcommand, in help order.
struct Command {
    struct Session {
        sessions::command::Arguments arguments;
    };
    struct Providers {};
    struct Models {
        std::optional<std::string> provider;
    };
    struct Auth {
        std::optional<AuthCommand> command;
    };
    struct Mcp {
        mcp::Command command;
    };
    struct Run {
        std::optional<std::string> model;
        SessionOptions options;
        run::Format format = run::Format::Text;
        std::optional<std::string> prompt;
    };
    struct Serve {
        std::string listen = "127.0.0.1:4280";
        std::vector<std::string> allowed_origins;
        SessionOptions options;
    };
    struct Update {
        update::Options options;
    };
    struct Info {};
    struct Doctor {};

    using Kind =
        std::variant<Session, Providers, Models, Auth, Mcp, Run, Serve, Update, Info, Doctor>;
    Kind kind;

    template <core::KindOf<Command, Kind> T>
    Command(T&& kind) : kind(std::forward<T>(kind)) {}
};

// The root: its own options serve only the interactive mode.
struct Cli {
    std::optional<std::string> model;
    bool resume = false;  // `--continue`
    SessionOptions options;
    std::optional<Command> command;
};

}  // namespace korvel
