#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "bin/auth/authorize.hpp"
#include "bin/auth/listener.hpp"
#include "bin/auth/tests/clear_text.hpp"
#include "bin/run/tests/binary.hpp"
#include "net/tests/loopback.hpp"
#include "platform/process.hpp"
#include "platform/socket_owner.hpp"
#include "platform/tcp.hpp"
#include "providers/anthropic/tests/fake_api.hpp"

namespace {

using binary::Home;
using binary::korvel;

const std::string key = "sk-ant-api03-0123456789abcdefwxyz";

std::string empty_listing() {
    return R"({"data":[],"has_more":false})";
}

const std::string ids =
    "anthropic, claude, deepseek, google, kimi, lmstudio, ollama, openai, openrouter, xai";

TEST(AuthBinary, WithoutATerminalEveryChoiceMustBeGiven) {
    Home home;
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"auth", "login"}, "choose a provider with --provider (available: " + ids + ")"},
        {{"auth", "login", "--provider", "ollama"},
         "ollama: needs no login, but its server is not running (start it with `ollama serve`)"},
        {{"auth", "logout", "--provider", "lmstudio"},
         "lmstudio: needs no login, so there is nothing to log out of"},
        {{"auth", "logout"}, "no provider is logged in"},
        {{"auth", "logout", "--provider", "work@anthropic"}, "work@anthropic: not logged in"},
        {{"auth", "login", "--provider", "anthropic", "--method", "nope"},
         "anthropic: unknown login method `nope` (available: api-key)"},
        {{"auth", "login", "--provider", "openai"},
         "openai: choose a login method with --method (available: chatgpt)"},
        {{"models", "nope"}, "unknown provider `nope` (available: " + ids + ")"},
        {{"models"}, "no provider is configured (log in with `korvel auth login`)"},
        {{"auth", "login", "--provider", "claude"},
         "claude: logins need a terminal; run `korvel auth login --provider claude` in one"},
    };
    for (const auto& [line, message] : cases) {
        auto outcome = korvel(home, line);
        EXPECT_EQ(outcome.status, 1) << ::testing::PrintToString(line);
        EXPECT_EQ(outcome.err, "Error: " + message + "\n") << ::testing::PrintToString(line);
        EXPECT_EQ(outcome.out, "");
    }
    auto listing = korvel(home, {"auth"});
    EXPECT_EQ(listing.status, 0);
    EXPECT_EQ(listing.out, "");
    EXPECT_EQ(listing.err, "No provider is logged in (log in with `korvel auth login`)\n");
}

TEST(AuthBinary, ProvidersListsTheRegistry) {
    Home home;
    std::string expected;
    for (std::size_t at = 0; at != std::string::npos;) {
        auto comma = ids.find(", ", at);
        expected += ids.substr(at, comma - at) + "\n";
        at = comma == std::string::npos ? comma : comma + 2;
    }
    auto outcome = korvel(home, {"providers"});
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.out, expected);
}

TEST(AuthBinary, APipedKeyIsVerifiedSavedListedAndLoggedOut) {
    fake::AnthropicApi api;
    api.on_listing({200, empty_listing()});
    Home home;
    binary::Environment env{{"ANTHROPIC_BASE_URL", api.base()}};

    auto login = korvel(home, {"auth", "login", "--provider", "anthropic", "--method", "api-key"},
                        key + "\n", env);
    EXPECT_EQ(login.status, 0) << login.err;
    EXPECT_EQ(login.out, "Logged in to anthropic\n");
    EXPECT_EQ(login.err, "Verifying the API key…\n");
    auto checks = api.received("/v1/models");
    ASSERT_EQ(checks.size(), 1u);
    EXPECT_EQ(checks[0].header("x-api-key"), key);
    // Sealed in the store, never in the clear.
    EXPECT_EQ(binary::sqlite(home.database(), "select count(*) from credentials;"), "1\n");
    EXPECT_FALSE(clear_text::stored(home, "0123456789abcdef"));

    auto again = korvel(home, {"auth", "login", "--provider", "anthropic", "--method", "api-key"},
                        key + "\n", env);
    EXPECT_EQ(again.status, 1);
    EXPECT_EQ(again.err,
              "Error: anthropic is logged in already; log in to another account with "
              "`--provider <name>@anthropic`\n");

    api.on_listing({200, empty_listing()});
    auto work =
        korvel(home, {"auth", "login", "--provider", "work@anthropic", "--method", "api-key"},
               "sk-short\n", env);
    EXPECT_EQ(work.status, 0) << work.err;
    EXPECT_EQ(work.out, "Logged in to work@anthropic\n");

    auto taken = korvel(home, {"auth", "login", "--provider", "work@openai"}, "k\n", env);
    EXPECT_EQ(taken.err,
              "Error: the account name `work` is taken by `work@anthropic`; choose another "
              "name\n");

    auto listing = korvel(home, {"auth"}, std::nullopt, env);
    EXPECT_EQ(listing.status, 0);
    EXPECT_EQ(listing.out,
              "anthropic       api-key  API key sk-ant-…wxyz\n"
              "work@anthropic  api-key  API key\n");
    EXPECT_EQ(listing.out.find('\x1b'), std::string::npos);

    auto choose = korvel(home, {"auth", "logout"}, std::nullopt, env);
    EXPECT_EQ(choose.err,
              "Error: choose an account with --provider (logged in: anthropic, "
              "work@anthropic)\n");
    auto out = korvel(home, {"auth", "logout", "--provider", "anthropic"}, std::nullopt, env);
    EXPECT_EQ(out.status, 0) << out.err;
    EXPECT_EQ(out.out, "Logged out of anthropic\n");
    auto gone = korvel(home, {"auth", "logout", "--provider", "anthropic"}, std::nullopt, env);
    EXPECT_EQ(gone.err, "Error: anthropic: not logged in\n");
}

TEST(AuthBinary, ADamagedCredentialHidesNoOther) {
    Home home;
    home.log_in("anthropic", "sk-ant-api03-0123456789abcdefwxyz");
    home.log_in("openrouter", "sk-or-v1-0123456789abcdefwxyz");
    // An expiry in milliseconds, which no reader takes for a time.
    binary::sqlite(home.database(),
                   "INSERT INTO credentials VALUES ('openai', '', 'chatgpt', "
                   "'{\"type\":\"oauth\",\"access_token\":\"a\",\"expires_at\":"
                   "1767000000000}');");

    auto listing = korvel(home, {"auth"});
    EXPECT_EQ(listing.status, 0) << listing.err;
    EXPECT_EQ(listing.out,
              "anthropic   api-key  API key sk-ant-…wxyz\n"
              "openai      chatgpt  cannot be read (invalid credential of `openai`: the expiry "
              "1767000000000 lies beyond the supported times); remove it with `korvel auth "
              "logout --provider openai`\n"
              "openrouter  api-key  API key sk-or-v…wxyz\n");
    EXPECT_EQ(listing.err, "");

    auto choose = korvel(home, {"auth", "logout"});
    EXPECT_EQ(choose.err,
              "Error: choose an account with --provider (logged in: anthropic, openrouter, "
              "openai)\n");
    auto out = korvel(home, {"auth", "logout", "--provider", "openai"});
    EXPECT_EQ(out.status, 0) << out.err;
    EXPECT_EQ(out.out, "Logged out of openai\n");
    auto after = korvel(home, {"auth"});
    EXPECT_EQ(after.out,
              "anthropic   api-key  API key sk-ant-…wxyz\n"
              "openrouter  api-key  API key sk-or-v…wxyz\n");
}

// A Claude Code whose `auth status` says nothing readable is one row that cannot be read, not an
// error that hides the saved keys.
TEST(AuthBinary, AnUnreadableClaudeLoginHidesNoOther) {
    Home home;
    home.log_in("anthropic", "sk-ant-api03-0123456789abcdefwxyz");
    home.write("bin/claude", "#!/bin/sh\necho 'not a status'\n");
    auto claude = home.root / "bin" / "claude";
    std::filesystem::permissions(claude, std::filesystem::perms::owner_all);

    auto listing = korvel(home, {"auth"}, std::nullopt, {{"CLAUDE_EXECUTABLE", claude.string()}});
    EXPECT_EQ(listing.status, 0) << listing.err;
    EXPECT_EQ(listing.out,
              "anthropic  api-key   API key sk-ant-…wxyz\n"
              "claude     external  cannot be read (Claude Code returned invalid authentication "
              "status)\n");
    EXPECT_EQ(listing.err, "");
}

TEST(AuthBinary, ModelsListsTheAccountsModels) {
    fake::AnthropicApi api;
    Home home;
    home.log_in("anthropic");
    api.on_listing({200, R"({"data":[{"id":"claude-test"}],"has_more":false})"});
    auto outcome =
        korvel(home, {"models", "anthropic"}, std::nullopt, {{"ANTHROPIC_BASE_URL", api.base()}});
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    auto lines = binary::lines(outcome.out);
    ASSERT_FALSE(lines.empty());
    for (const auto& line : lines)
        EXPECT_TRUE(line.starts_with("anthropic/claude-test:")) << line;

    auto none = korvel(home, {"models", "openai"});
    EXPECT_EQ(none.err,
              "Error: openai: not logged in (run `korvel auth login --provider openai`)\n");
}

// Every provider's listing, with an id made to clear the screen, set the clipboard and split its
// line: `korvel models` writes it escaped.
TEST(AuthBinary, ModelsWriteTheListedIdsEscaped) {
    const std::string id = R"(evil\u001b[2J\u001b]52;c;SGk=\u0007\u009b\r\nline)";
    loopback::HttpServer server;
    // One answer for every listing's form: `data` of ids, `models` of names and ids.
    const std::string body = R"({"data":[{"id":")" + id + R"("}],"models":[{"name":")" + id +
                             R"(","id":")" + id + R"(","key":")" + id +
                             R"(","type":"llm","supportedGenerationMethods":["generateContent"]}],)"
                             R"("has_more":false})";
    auto handler = [&](const httplib::Request&, httplib::Response& response) {
        response.set_content(body, "application/json");
    };
    server->Get(".*", handler);
    server->Post(".*", handler);
    const std::string escaped = R"(evil\u{1b}[2J\u{1b}]52;c;SGk=\u{7}\u{9b}\r\nline)";
    for (const std::string provider :
         {"anthropic", "deepseek", "google", "kimi", "lmstudio", "ollama", "openrouter", "xai"}) {
        Home home;
        if (provider != "ollama" && provider != "lmstudio") home.log_in(provider);
        std::string variable = provider;
        std::transform(variable.begin(), variable.end(), variable.begin(), ::toupper);
        auto outcome = korvel(home, {"models", provider}, std::nullopt,
                              {{variable + "_BASE_URL", server.url("")}});
        EXPECT_EQ(outcome.status, 0) << provider << ": " << outcome.err;
        auto lines = binary::lines(outcome.out);
        EXPECT_FALSE(lines.empty()) << provider;
        for (const auto& line : lines)
            EXPECT_TRUE(line.starts_with(provider + "/" + escaped + ":"))
                << provider << ": " << line;
        for (char c : outcome.out)
            EXPECT_TRUE(c == '\n' || (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f))
                << provider << ": " << outcome.out;
    }
}

// Reads standard error of a running child until `text` has appeared.
std::string read_until(platform::process::Pipe& pipe, const std::string& text) {
    std::string seen;
    char buffer[4096];
    auto deadline = platform::process::Clock::now() + std::chrono::seconds(20);
    while (seen.find(text) == std::string::npos) {
        auto n = pipe.read(buffer, deadline);
        if (!n || *n == 0) break;
        seen.append(buffer, *n);
    }
    return seen;
}

// What curl, as the browser, receives from the listener: the status line and headers, then the
// body; run as nobody with `stranger`.
std::string get(std::uint16_t port, const std::string& target, bool stranger = false) {
    std::vector<std::string> arguments = {"--silent", "--include", "--max-time", "10",
                                          "http://localhost:" + std::to_string(port) + target};
    if (stranger)
        arguments.insert(arguments.begin(),
                         {"--reuid=65534", "--regid=65534", "--clear-groups", "curl"});
    return binary::spawn({stranger ? "setpriv" : "curl", arguments}, std::nullopt).out;
}

TEST(AuthBinary, ABrowserLoginWithoutATerminalWaitsForItsOwnRedirect) {
    if (!platform::tcp::Listener::loopback_port(1455))
        GTEST_SKIP() << "port 1455, where the OpenAI login listens, is in use";
    Home home;
    platform::process::Command command{
        KORVEL_EXECUTABLE, {"auth", "login", "--provider", "openai", "--method", "chatgpt"}};
    command.environment = home.environment();
    command.directory = home.work();
    command.input = platform::process::Stdio::Null;
    command.output = platform::process::Stdio::Pipe;
    command.error = platform::process::Stdio::Pipe;
    auto first = platform::process::Child::spawn(command);
    ASSERT_TRUE(first);
    const std::string opening = "Open this URL in a browser to log in:\n\n";
    auto shown = read_until(*first->error,
                            "Waiting for the browser, or paste the URL it was "
                            "redirected to:\n");
    ASSERT_TRUE(shown.starts_with(opening + "https://")) << shown;
    auto url = shown.substr(opening.size(), shown.find('\n', opening.size()) - opening.size());
    auto target = korvel::auth::authorize::redirect(url);
    ASSERT_TRUE(target && target->state) << url;
    const std::string state = *target->state;

    // A second login meanwhile finds the port taken and can only be pasted to.
    auto second = binary::korvel(home, command.arguments);
    EXPECT_NE(second.err.find("Paste the URL the browser was redirected to:\n"), std::string::npos)
        << second.err;
    EXPECT_EQ(second.status, 1);

    EXPECT_TRUE(get(1455, "/favicon.ico").starts_with("HTTP/1.1 404 Not Found\r\n"));
    // Another user's request is refused even with the state; a forged state gets its page; the
    // login waits on for its own redirect.
    if (platform::socket_owner::own_user() == 0) {
        auto stolen = get(1455, "/auth/callback?code=stolen&state=" + state, true);
        EXPECT_EQ(stolen.find("200 OK"), std::string::npos) << stolen;
    }
    auto forged = get(1455, "/auth/callback?code=c&state=forged");
    EXPECT_TRUE(forged.starts_with("HTTP/1.1 400 Bad Request\r\n")) << forged;
    EXPECT_TRUE(forged.ends_with(korvel::auth::authorize::foreign_page)) << forged;
    auto answered = get(1455,
                        "/auth/callback?error=access_denied&error_description=denied+here"
                        "&state=" +
                            state);
    EXPECT_TRUE(answered.starts_with("HTTP/1.1 200 OK\r\n")) << answered;
    EXPECT_TRUE(answered.ends_with(korvel::auth::authorize::page)) << answered;
    auto rest =
        binary::read_all(*first->error, platform::process::Clock::now() + std::chrono::seconds(20));
    auto status = first->wait(platform::process::Clock::now() + std::chrono::seconds(20));
    ASSERT_TRUE(status);
    EXPECT_EQ(status->code, 1);
    EXPECT_EQ(rest, "Error: openai: OpenAI authorization failed: denied here\n");
    EXPECT_EQ(binary::sqlite(home.database(), "select count(*) from credentials;"), "0\n");
}

TEST(AuthBinary, ABrowserLoginTakesThePastedRedirect) {
    Home home;
    const std::string pasted = "http://localhost:1455/auth/callback?code=c&state=forged\n";
    auto outcome = korvel(home, {"auth", "login", "--provider", "openai", "--method", "chatgpt"},
                          pasted + "a later line\n");
    EXPECT_EQ(outcome.status, 1);
    EXPECT_TRUE(outcome.err.starts_with("Open this URL in a browser to log in:\n\nhttps://"))
        << outcome.err;
    EXPECT_TRUE(outcome.err.ends_with(
        "redirected to:\nError: openai: OpenAI authorization response does not belong to this "
        "login\n"))
        << outcome.err;
    EXPECT_EQ(binary::sqlite(home.database(), "select count(*) from credentials;"), "0\n");
}

}  // namespace
