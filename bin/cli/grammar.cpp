/*
 * Declares the whole command line with CLI11 and turns an argument list into either a `Cli` value
 * or an exit status with text on the given streams. Constructing a `Grammar` binds each option to
 * a storage slot, parsing fills the slots, and `read` copies them into the command value, so these
 * three steps must come in that order. CLI11 reports help, version and refused lines by throwing,
 * and `parse` maps them to status 0 for the first two and 2 for a refusal. Rules between options
 * are declared next to the options; the placement of local server arguments is checked afterwards
 * against the raw arguments.
 */
#include "bin/cli/grammar.hpp"

#include <fmt/format.h>
#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <limits>
#include <memory>
#include <ostream>
#include <string_view>
#include <utility>
#include <vector>

#include "bin/cli/help.hpp"
#include "bin/mcp/add.hpp"
#include "bin/update/version.hpp"

namespace korvel::cli {

namespace {

// Shared by the interactive mode and `run`. `mcp serve` has a text of its own, because its model
// applies to new agent sessions.
constexpr std::string_view model_help =
    "Model identifier in [account@]provider/model:variant form; defaults to the model of the "
    "starting mode or of the config, or else to the last used model, or else to the first model "
    "`korvel models` lists";
constexpr std::string_view system_help = "System prompt";
constexpr std::string_view no_tools_help = "Do not expose bundled tools to the model";
constexpr std::string_view mcp_config_help =
    "MCP server configuration loaded after .mcp.json; may be repeated";
// Shared by `models` and `auth login`; `auth logout` words its own, since leaving the option out
// means something else there.
constexpr std::string_view account_help =
    "Provider identifier, or account@provider for a named account";

// The values that the parser fills in; the option pointers tell whether each was given. They
// live in a deque so that their addresses stay put while more are declared.
class Values {
  public:
    // An option that was left out and one slot still at its initial empty string look the same in
    // `value`, so `get` asks the option's count and turns absence into `nullopt`. Readers that
    // take `value` directly do so only for options declared as required, or after checking the
    // count.
    struct Text {
        CLI::Option* option = nullptr;
        std::string value;
        std::optional<std::string> get() const {
            return option->count() > 0 ? std::optional(value) : std::nullopt;
        }
    };
    struct Texts {
        CLI::Option* option = nullptr;
        std::vector<std::string> value;
    };
    struct Flag {
        CLI::Option* option = nullptr;
        bool value = false;
    };

    // CLI11 keeps a reference to `slot.value` and writes to it while parsing, so the slot is
    // created before the option. Names with dashes, such as "-s,--system", declare an option; a
    // bare name such as "PROMPT" declares a positional argument.
    Text& text(CLI::App& app, std::string names, std::string_view help, std::string value_name) {
        auto& slot = texts_.emplace_back();
        slot.option = app.add_option(std::move(names), slot.value, std::string(help))
                          ->type_name(std::move(value_name));
        return slot;
    }
    // Repeatable; each occurrence takes one value, kept in order.
    Texts& repeated(CLI::App& app, std::string names, std::string_view help,
                    std::string value_name) {
        auto& slot = lists_.emplace_back();
        // A list option would by default also take the plain words after its first value. With
        // extra arguments off, `run --mcp-config a.json --mcp-config b.json hello` yields the list
        // a.json, b.json and leaves `hello` to be the prompt.
        slot.option = app.add_option(std::move(names), slot.value, std::string(help))
                          ->type_name(std::move(value_name))
                          ->allow_extra_args(false)
                          ->take_all();
        return slot;
    }
    // Unlike `repeated`, this takes as many words as are left, so it has to be declared after the
    // single positionals of the same command: `mcp add` declares NAME first, and the first word
    // goes there. The name doubles as the value name in the help, which is why it is copied and
    // not moved.
    Texts& positionals(CLI::App& app, std::string name, std::string_view help) {
        auto& slot = lists_.emplace_back();
        slot.option = app.add_option(name, slot.value, std::string(help))->type_name(name);
        return slot;
    }
    Flag& flag(CLI::App& app, std::string names, std::string_view help) {
        auto& slot = flags_.emplace_back();
        slot.option = app.add_flag(std::move(names), slot.value, std::string(help));
        return slot;
    }

  private:
    std::deque<Text> texts_;
    std::deque<Texts> lists_;
    std::deque<Flag> flags_;
};

// Pointers into `Values`, so copies of this struct refer to the same slots. `read` gives
// meaningful results only once the line has been parsed.
struct SessionFlags {
    Values::Text* system;
    Values::Flag* no_tools;
    Values::Texts* mcp_configs;

    // The list of configurations starts empty and each text is converted to a path in the order
    // given; whether a file exists is not looked at here.
    SessionOptions read() const {
        SessionOptions options{system->get(), no_tools->value, {}};
        for (const auto& path : mcp_configs->value)
            options.mcp_configs.emplace_back(path);
        return options;
    }
};

// Each call declares a fresh set of slots, so the options of the interactive mode, of `run` and of
// `serve` never share a value even though they are spelled alike.
SessionFlags declare_session(CLI::App& app, Values& values) {
    SessionFlags flags{&values.text(app, "-s,--system", system_help, "SYSTEM"),
                       &values.flag(app, "--no-tools", no_tools_help),
                       &values.repeated(app, "--mcp-config", mcp_config_help, "PATH")};
    // Without tools a server configuration would have no effect, since MCP servers are part of the
    // tool set. The pair is refused instead of one being dropped silently. CLI11 applies an
    // exclusion in both directions, so declaring it on one side is enough.
    flags.mcp_configs->option->excludes(flags.no_tools->option);
    return flags;
}

// A validator without a description of its own, so that help shows only the value name.
template <class V>
V quiet(V validator) {
    // The validator is a copy, so clearing its description leaves the caller's object as it was.
    // Range and membership checks would otherwise add their bounds or choices to the help.
    validator.description("");
    return validator;
}

std::vector<std::filesystem::path> paths(const std::vector<std::string>& texts) {
    return {texts.begin(), texts.end()};
}

// NAME=VALUE, split at the first "=".
mcp::Pair pair(const std::string& text) {
    // `A=b=c` gives the name `A` and the value `b=c`. The text must contain a "=": without one,
    // `npos + 1` wraps to 0 and both halves would be the whole text. Malformed text is meant to be
    // stopped earlier, by the `name_value` check that runs during parsing.
    auto at = text.find('=');
    return {text.substr(0, at), text.substr(at + 1)};
}

std::vector<mcp::Pair> pairs(const std::vector<std::string>& texts) {
    std::vector<mcp::Pair> result;
    for (const auto& text : texts)
        result.push_back(pair(text));
    return result;
}

// CLI11 takes an empty string as acceptance and anything else as the reason for refusing. Only the
// verdict of `mcp::add::pair` is used; the split for the command value happens later, in `pair`.
const CLI::Validator name_value(
    [](std::string& text) -> std::string {
        auto checked = mcp::add::pair(text);
        return checked ? std::string() : checked.error().render();
    },
    "");

// Applied to the NAME of `mcp add` alone. `auth`, `remove` and `test` name servers that are
// already saved and pass the text on as typed.
const CLI::Validator server_name(
    [](std::string& text) -> std::string {
        auto checked = mcp::add::name(text);
        return checked ? std::string() : checked.error().render();
    },
    "");

// Owns the CLI11 application together with the storage its options write to. Some options are
// bound straight to members such as `limit` or `format`, so an instance must stay where it was
// constructed. It is meant for a single parse.
class Grammar {
  public:
    Grammar();

    CLI::App& app() { return app_; }
    CLI::App& mcp() { return *mcp_.app; }
    // Call this only after `app().parse` has returned normally; before that the slots hold nothing
    // but defaults.
    Cli read() const;
    // What to tell of a refused line, where CLI11's own words mislead.
    std::string message(const CLI::ParseError& error, std::span<const std::string> arguments) const;

  private:
    void declare_session_command();
    void declare_auth();
    void declare_mcp();
    void declare_run();
    void declare_serve();
    void declare_update();
    Command read_command(const CLI::App& command) const;
    mcp::Command read_mcp() const;

    CLI::App app_;
    // The options that belong to the interactive mode alone. The constructor uses the list to
    // forbid them before a command, and `message` uses it to find which one was misplaced.
    std::vector<CLI::Option*> root_options_;
    Values values_;
    Values::Text* model_;
    Values::Flag* resume_;
    SessionFlags root_;

    struct {
        CLI::App* app;
        Values::Text* id;
        Values::Flag* all;
        Values::Flag* remove;
        Values::Text* title;
        // Bound directly, so it holds the default when the option is absent and cannot tell
        // whether it was given. The default is repeated as text for the help in
        // `declare_session_command`; change both together. The same holds for `protocol_era`,
        // `timeout`, `format` and `listen`.
        std::uint64_t limit = 20;
        Values::Text* prompt;
        Values::Flag* no_tools;
        Values::Texts* mcp_configs;
    } session_;
    CLI::App* providers_;
    struct {
        CLI::App* app;
        Values::Text* provider;
    } models_;
    struct {
        CLI::App* app;
        CLI::App* login;
        Values::Text* login_provider;
        Values::Text* method;
        CLI::App* logout;
        Values::Text* logout_provider;
    } auth_;
    struct {
        CLI::App* app;
        CLI::App* list;
        CLI::App* add;
        Values::Text* add_name;
        Values::Text* url;
        Values::Texts* env;
        Values::Texts* header;
        Values::Text* cwd;
        std::string protocol_era = "auto";
        std::int64_t timeout = 60000;
        Values::Text* command;
        Values::Texts* args;
        CLI::App* search;
        Values::Texts* query;
        CLI::App* auth;
        Values::Text* auth_name;
        Values::Flag* token;
        CLI::App* remove;
        Values::Text* remove_name;
        CLI::App* test;
        Values::Text* test_name;
        CLI::App* serve;
        Values::Flag* agent;
        Values::Text* model;
        Values::Text* system;
        Values::Texts* mcp_configs;
    } mcp_;
    struct {
        CLI::App* app;
        Values::Text* model;
        SessionFlags session;
        std::string format = "text";
        Values::Text* prompt;
    } run_;
    struct {
        CLI::App* app;
        std::string listen = "127.0.0.1:4280";
        Values::Texts* origins;
        SessionFlags session;
    } serve_;
    struct {
        CLI::App* app;
        Values::Flag* skip_version_check;
        Values::Flag* force;
    } update_;
    CLI::App* info_;
    CLI::App* doctor_;
};

// The order of the steps matters: settings that commands inherit come first, then the root
// options, then the commands, then the exclusions that need both, and the footer at the end.
Grammar::Grammar()
    : app_(
          "Chat with a model in the terminal, or manage korvel sessions, providers, models, MCP "
          "servers, updates, and the setup",
          "korvel") {
    // Subcommands take the formatter and the help flag over as they are added.
    app_.formatter(std::make_shared<HelpFormatter>());
    app_.set_help_flag("-h,--help", "Print help");
    app_.set_version_flag("-V,--version", std::string(update::installed_version()),
                          "Print version");
    // No command at all is valid and means the interactive mode; more than one is not accepted.
    // `read` and `message` rely on there being at most one.
    app_.require_subcommand(0, 1);

    model_ = &values_.text(app_, "-m,--model", model_help, "MODEL");
    resume_ = &values_.flag(
        app_, "-c,--continue",
        "Continue the newest saved session of the current directory, with the model of its last "
        "prompt");
    root_ = declare_session(app_, values_);
    // Continuing a session takes neither a model nor a system prompt from the line: `dispatch`
    // would ignore both when resuming. Refusing them here keeps the user from believing that they
    // took effect. The tool options stay allowed, because they are passed on when resuming.
    resume_->option->excludes(model_->option);
    resume_->option->excludes(root_.system->option);

    declare_session_command();
    providers_ = app_.add_subcommand("providers", "List available providers");
    models_.app = app_.add_subcommand(
        "models",
        "List models for one provider or account or, when omitted, every logged in account");
    models_.provider = &values_.text(*models_.app, "PROVIDER", account_help, "PROVIDER");
    declare_auth();
    declare_mcp();
    declare_run();
    declare_serve();
    declare_update();
    info_ = app_.add_subcommand(
        "info", "Show the binary, the database, and the environment that korvel uses");
    doctor_ = app_.add_subcommand(
        "doctor",
        "Check the setup of korvel on this machine and tell how to fix the problems that it "
        "finds");

    // The root options serve only the interactive mode: no subcommand may follow them.
    root_options_ = {model_->option, resume_->option, root_.system->option, root_.no_tools->option,
                     root_.mcp_configs->option};
    // With a filter, `get_subcommands` returns the declared commands; without one it returns those
    // that were parsed. The loop therefore has to run after every declaration, or a command added
    // later would accept root options before it and lose them. Nested commands need no rule of
    // their own, since their parent is parsed with them.
    for (auto* command : app_.get_subcommands([](CLI::App*) { return true; })) {
        for (auto* option : root_options_)
            command->excludes(option);
    }
    // Set last, so that no command takes it over.
    app_.footer(
        "The options above, but for -h and -V, are those of the interactive mode (korvel "
        "without a command) and go before no command; each command has its own (korvel "
        "<COMMAND> --help)");
}

// One command with two modes, told apart by the ID: without it the saved sessions are listed, with
// it one session is continued, answered, renamed or deleted. The rules at the end keep options of
// one mode out of the other.
void Grammar::declare_session_command() {
    auto& s = session_;
    s.app = app_.add_subcommand(
        "session", "List saved sessions, or continue or delete the one that an ID names");
    s.app->alias("sessions");
    s.id = &values_.text(*s.app, "ID",
                         "Full session ID or unique prefix; lists the saved sessions of the "
                         "current directory when omitted",
                         "ID");
    s.all = &values_.flag(*s.app, "-a,--all",
                          "List the saved sessions of every directory, with their directories");
    s.remove = &values_.flag(*s.app, "--delete",
                             "Delete the session and its events instead of continuing it");
    s.title = &values_.text(*s.app, "-t,--title",
                            "Rename the session to this title instead of continuing it", "TITLE");
    // The lower bound refuses `-n 0`; the upper bound is the largest value of the type, so it sets
    // no practical limit. The pointer is kept locally only for the exclusions below, as the value
    // is read from `s.limit`.
    auto* limit =
        s.app
            ->add_option("-n,--limit", s.limit,
                         "Most sessions that the list shows, newest first; at least 1")
            ->type_name("COUNT")
            ->default_str("20")
            ->check(quiet(CLI::Range(std::uint64_t{1}, std::numeric_limits<std::uint64_t>::max())));
    s.prompt =
        &values_.text(*s.app, "-p,--prompt",
                      "User prompt to answer without starting the terminal interface", "PROMPT");
    s.no_tools = &values_.flag(*s.app, "--no-tools", no_tools_help);
    s.mcp_configs = &values_.repeated(*s.app, "--mcp-config", mcp_config_help, "PATH");
    s.mcp_configs->option->excludes(s.no_tools->option);

    // `--all` and `--limit` shape the list and make no sense for a single session, so `session abc
    // -n 5` is refused.
    s.all->option->excludes(s.id->option);
    limit->excludes(s.id->option);
    // Without this, `session --delete` would pass as a request for the list and the flag would go
    // unnoticed.
    s.remove->option->needs(s.id->option);
    s.remove->option->excludes(s.prompt->option);
    s.remove->option->excludes(limit);
    s.remove->option->excludes(s.title->option);
    // Renaming, answering a prompt and deleting are separate actions on the named session, so at
    // most one of them can be asked for at a time. Without any of the three, the session is
    // continued.
    s.title->option->needs(s.id->option);
    s.title->option->excludes(s.prompt->option);
    s.prompt->option->needs(s.id->option);
}

void Grammar::declare_auth() {
    auto& a = auth_;
    a.app =
        app_.add_subcommand("auth", "List saved credentials, or log in to or out of a provider");
    // A bare `auth` is complete: `read_command` leaves its inner command empty, and `dispatch`
    // then lists the credentials.
    a.app->require_subcommand(0, 1);
    a.app->footer("Options that are not given are asked for on a terminal");
    a.login = a.app->add_subcommand(
        "login",
        "Log in to an account of a provider with one of its login methods, and save its "
        "credential; a provider that is logged in already gets another account, whose name is "
        "asked for");
    // `login` and `logout` each get a slot for `--provider`, because the option belongs to the
    // nested command and is read only for the one that was chosen.
    a.login_provider = &values_.text(*a.login, "--provider", account_help, "PROVIDER");
    a.method = &values_.text(
        *a.login, "--method",
        "Login method identifier; the methods of the provider are listed when it is omitted",
        "METHOD");
    a.logout =
        a.app->add_subcommand("logout", "Remove the saved credential of an account of a provider");
    a.logout_provider = &values_.text(
        *a.logout, "--provider",
        "Provider identifier, or account@provider for a named account; the accounts of the "
        "provider are listed when it has several",
        "PROVIDER");
}

void Grammar::declare_mcp() {
    auto& m = mcp_;
    m.app =
        app_.add_subcommand("mcp", "List, add, remove, test, or authenticate saved MCP servers");
    // Unlike `auth`, a bare `mcp` is refused. CLI11 raises a `RequiredError` for it, which `parse`
    // answers with the help of `mcp`.
    m.app->require_subcommand(1, 1);

    m.list = m.app->add_subcommand(
        "list", "List saved MCP servers and test their connections and tool discovery");

    m.add = m.app->add_subcommand(
        "add",
        "Save an MCP server from the catalog by its identifier, or a custom one with --url or "
        "--command, replacing any saved server with the same name; without a name, choose one on "
        "a terminal");
    m.add_name = &values_.text(*m.add, "NAME",
                               "Server name, or the identifier of a server that `korvel mcp "
                               "search` lists; asked for on a terminal when omitted",
                               "NAME");
    m.add_name->option->check(server_name);
    m.url = &values_.text(*m.add, "--url", "Streamable HTTP endpoint", "URL");
    m.env = &values_.repeated(
        *m.add, "--env", "Environment variable for a local server; may be repeated", "KEY=VALUE");
    // The check runs on every occurrence, so one bad pair among several refuses the line before
    // anything is saved.
    m.env->option->check(name_value);
    m.header =
        &values_.repeated(*m.add, "--header", "HTTP request header; may be repeated", "NAME=VALUE");
    m.header->option->check(name_value);
    m.cwd = &values_.text(
        *m.add, "--cwd",
        "Working directory for a local server; literal relative paths are resolved now", "PATH");
    // The chosen word is passed on as text. The membership check guarantees that it is one of the
    // three spellings, so a new value has to be added to the check and to the help together.
    auto* era = m.add
                    ->add_option("--protocol-era", m.protocol_era,
                                 "MCP protocol generation\n"
                                 "Possible values:\n"
                                 "- auto:   Ask for the modern protocol, and fall back to the "
                                 "initialize handshake when the server does not speak it\n"
                                 "- legacy: The initialize handshake of the dated versions, "
                                 "2025-11-25 down to 2024-11-05\n"
                                 "- modern: The modern protocol, 2026-07-28, alone")
                    ->type_name("PROTOCOL_ERA")
                    ->default_str("auto")
                    ->check(quiet(CLI::IsMember({"auto", "legacy", "modern"})));
    auto* timeout =
        m.add->add_option("--timeout", m.timeout, "Response timeout in milliseconds")
            ->type_name("MS")
            ->default_str("60000")
            ->check(quiet(CLI::Range(std::int64_t{1}, std::numeric_limits<std::int64_t>::max())));
    m.command = &values_.text(*m.add, "--command",
                              "Local server command line with shell-style quotes and escapes (no "
                              "shell evaluation)",
                              "COMMAND");
    m.args = &values_.positionals(
        *m.add, "ARG",
        "Additional local server arguments, following --; appended after command-line arguments");
    // Two kinds of custom server are kept apart: `--url` with `--header`, and `--command` with
    // `--env`, `--cwd` and ARG. Each side needs its main option and excludes the other's. Directly
    // or through that main option, all of them need NAME, so `mcp add` without a name can carry no
    // other setting. `needs` returns the option it was called on, which is what allows the
    // chaining.
    auto* name = m.add_name->option;
    m.url->option->needs(name)->excludes(m.command->option);
    m.env->option->needs(m.command->option)->excludes(m.url->option);
    m.header->option->needs(m.url->option)->excludes(m.command->option);
    m.cwd->option->needs(m.command->option)->excludes(m.url->option);
    era->needs(name);
    timeout->needs(name);
    m.command->option->needs(name);
    m.args->option->needs(m.command->option)->excludes(m.url->option);

    m.search = m.app->add_subcommand(
        "search", "Search the catalog of well-known MCP servers that `korvel mcp add <id>` saves");
    m.query = &values_.positionals(*m.search, "QUERY",
                                   "Words that the identifier, name, or URL of a server "
                                   "contains; every server is listed without them");

    m.auth = m.app->add_subcommand(
        "auth", "Authenticate a saved HTTP MCP server through OAuth or with a bearer token");
    m.auth_name = &values_.text(*m.auth, "NAME", "Saved HTTP server name", "NAME");
    // Because NAME is required, `read_mcp` can take its value without asking whether it was given.
    // A missing one also raises `RequiredError`, but with a nested command parsed `parse` prints
    // the error and not the help of `mcp`.
    m.auth_name->option->required();
    m.token = &values_.flag(*m.auth, "--token",
                            "Read an API key or bearer token from a hidden prompt or standard "
                            "input instead of using OAuth");

    m.remove = m.app->add_subcommand("remove", "Remove a saved MCP server");
    m.remove_name = &values_.text(*m.remove, "NAME", "Saved server name", "NAME");
    m.remove_name->option->required();

    m.test =
        m.app->add_subcommand("test", "Test a saved MCP server's connection and tool discovery");
    m.test_name = &values_.text(*m.test, "NAME", "Saved server name", "NAME");
    m.test_name->option->required();

    m.serve = m.app->add_subcommand(
        "serve",
        "Offer the bundled tools, or the agent itself with --agent, to other MCP clients over "
        "standard input and output");
    m.agent = &values_.flag(*m.serve, "--agent",
                            "Offer a single `agent` tool that answers prompts with the agent in "
                            "saved sessions, instead of the bundled tools");
    m.model = &values_.text(*m.serve, "-m,--model",
                            "Model of new agent sessions in [account@]provider/model:variant "
                            "form; defaults to the model of the config, or else to the last used "
                            "model, or else to the first model `korvel models` lists",
                            "MODEL");
    m.system =
        &values_.text(*m.serve, "-s,--system", "System prompt of new agent sessions", "SYSTEM");
    m.mcp_configs = &values_.repeated(*m.serve, "--mcp-config",
                                      "MCP server configuration whose tools the agent gets; may "
                                      "be repeated. Saved servers and .mcp.json are not loaded",
                                      "PATH");
}

void Grammar::declare_run() {
    auto& r = run_;
    r.app = app_.add_subcommand(
        "run", "Invoke a model with a prompt, which text piped to standard input is added to");
    // The model is declared apart from the session options because `serve` shares those but takes
    // no model.
    r.model = &values_.text(*r.app, "-m,--model", model_help, "MODEL");
    r.session = declare_session(*r.app, values_);
    r.app
        ->add_option("--format", r.format,
                     "What is written to standard output: the text of the answer, or every event "
                     "of the session as a JSON line\n"
                     "Possible values:\n"
                     "- text:   The text of the answer, with thinking and tool calls on standard "
                     "error\n"
                     "- events: Every event of the session as a JSON object, one per line, from "
                     "the start of the session")
        ->type_name("FORMAT")
        ->default_str("text")
        ->check(quiet(CLI::IsMember({"text", "events"})));
    // A single word or quoted text. Further unquoted words are left over as extras, and `message`
    // then shows how to quote them.
    r.prompt = &values_.text(*r.app, "PROMPT",
                             "User prompt; text piped to standard input follows it, or is the "
                             "prompt when it is omitted",
                             "PROMPT");
}

void Grammar::declare_serve() {
    auto& s = serve_;
    s.app = app_.add_subcommand("serve", "Serve saved sessions to custom frontends over HTTP");
    // The address is not examined while parsing; the text goes to the command as typed.
    s.app->add_option("--listen", s.listen, "Address to listen on; port 0 picks a free port")
        ->type_name("LISTEN")
        ->default_str("127.0.0.1:4280");
    s.origins = &values_.repeated(*s.app, "--allow-origin",
                                  "Origin of a web page that may call the server, such as "
                                  "http://localhost:5173; may be repeated",
                                  "ORIGIN");
    s.session = declare_session(*s.app, values_);
    s.app->footer(
        "On a loopback address only the processes of the user running the server may connect. "
        "Once a bearer token is set in KORVEL_SERVE_TOKEN, every client must send it as "
        "`Authorization: Bearer TOKEN`, the server's own user's included, and other users' may "
        "connect with it. Any other address needs the token.");
}

void Grammar::declare_update() {
    auto& u = update_;
    u.app = app_.add_subcommand(
        "update", "Replace this binary with the latest one of the website when that is newer");
    u.skip_version_check = &values_.flag(
        *u.app, "--skip-version-check",
        "Install the published binary whenever its checksum differs, even when its version is "
        "not newer");
    u.force = &values_.flag(*u.app, "-f,--force",
                            "Install the published binary without comparing it with the "
                            "installed one");
}

// The root options are read even when a command was chosen. They are at their defaults then, since
// a command excludes them.
Cli Grammar::read() const {
    Cli cli{model_->get(), resume_->value, root_.read(), std::nullopt};
    auto chosen = app_.get_subcommands();
    if (!chosen.empty()) cli.command = read_command(*chosen.front());
    return cli;
}

// Commands are recognized by the address of their `CLI::App` and not by name, so `sessions` ends
// up in the same branch as `session`. Each command declared in the constructor needs a branch
// here.
Command Grammar::read_command(const CLI::App& command) const {
    if (&command == session_.app) {
        const auto& s = session_;
        // The fields are filled by position, in the order of `sessions::command::Arguments`.
        // Several neighbours share a type, such as the flags for listing all and for deleting, so
        // swapping two would compile and change what the command does.
        return Command::Session{{s.id->get(), s.all->value, s.remove->value, s.title->get(),
                                 s.limit, s.prompt->get(), s.no_tools->value,
                                 paths(s.mcp_configs->value)}};
    }
    if (&command == providers_) return Command::Providers{};
    if (&command == models_.app) return Command::Models{models_.provider->get()};
    if (&command == auth_.app) {
        if (auth_.login->parsed())
            return Command::Auth{
                AuthCommand::Login{auth_.login_provider->get(), auth_.method->get()}};
        if (auth_.logout->parsed())
            return Command::Auth{AuthCommand::Logout{auth_.logout_provider->get()}};
        return Command::Auth{};
    }
    if (&command == mcp_.app) return Command::Mcp{read_mcp()};
    if (&command == run_.app) {
        // The membership check on `--format` lets only `text` and `events` through, so whatever is
        // not `events` is `text`.
        return Command::Run{run_.model->get(), run_.session.read(),
                            run_.format == "events" ? run::Format::Events : run::Format::Text,
                            run_.prompt->get()};
    }
    if (&command == serve_.app)
        return Command::Serve{serve_.listen, serve_.origins->value, serve_.session.read()};
    if (&command == update_.app)
        return Command::Update{{update_.skip_version_check->value, update_.force->value}};
    if (&command == info_) return Command::Info{};
    if (&command == doctor_) return Command::Doctor{};
    // The declaration and the reading disagree: a defect of the program.
    throw CLI::ParseError("the command line was read incompletely", 2);
}

mcp::Command Grammar::read_mcp() const {
    const auto& m = mcp_;
    if (m.list->parsed()) return mcp::Command::List{};
    if (m.add->parsed()) {
        // Stays empty when `--cwd` is absent, which keeps "not given" distinct from an empty path.
        std::optional<std::filesystem::path> cwd;
        if (auto text = m.cwd->get()) cwd = *text;
        // Filled by position as well. The protocol era and the timeout are plain values because
        // their defaults stand in when the options are absent; the name, the URL and the command
        // stay optional.
        return mcp::Command::Add{{m.add_name->get(), m.url->get(), pairs(m.env->value),
                                  pairs(m.header->value), std::move(cwd), m.protocol_era, m.timeout,
                                  m.command->get(), m.args->value}};
    }
    if (m.search->parsed()) return mcp::Command::Search{m.query->value};
    if (m.auth->parsed()) return mcp::Command::Auth{m.auth_name->value, m.token->value};
    if (m.remove->parsed()) return mcp::Command::Remove{m.remove_name->value};
    if (m.test->parsed()) return mcp::Command::Test{m.test_name->value};
    if (m.serve->parsed()) {
        return mcp::Command::Serve{
            {m.agent->value, m.model->get(), m.system->get(), paths(m.mcp_configs->value)}};
    }
    // `mcp` requires exactly one nested command and each declared one is tested above, so this is
    // reached only if one is declared without being read here. `parse` reports it like any other
    // refused line.
    throw CLI::ParseError("the mcp command line was read incompletely", 2);
}

// The parser also takes a local server's arguments that stand before `--`, which would let a
// mistyped option pass as one.
void check_server_arguments(const Cli& cli, std::span<const std::string> arguments) {
    // The parsed values no longer tell where `--` stood, so this works on the raw arguments. It
    // applies only to `mcp add` with at least one ARG.
    const auto* mcp = cli.command ? std::get_if<Command::Mcp>(&cli.command->kind) : nullptr;
    const auto* add = mcp ? std::get_if<mcp::Command::Add>(&mcp->command.kind) : nullptr;
    if (!add || add->options.args.empty()) return;
    // Each search starts where the one before ended, so only a `--` after `mcp` and `add` counts.
    auto at = std::find(arguments.begin(), arguments.end(), "mcp");
    if (at != arguments.end()) at = std::find(at, arguments.end(), "add");
    if (at != arguments.end()) at = std::find(at, arguments.end(), "--");
    // For `mcp add fs --command srv -- a b` two words follow `--` and ARG holds two, so the line
    // passes. For `mcp add fs --command srv a -- b` only one follows while ARG holds two, so it is
    // refused. Without `--` the count is 0. More words than ARG holds are fine, because NAME may
    // stand after `--` too.
    const auto following = at == arguments.end() ? 0 : arguments.end() - at - 1;
    if (following < static_cast<std::ptrdiff_t>(add->options.args.size()))
        throw CLI::ParseError("the arguments of a local server (ARG) must follow --", 2);
}

// The option as the line spells it (`-m` or `--model`), else its long name.
std::string spelled(const CLI::Option& option, std::span<const std::string> arguments) {
    // Cutting at "=" lets `--model=x` match `--model`. A short option with its value attached, as
    // in `-mx`, matches neither form, and the long name is returned instead. CLI11 stores the
    // names without their dashes, so these are added for the comparison.
    for (const auto& argument : arguments) {
        auto name = std::string_view(argument).substr(0, argument.find('='));
        for (const auto& s : option.get_snames())
            if (name == "-" + s) return std::string(name);
        for (const auto& l : option.get_lnames())
            if (name == "--" + l) return std::string(name);
    }
    return option.get_name();
}

std::string joined(const std::vector<std::string>& words) {
    std::string text;
    for (const auto& word : words)
        text += (text.empty() ? "" : " ") + word;
    return text;
}

std::string Grammar::message(const CLI::ParseError& error,
                             std::span<const std::string> arguments) const {
    // The loop ends on the command that was parsed, or leaves null when there was none; at most
    // one is possible.
    const CLI::App* command = nullptr;
    for (const auto* candidate : app_.get_subcommands())
        command = candidate;
    // Exclusions are also raised between options of one command, such as `--url` and `--command`.
    // Only a root option that was given together with a command is explained here; the rest falls
    // through to CLI11's own text.
    if (dynamic_cast<const CLI::ExcludesError*>(&error) && command) {
        for (const auto* option : root_options_) {
            if (option->count() == 0) continue;
            auto name = spelled(*option, arguments);
            // The lookup returns null when the command has no option of that name. So `korvel -m x
            // run hi` is told to put `-m` after `run`, while `korvel -m x info` is told that
            // `info` does not take it.
            if (command->get_option_no_throw(option->get_name()))
                return fmt::format(
                    "put {} after `{}`: before a command it is an option of the "
                    "interactive mode",
                    name, command->get_name());
            return fmt::format(
                "{} is an option of the interactive mode (korvel without a "
                "command); `{}` does not take it",
                name, command->get_name());
        }
    }
    if (dynamic_cast<const CLI::ExtrasError*>(&error)) {
        // `remaining` covers only the words that this one level left over, not those of nested
        // commands. The list can therefore be empty here, and CLI11's text is used in that case.
        auto extras = (command ? command : &app_)->remaining();
        // A leftover first word without a dash and without any command is most likely a mistyped
        // command. A leftover such as `--foo` gets the general message below.
        if (!command && !extras.empty() && !extras.front().starts_with('-'))
            return fmt::format("unknown command `{}`; `korvel --help` lists the commands",
                               extras.front());
        // For `korvel run hello big world` the prompt is `hello` and the extras are `big world`,
        // so the message suggests `korvel run "hello big world"`.
        if (command == run_.app && run_.prompt->option->count() > 0)
            return fmt::format(
                "the prompt is one argument: put it in quotes, as in `korvel run \"{} {}\"`",
                run_.prompt->value, joined(extras));
        if (!extras.empty())
            return fmt::format("The following argument{} not expected: {}",
                               extras.size() == 1 ? " was" : "s were", joined(extras));
    }
    return error.what();
}

}  // namespace

// Nothing is printed to the console and the process is not ended here: the caller gets either the
// command to run, or the status after the text has been written to `out` or `err`. The handlers go
// from special to general, since the help, version and required errors all derive from
// `ParseError` and would be swallowed by its handler if that came first.
Parsed parse(std::span<const std::string> arguments, std::ostream& out, std::ostream& err) {
    Grammar grammar;
    CLI::App& app = grammar.app();
    try {
        // The parser takes the arguments last first.
        app.parse(std::vector<std::string>(arguments.rbegin(), arguments.rend()));
        // Reading and the argument check stay inside the `try`, because both can throw
        // `ParseError` themselves.
        auto cli = grammar.read();
        check_server_arguments(cli, arguments);
        return cli;
    } catch (const CLI::CallForHelp&) {
        // CLI11 passes the request on to the parsed command, so `korvel run --help` prints the
        // help of `run`.
        out << app.help() << std::flush;
        return 0;
    } catch (const CLI::CallForAllHelp&) {
        out << app.help("", CLI::AppFormatMode::All) << std::flush;
        return 0;
    } catch (const CLI::CallForVersion& e) {
        out << e.what() << '\n' << std::flush;
        return 0;
    } catch (const CLI::RequiredError& e) {
        // `mcp` without a subcommand shows the help of `mcp` instead.
        CLI::App& mcp = grammar.mcp();
        // `RequiredError` also covers a missing NAME, so the help is shown only when `mcp` was
        // parsed with no nested command. It goes to `err` with status 2, since the line was still
        // refused.
        if (mcp.parsed() && mcp.get_subcommands().empty()) {
            // The help is asked of `mcp` directly, so the program name has to be passed in as the
            // prefix for its usage line.
            err << mcp.help("korvel") << std::flush;
            return 2;
        }
        err << "error: " << e.what() << "\n\nFor more information, try '--help'.\n" << std::flush;
        return 2;
    } catch (const CLI::ParseError& e) {
        err << "error: " << grammar.message(e, arguments)
            << "\n\nFor more information, try '--help'.\n"
            << std::flush;
        return 2;
    }
}

}  // namespace korvel::cli
