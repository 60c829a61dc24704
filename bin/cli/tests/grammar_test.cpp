#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "bin/cli/grammar.hpp"

namespace korvel::cli {
namespace {

struct Printed {
    Parsed parsed;
    std::string out;
    std::string err;
};

Printed parse_line(std::vector<std::string> arguments) {
    std::ostringstream out;
    std::ostringstream err;
    auto parsed = parse(arguments, out, err);
    return {std::move(parsed), out.str(), err.str()};
}

Cli accepted(std::vector<std::string> arguments) {
    auto printed = parse_line(arguments);
    const Cli* cli = std::get_if<Cli>(&printed.parsed);
    EXPECT_NE(cli, nullptr) << printed.err;
    return cli ? *cli : Cli{};
}

// The command of an accepted line; a line read as another command fails the test.
template <class C>
C command_of(std::vector<std::string> arguments) {
    auto cli = accepted(arguments);
    const C* command = cli.command ? std::get_if<C>(&cli.command->kind) : nullptr;
    if (command == nullptr)
        throw std::runtime_error("another command: " + ::testing::PrintToString(arguments));
    return *command;
}

TEST(CliGrammar, RefusesWhatBreaksTheGrammarWithStatus2OnStandardError) {
    const std::vector<std::vector<std::string>> lines = {
        {"-c", "-m", "a/b:c"},
        {"-c", "--system", "s"},
        {"--no-tools", "--mcp-config", "x"},
        {"run", "--no-tools", "--mcp-config", "x"},
        {"serve", "--no-tools", "--mcp-config", "x"},
        {"session", "--no-tools", "--mcp-config", "x"},
        {"--model", "a/b:c", "run", "hi"},
        {"--no-tools", "providers"},
        {"-c", "session"},
        {"session", "--delete"},
        {"session", "--title", "t"},
        {"session", "--prompt", "p"},
        {"session", "abc", "--all"},
        {"session", "abc", "--limit", "3"},
        {"session", "abc", "--delete", "--title", "t"},
        {"session", "abc", "--delete", "--prompt", "p"},
        {"session", "abc", "--delete", "--limit", "2"},
        {"session", "abc", "--title", "t", "--prompt", "p"},
        {"session", "--limit", "0"},
        {"session", "--limit", "many"},
        {"run", "--format", "json", "hi"},
        {"run", "--continue", "hi"},
        {"run", "a", "b"},
        {"bogus"},
        {"--bogus"},
        {"providers", "extra"},
        {"auth", "login", "--provider"},
        {"mcp", "add", "--url", "https://x"},
        {"mcp", "add", "n", "--header", "a=b"},
        {"mcp", "add", "n", "--command", "c", "--env", "novalue"},
        {"mcp", "add", "n", "--url", "u", "--command", "c"},
        {"mcp", "add", "n", "--timeout", "0"},
        {"mcp", "add", "n", "--protocol-era", "newest"},
        {"mcp", "add", "--timeout", "5"},
        {"mcp", "add", "a b", "--url", "https://x"},
        {"mcp", "add", "n", "--url", "https://x", "--header", "nope"},
        {"mcp", "add", "n", "--url", "https://x", "--header", "=v"},
        {"mcp", "add", "x", "--command", "y", "a", "b"},
        {"mcp", "add", "x", "--command", "y", "a", "--", "b"},
        {"mcp", "remove"},
    };
    for (const auto& line : lines) {
        auto printed = parse_line(line);
        const int* status = std::get_if<int>(&printed.parsed);
        ASSERT_NE(status, nullptr) << ::testing::PrintToString(line);
        EXPECT_EQ(*status, 2) << ::testing::PrintToString(line);
        EXPECT_FALSE(printed.err.empty()) << ::testing::PrintToString(line);
        EXPECT_TRUE(printed.out.empty()) << ::testing::PrintToString(line);
    }
}

TEST(CliGrammar, ARefusedLineSaysWhatToDoInstead) {
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"-m", "a/b:c", "run", "hi"},
         "put -m after `run`: before a command it is an option of the interactive mode"},
        {{"--model=a/b:c", "run", "hi"},
         "put --model after `run`: before a command it is an option of the interactive mode"},
        {{"--no-tools", "providers"},
         "--no-tools is an option of the interactive mode (korvel without a command); "
         "`providers` does not take it"},
        {{"run", "explain", "this", "project"},
         "the prompt is one argument: put it in quotes, as in `korvel run \"explain this "
         "project\"`"},
        {{"help"}, "unknown command `help`; `korvel --help` lists the commands"},
        {{"frobnicate", "now"}, "unknown command `frobnicate`; `korvel --help` lists the commands"},
        {{"session", "abc", "def", "ghi"}, "The following arguments were not expected: def ghi"},
        {{"providers", "extra"}, "The following argument was not expected: extra"},
    };
    for (const auto& [line, message] : cases) {
        auto printed = parse_line(line);
        const int* status = std::get_if<int>(&printed.parsed);
        ASSERT_NE(status, nullptr) << ::testing::PrintToString(line);
        EXPECT_EQ(*status, 2);
        EXPECT_EQ(printed.err, "error: " + message + "\n\nFor more information, try '--help'.\n");
    }
    auto help = parse_line({"--help"});
    EXPECT_NE(help.out.find("are those of the interactive mode"), std::string::npos);
    EXPECT_EQ(parse_line({"run", "--help"}).out.find("interactive mode"), std::string::npos);
    auto add = parse_line({"mcp", "add", "--help"}).out;
    for (const auto* value : {"- auto: ", "- legacy: ", "- modern: "})
        EXPECT_NE(add.find(value), std::string::npos) << value;
}

TEST(CliGrammar, PrintsHelpAndTheVersionOnStandardOutputWithStatus0) {
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"-V"}, "0.0.87\n"},
        {{"--version"}, "0.0.87\n"},
        {{"--help"}, "Usage: korvel [OPTIONS] [COMMAND]"},
        {{"-h"}, "Usage: korvel [OPTIONS] [COMMAND]"},
        {{"run", "--help"}, "Usage: korvel run [OPTIONS] [PROMPT]"},
        {{"sessions", "-h"}, "Usage: korvel session [OPTIONS] [ID]"},
        {{"mcp", "--help"}, "Usage: korvel mcp [OPTIONS] <COMMAND>"},
        {{"mcp", "add", "--help"}, "Usage: korvel mcp add [OPTIONS] [NAME] [ARG]..."},
        {{"auth", "login", "-h"}, "Usage: korvel auth login [OPTIONS]"},
        {{"auth", "--help"}, "\nOptions that are not given are asked for on a terminal\n"},
        {{"serve", "--help"},
         "\nOn a loopback address only the processes of the user running the server may "
         "connect. Once a bearer token is set in KORVEL_SERVE_TOKEN, every client must send it "
         "as `Authorization: Bearer TOKEN`, the server's own user's included, and other users' "
         "may connect with it. Any other address needs the token.\n"},
    };
    for (const auto& [line, expected] : cases) {
        auto printed = parse_line(line);
        const int* status = std::get_if<int>(&printed.parsed);
        ASSERT_NE(status, nullptr) << ::testing::PrintToString(line);
        EXPECT_EQ(*status, 0);
        EXPECT_NE(printed.out.find(expected), std::string::npos) << printed.out;
        EXPECT_TRUE(printed.err.empty());
    }
    EXPECT_EQ(std::get<int>(parse_line({"-V"}).parsed), 0);
    EXPECT_EQ(parse_line({"-V"}).out, "0.0.87\n");
}

TEST(CliGrammar, McpWithoutASubcommandShowsItsHelpWithStatus2) {
    auto printed = parse_line({"mcp"});
    EXPECT_EQ(std::get<int>(printed.parsed), 2);
    EXPECT_NE(printed.err.find("Usage: korvel mcp [OPTIONS] <COMMAND>"), std::string::npos);
    EXPECT_NE(printed.err.find("  list    List saved MCP servers and test their connections and "
                               "tool discovery\n"),
              std::string::npos)
        << printed.err;
}

TEST(CliGrammar, ReadsTheRootOptions) {
    auto plain = accepted({});
    EXPECT_FALSE(plain.command);
    EXPECT_FALSE(plain.model);
    EXPECT_FALSE(plain.resume);
    EXPECT_FALSE(plain.options.no_tools);

    auto cli = accepted({"-m", "me@anthropic/m:v", "-s", "be brief", "--mcp-config", "b.json",
                         "--mcp-config", "a.json"});
    EXPECT_EQ(cli.model, "me@anthropic/m:v");
    EXPECT_EQ(cli.options.system, "be brief");
    EXPECT_EQ(cli.options.mcp_configs, (std::vector<std::filesystem::path>{"b.json", "a.json"}));

    auto resumed = accepted({"--continue", "--no-tools"});
    EXPECT_TRUE(resumed.resume);
    EXPECT_TRUE(resumed.options.no_tools);
    EXPECT_TRUE(accepted({"-c", "--mcp-config", "x"}).resume);
}

TEST(CliGrammar, ReadsRun) {
    auto bare = command_of<Command::Run>({"run"});
    EXPECT_FALSE(bare.prompt);
    EXPECT_FALSE(bare.model);
    EXPECT_EQ(bare.format, run::Format::Text);

    auto run =
        command_of<Command::Run>({"run", "--model", "a/b:c", "-s", "sys", "--mcp-config", "one",
                                  "--mcp-config", "two", "--format", "events", "the prompt"});
    EXPECT_EQ(run.model, "a/b:c");
    EXPECT_EQ(run.options.system, "sys");
    EXPECT_EQ(run.options.mcp_configs, (std::vector<std::filesystem::path>{"one", "two"}));
    EXPECT_EQ(run.format, run::Format::Events);
    EXPECT_EQ(run.prompt, "the prompt");

    EXPECT_EQ(command_of<Command::Run>({"run", ""}).prompt, "");
    EXPECT_EQ(command_of<Command::Run>({"run", "providers"}).prompt, "providers");
    EXPECT_TRUE(command_of<Command::Run>({"run", "--no-tools", "x"}).options.no_tools);
}

TEST(CliGrammar, ReadsSession) {
    auto list = command_of<Command::Session>({"session"}).arguments;
    EXPECT_FALSE(list.id);
    EXPECT_EQ(list.limit, 20u);
    EXPECT_EQ(command_of<Command::Session>({"sessions", "-a", "-n", "3"}).arguments.limit, 3u);
    EXPECT_TRUE(command_of<Command::Session>({"sessions", "-a"}).arguments.all);

    auto prompt =
        command_of<Command::Session>({"session", "ab12", "-p", "more", "--mcp-config", "m.json"})
            .arguments;
    EXPECT_EQ(prompt.id, "ab12");
    EXPECT_EQ(prompt.prompt, "more");
    EXPECT_EQ(prompt.mcp_configs, (std::vector<std::filesystem::path>{"m.json"}));

    auto title = command_of<Command::Session>({"session", "ab12", "--title", "New"}).arguments;
    EXPECT_EQ(title.title, "New");
    EXPECT_TRUE(command_of<Command::Session>({"session", "ab", "--delete"}).arguments.remove);
    EXPECT_TRUE(command_of<Command::Session>({"session", "ab", "--no-tools"}).arguments.no_tools);
}

TEST(CliGrammar, ReadsTheOtherCommands) {
    EXPECT_FALSE(command_of<Command::Models>({"models"}).provider);
    EXPECT_EQ(command_of<Command::Models>({"models", "me@openai"}).provider, "me@openai");
    EXPECT_FALSE(command_of<Command::Auth>({"auth"}).command);

    auto login = command_of<Command::Auth>(
        {"auth", "login", "--provider", "anthropic", "--method", "api-key"});
    ASSERT_TRUE(login.command);
    const auto& fields = std::get<AuthCommand::Login>(login.command->kind);
    EXPECT_EQ(fields.provider, "anthropic");
    EXPECT_EQ(fields.method, "api-key");
    auto logout = command_of<Command::Auth>({"auth", "logout"});
    ASSERT_TRUE(logout.command);
    EXPECT_FALSE(std::get<AuthCommand::Logout>(logout.command->kind).provider);

    auto serve = command_of<Command::Serve>({"serve"});
    EXPECT_EQ(serve.listen, "127.0.0.1:4280");
    auto origins =
        command_of<Command::Serve>({"serve", "--listen", "0.0.0.0:0", "--allow-origin", "http://a",
                                    "--allow-origin", "http://b", "--no-tools", "-s", "sys"});
    EXPECT_EQ(origins.listen, "0.0.0.0:0");
    EXPECT_EQ(origins.allowed_origins, (std::vector<std::string>{"http://a", "http://b"}));
    EXPECT_TRUE(origins.options.no_tools);
    EXPECT_EQ(origins.options.system, "sys");

    auto update = command_of<Command::Update>({"update", "--force", "--skip-version-check"});
    EXPECT_TRUE(update.options.force);
    EXPECT_TRUE(update.options.skip_version_check);
    command_of<Command::Providers>({"providers"});
    command_of<Command::Info>({"info"});
    command_of<Command::Doctor>({"doctor"});
}

TEST(CliGrammar, ReadsTheMcpSubcommands) {
    auto add = command_of<Command::Mcp>(
        {"mcp", "add", "files", "--command", "server --flag", "--env", "A=1=2", "--env",
         "B=", "--cwd", "dir", "--timeout", "5", "--protocol-era", "legacy", "--", "x", "y"});
    const auto& options = std::get<mcp::Command::Add>(add.command.kind).options;
    EXPECT_EQ(options.name, "files");
    EXPECT_EQ(options.command, "server --flag");
    EXPECT_EQ(options.env, (std::vector<mcp::Pair>{{"A", "1=2"}, {"B", ""}}));
    EXPECT_EQ(options.cwd, std::filesystem::path("dir"));
    EXPECT_EQ(options.timeout, 5);
    EXPECT_EQ(options.protocol_era, "legacy");
    EXPECT_EQ(options.args, (std::vector<std::string>{"x", "y"}));

    auto url = command_of<Command::Mcp>(
        {"mcp", "add", "web", "--url", "https://x", "--header", "Authorization=Bearer t"});
    const auto& web = std::get<mcp::Command::Add>(url.command.kind).options;
    EXPECT_EQ(web.protocol_era, "auto");
    EXPECT_EQ(web.timeout, 60000);
    EXPECT_EQ(web.header, (std::vector<mcp::Pair>{{"Authorization", "Bearer t"}}));

    auto search = command_of<Command::Mcp>({"mcp", "search", "git", "hub"});
    EXPECT_EQ(std::get<mcp::Command::Search>(search.command.kind).query,
              (std::vector<std::string>{"git", "hub"}));
    auto auth = command_of<Command::Mcp>({"mcp", "auth", "web", "--token"});
    EXPECT_TRUE(std::get<mcp::Command::Auth>(auth.command.kind).token);
    EXPECT_EQ(std::get<mcp::Command::Remove>(
                  command_of<Command::Mcp>({"mcp", "remove", "web"}).command.kind)
                  .name,
              "web");
    auto serve = command_of<Command::Mcp>(
        {"mcp", "serve", "--agent", "-m", "a/b:c", "--mcp-config", "one", "--mcp-config", "two"});
    const auto& served = std::get<mcp::Command::Serve>(serve.command.kind).options;
    EXPECT_TRUE(served.agent);
    EXPECT_EQ(served.model, "a/b:c");
    EXPECT_EQ(served.mcp_configs, (std::vector<std::filesystem::path>{"one", "two"}));
    EXPECT_TRUE(std::holds_alternative<mcp::Command::List>(
        command_of<Command::Mcp>({"mcp", "list"}).command.kind));
}

}  // namespace
}  // namespace korvel::cli
