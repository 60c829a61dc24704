#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "bin/auth/tests/clear_text.hpp"
#include "bin/console/prompt/tests/tmux.hpp"
#include "bin/run/tests/binary.hpp"
#include "providers/anthropic/tests/fake_api.hpp"
#include "stores/local/local.hpp"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// korvel in the pane with the folders of `home`, through env(1) so the pane's shell gets them.
std::vector<std::string> korvel_in(const binary::Home& home, std::vector<std::string> arguments,
                                   const binary::Environment& extra = {}) {
    std::vector<std::string> line{"env"};
    auto environment = home.environment();
    environment.insert(environment.end(), extra.begin(), extra.end());
    for (const auto& [name, value] : environment) {
        if (value)
            line.push_back(name + "=" + *value);
        else
            line.insert(line.begin() + 1, {"-u", name});
    }
    line.push_back(KORVEL_EXECUTABLE);
    line.insert(line.end(), arguments.begin(), arguments.end());
    return line;
}

// The file's text once it holds `text`, or what it holds after five seconds.
std::string file_once(const std::filesystem::path& path, const std::string& text) {
    std::string held;
    for (int i = 0; i < 100; ++i) {
        std::ifstream in(path);
        held.assign(std::istreambuf_iterator<char>(in), {});
        if (held.find(text) != std::string::npos) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return held;
}

// A saved credential of any account, with or without a login method.
void save(const binary::Home& home, const std::string& provider,
          const std::optional<std::string>& name, const std::optional<std::string>& method,
          const core::provider::Credential& credential) {
    auto store = local::Local::open(home.database());
    ASSERT_TRUE(store) << store.error().message;
    ASSERT_TRUE(store->save_credential(provider, name, method, credential));
}

TEST(AuthTmux, ATypedKeyShowsOnlyBulletsAndItsMask) {
    fake::AnthropicApi api;
    api.on_listing({200, R"({"data":[],"has_more":false})"});
    binary::Home home;
    const std::string key = "sk-ant-api03-0123456789abcdefwxyz";
    tmux::Tmux pane(korvel_in(home, {"auth", "login", "--provider", "anthropic"},
                              {{"ANTHROPIC_BASE_URL", api.base()}}),
                    false);
    // One method is still offered for choice.
    ASSERT_THAT(pane.wait_for("? Login method"), HasSubstr("❯ api-key   Anthropic API key"));
    pane.keys({"Enter"});
    ASSERT_THAT(pane.wait_for("? Anthropic API key"), HasSubstr("paste or type it"));
    pane.keys({"-l", key});
    EXPECT_THAT(pane.wait_for("••••••••••"), Not(HasSubstr("0123456789")));
    pane.keys({"Enter"});
    auto shown = pane.wait_for("✔ Logged in to anthropic");
    EXPECT_THAT(shown, HasSubstr("✔ Anthropic API key sk-ant-…wxyz"));
    EXPECT_THAT(shown, HasSubstr("✔ API key verified"));
    EXPECT_THAT(shown, HasSubstr("✔ Logged in to anthropic"));
    EXPECT_THAT(shown, Not(HasSubstr("0123456789")));
    // Read once korvel has let the database go.
    std::string saved;
    for (int i = 0; i < 100 && saved != "1\n"; ++i) {
        saved = binary::sqlite(home.database(), "select count(*) from credentials;");
        if (saved != "1\n") std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(saved, "1\n");
    EXPECT_FALSE(clear_text::stored(home, "0123456789abcdef"));
}

TEST(AuthTmux, AKeyTheServiceRefusesIsAskedForAgain) {
    const std::string refusal =
        R"({"type":"error","error":{"type":"authentication_error","message":"invalid x-api-key"}})";
    for (bool cancel : {false, true}) {
        SCOPED_TRACE(cancel ? "cancelled" : "entered");
        fake::AnthropicApi api;
        api.on_listing({401, refusal});
        api.on_listing({200, R"({"data":[],"has_more":false})"});
        binary::Home home;
        tmux::Tmux pane(
            korvel_in(home, {"auth", "login", "--provider", "anthropic", "--method", "api-key"},
                      {{"ANTHROPIC_BASE_URL", api.base()}}),
            false);
        ASSERT_THAT(pane.wait_for("? Anthropic API key"), HasSubstr("paste or type it"));
        pane.keys({"-l", "sk-wrong"});
        pane.keys({"Enter"});
        auto refused = pane.wait_for("invalid x-api-key");
        EXPECT_THAT(refused, HasSubstr("✖ Verifying the API key failed"));
        EXPECT_THAT(refused, HasSubstr("anthropic: Anthropic API returned 401 Unauthorized"));
        EXPECT_THAT(refused, Not(HasSubstr("log in again")));
        std::string shown;
        for (int i = 0; i < 100; ++i) {
            shown = pane.pane();
            auto after = shown.find("invalid x-api-key");
            if (shown.find("? Anthropic API key", after) != std::string::npos) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        EXPECT_NE(shown.find("? Anthropic API key", shown.find("invalid x-api-key")),
                  std::string::npos)
            << shown;
        if (cancel) {
            pane.keys({"Escape"});
            EXPECT_THAT(pane.wait_for("Error: login was cancelled"), Not(HasSubstr("Logged in")));
            EXPECT_EQ(api.received("/v1/models").size(), 1u);
            continue;
        }
        pane.keys({"-l", "sk-right"});
        pane.keys({"Enter"});
        pane.wait_for("✔ Logged in to anthropic");
        auto checked = api.received("/v1/models");
        ASSERT_EQ(checked.size(), 2u);
        EXPECT_EQ(checked[0].header("x-api-key"), "sk-wrong");
        EXPECT_EQ(checked[1].header("x-api-key"), "sk-right");
    }
}

TEST(AuthTmux, ARunWithoutAnyLoginOffersTheProviders) {
    binary::Home home;
    tmux::Tmux pane(korvel_in(home, {"run", "hi"}), false);
    auto shown = pane.wait_for("? Provider");
    EXPECT_THAT(shown, HasSubstr("◆ No provider is logged in; log in to one to continue"));
    EXPECT_THAT(shown, HasSubstr("❯ anthropic"));
    EXPECT_THAT(shown, HasSubstr("local · ollama serve"));
    pane.keys({"C-c"});
    EXPECT_THAT(pane.wait_for("Error: login was cancelled"), HasSubstr("✖ Provider"));
}

TEST(AuthTmux, EnterOpensTheBrowserAndEscCancelsTheLogin) {
    binary::Home home;
    // The browser opener of the desktop, faked: it records the URL it was given.
    auto bin = home.root / "bin";
    home.write("bin/xdg-open", "#!/bin/sh\nprintf '%s' \"$1\" > \"$(dirname \"$0\")/opened\"\n");
    std::filesystem::permissions(bin / "xdg-open", std::filesystem::perms::owner_all);
    tmux::Tmux pane(
        korvel_in(home, {"auth", "login", "--provider", "openai", "--method", "chatgpt"},
                  {{"PATH", bin.string() + ":/usr/bin:/bin"}}),
        false);
    auto shown = pane.wait_for("enter opens the URL");
    EXPECT_THAT(shown, HasSubstr("◆ Open this URL in a browser to log in"));
    bool listening = shown.find("Waiting for the browser…") != std::string::npos;
    pane.keys({"Enter"});
    // Without the listener the row is longer and its hint cut.
    EXPECT_THAT(pane.wait_for("URL opened"), HasSubstr("URL opened · or paste"));
    std::string opened;
    for (int i = 0; i < 100 && opened.empty(); ++i) {
        std::ifstream in(bin / "opened");
        std::getline(in, opened);
        if (opened.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (listening) {
        // The opener's command line, which every user can read, names only the listener, which
        // sends the browser on to the authorization URL.
        EXPECT_EQ(opened, "http://127.0.0.1:1455/korvel/login");
        auto sent = binary::spawn({"curl", {"--silent", "--include", "--max-time", "10", opened}},
                                  std::nullopt)
                        .out;
        std::erase(shown, '\n');
        std::smatch location;
        ASSERT_TRUE(std::regex_search(sent, location, std::regex("\r\nLocation: (\\S+)\r\n")))
            << sent;
        EXPECT_TRUE(location[1].str().starts_with("https://auth.openai.com/oauth/authorize?"))
            << location[1];
        EXPECT_THAT(shown, HasSubstr(location[1].str()));
    } else {
        EXPECT_TRUE(opened.starts_with("https://")) << opened;
        EXPECT_THAT(shown, HasSubstr(opened.substr(0, 40)));
    }
    pane.keys({"Escape"});
    shown = pane.wait_for("Error: login was cancelled");
    EXPECT_THAT(shown, HasSubstr("✖ Authorization cancelled"));
    if (!listening) GTEST_LOG_(INFO) << "port 1455 was taken: the paste-only prompt ran";
}

TEST(AuthTmux, WithStandardErrorRedirectedTheKeyIsTypedWithoutEcho) {
    fake::AnthropicApi api;
    api.on_listing({200, R"({"data":[],"has_more":false})"});
    binary::Home home;
    const std::string key = "sk-ant-api03-0123456789abcdefwxyz";
    std::filesystem::path err;
    auto in_pane = [&](const char* name) {
        err = home.root / name;
        std::vector<std::string> line{"sh", "-c", "exec \"$@\" 2>\"$0\"", err.string()};
        auto command =
            korvel_in(home, {"auth", "login", "--provider", "anthropic", "--method", "api-key"},
                      {{"ANTHROPIC_BASE_URL", api.base()}});
        line.insert(line.end(), command.begin(), command.end());
        return line;
    };
    {
        tmux::Tmux pane(in_pane("cancelled"), false);
        ASSERT_EQ(file_once(err, "API key: "), "Anthropic API key: ");
        pane.keys({"-l", "sk-half"});
        pane.keys({"C-c"});
        EXPECT_EQ(file_once(err, "Error"), "Anthropic API key: \nError: login was cancelled\n");
        EXPECT_THAT(pane.pane(), Not(HasSubstr("sk-half")));
    }
    {
        tmux::Tmux pane(in_pane("entered"), false);
        ASSERT_EQ(file_once(err, "API key: "), "Anthropic API key: ");
        pane.keys({"-l", key});
        pane.keys({"Enter"});
        EXPECT_THAT(pane.wait_for("Logged in to anthropic"), Not(HasSubstr("0123456789")));
        EXPECT_EQ(file_once(err, "…\n"), "Anthropic API key: \nVerifying the API key…\n");
        ASSERT_EQ(api.received("/v1/models").size(), 1u);
        EXPECT_EQ(api.received("/v1/models")[0].header("x-api-key"), key);
    }
}

TEST(AuthTmux, TheFallbackLogsInToTheAccountOfTheModel) {
    binary::Home home;
    tmux::Tmux pane(korvel_in(home, {"run", "--model", "work@anthropic/claude-test:default", "hi"}),
                    false);
    auto shown = pane.wait_for("? Login method");
    EXPECT_THAT(shown, HasSubstr("◆ work@anthropic is not logged in; log in to continue"));
    pane.keys({"Escape"});
    EXPECT_THAT(pane.wait_for("Error: login was cancelled"), HasSubstr("✖ Login method"));
}

TEST(AuthTmux, LogoutOffersTheAccountsOfTheNamedProviderOnly) {
    binary::Home home;
    home.log_in("anthropic");
    save(home, "anthropic", "work", "api-key", core::provider::Credential::ApiToken{"sk-work"});
    save(home, "openai", "other", "api-key", core::provider::Credential::ApiToken{"sk-other"});
    tmux::Tmux pane(korvel_in(home, {"auth", "logout", "--provider", "anthropic"}), false);
    auto shown = pane.wait_for("? Account");
    EXPECT_THAT(shown, HasSubstr("❯ anthropic"));
    EXPECT_THAT(shown, HasSubstr("  work@anthropic"));
    EXPECT_THAT(shown, Not(HasSubstr("other@openai")));
    pane.keys({"Down", "Enter"});
    EXPECT_THAT(pane.wait_for("Logged out of work@anthropic"),
                HasSubstr("✔ Account work@anthropic"));
    // Read once korvel has let the database go.
    std::string left;
    for (int i = 0; i < 100 && left.empty(); ++i) {
        left = binary::sqlite(home.database(),
                              "select provider || ':' || coalesce(account, '') from credentials "
                              "order by provider;");
        if (left.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(left, "anthropic:\nopenai:other\n");
}

TEST(AuthTmux, TheListingMarksWhatIsUsable) {
    binary::Home home;
    auto expired = std::chrono::system_clock::now() - std::chrono::hours(1);
    save(home, "anthropic", std::nullopt, std::nullopt,
         core::provider::Credential::OAuth{"a", std::nullopt, expired});
    save(home, "anthropic", "work", "api-key", core::provider::Credential::ApiToken{"sk-work"});
    tmux::Tmux pane(korvel_in(home, {"auth"}), false);
    auto shown = pane.wait_for("work@anthropic");
    EXPECT_THAT(shown, HasSubstr("✖ anthropic       -        OAuth token, expired"));
    EXPECT_THAT(shown, HasSubstr("✔ work@anthropic  api-key  API key"));

    // A non-empty NO_COLOR leaves out the colours and keeps the bold; an empty one does not count.
    for (const char* no_color : {"1", ""}) {
        tmux::Tmux painted(korvel_in(home, {"auth"}, {{"NO_COLOR", no_color}}), false);
        painted.wait_for("work@anthropic");
        auto sequences = painted.run({"capture-pane", "-p", "-e"});
        EXPECT_THAT(sequences, HasSubstr("\x1b[1mwork@anthropic")) << no_color;
        if (*no_color)
            EXPECT_THAT(sequences, Not(HasSubstr("38;5;"))) << sequences;
        else
            EXPECT_THAT(sequences, HasSubstr("\x1b[38;5;75mapi-key")) << sequences;
    }
}

TEST(AuthTmux, APastedRedirectOrTheListenerAnswersTheBrowserLogin) {
    binary::Home home;
    auto login = korvel_in(home, {"auth", "login", "--provider", "openai", "--method", "chatgpt"});
    const std::string refused =
        "Error: openai: OpenAI authorization response does not belong to this login";
    {
        tmux::Tmux pane(login, false);
        pane.wait_for("enter opens the URL");
        pane.paste("http://localhost:1455/auth/callback?code=c&state=forged\r\n");
        EXPECT_THAT(pane.wait_for("? Redirect URL"), HasSubstr("state=forged"));
        pane.keys({"Enter"});
        EXPECT_THAT(pane.wait_for(refused), HasSubstr("✔ Authorization received"));
    }
    tmux::Tmux pane(login, false);
    auto shown = pane.wait_for("enter opens the URL");
    if (shown.find("Waiting for the browser…") == std::string::npos)
        GTEST_SKIP() << "port 1455, where the OpenAI login listens, is in use";
    // The URL as one line, however the pane broke it.
    std::erase(shown, '\n');
    std::smatch state;
    ASSERT_TRUE(std::regex_search(shown, state, std::regex("[?&]state=([A-Za-z0-9_-]+)&")))
        << shown;
    auto fetch = [](const std::string& query) {
        return binary::spawn({"curl",
                              {"--silent", "--max-time", "10",
                               "http://127.0.0.1:1455/auth/callback?" + query}},
                             std::nullopt)
            .out;
    };
    // A forged answer leaves the login waiting for its own.
    EXPECT_THAT(fetch("code=c&state=x"), HasSubstr("does not belong to the login"));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_THAT(pane.wait_for("enter opens the URL"), HasSubstr("Waiting for the browser…"));
    EXPECT_THAT(fetch("error=access_denied&state=" + state[1].str()),
                HasSubstr("You can close this page"));
    EXPECT_THAT(pane.wait_for("Error: openai: OpenAI authorization failed: access_denied"),
                HasSubstr("✔ Authorized in the browser"));
}

}  // namespace
