#include <gtest/gtest.h>

#include <string>

#include "bin/run/tests/binary.hpp"
#include "bin/update/checksum.hpp"

namespace {

using binary::Home;

const binary::Environment no_proxies = {
    {"HTTPS_PROXY", std::nullopt}, {"https_proxy", std::nullopt},
    {"HTTP_PROXY", std::nullopt},  {"http_proxy", std::nullopt},
    {"ALL_PROXY", std::nullopt},   {"all_proxy", std::nullopt},
    {"NO_PROXY", std::nullopt},    {"no_proxy", std::nullopt},
    {"TMUX", std::nullopt},        {"KORVEL_DOWNLOAD_URL", std::nullopt},
    {"COLORTERM", std::nullopt},   {"TERM", ""}};

// korvel info in a session of its own: without a controlling terminal.
binary::Outcome info(const Home& home, binary::Environment extra = {}) {
    platform::process::Command command{"setsid", {"-w", KORVEL_EXECUTABLE, "info"}};
    command.environment = home.environment();
    command.environment.insert(command.environment.end(), no_proxies.begin(), no_proxies.end());
    command.environment.insert(command.environment.end(), extra.begin(), extra.end());
    command.directory = home.work();
    return binary::spawn(std::move(command), std::nullopt);
}

TEST(InfoBinary, ReportsAFreshMachine) {
    Home home;
    auto outcome = info(home, {{"KORVEL_DOWNLOAD_URL", "https://u:pw@127.0.0.1:9/d"}});
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    auto sum = korvel::update::checksum::file(KORVEL_EXECUTABLE).value();
    auto config = home.config() / "korvel";
    EXPECT_EQ(outcome.out,
              "korvel 0.0.87  linux x86_64 \u00b7 korvel-linux-x86_64\n"
              "\nBinary\n"
              "  Executable  " KORVEL_EXECUTABLE
              "\n"
              "  SHA-256     " +
                  sum +
                  "\n"
                  "  Downloads   https://u:***@127.0.0.1:9/d \u00b7 KORVEL_DOWNLOAD_URL\n"
                  "\nStore\n"
                  "  Database    " +
                  home.database().string() +
                  " \u00b7 from XDG_DATA_HOME \u00b7 not created yet\n"
                  "  Config      " +
                  (config / "korvel.yml").string() +
                  " \u00b7 from XDG_CONFIG_HOME \u00b7 built-in config used\n"
                  "  Agents      " +
                  (config / "agents").string() +
                  " \u00b7 from XDG_CONFIG_HOME \u00b7 none\n"
                  "\nNetwork\n"
                  "  Proxy       not set\n"
                  "\nTerminal\n"
                  "  Streams     stdin \u2716  stdout \u2716  stderr \u2716\n"
                  "  TERM        \n"
                  "  COLORTERM   not set\n"
                  "  NO_COLOR    not set\n"
                  "  tmux        no\n"
                  "  Size        unknown\n");
    EXPECT_EQ(outcome.out.find('\x1b'), std::string::npos);
    EXPECT_EQ(outcome.err, "");
    EXPECT_TRUE(std::filesystem::is_empty(home.data()));
}

TEST(InfoBinary, ShowsTheProxyVariablesThatAreSetWithoutTheirPasswords) {
    Home home;
    auto lower = info(home, {{"http_proxy", "user:secret@proxy:3128"}});
    EXPECT_NE(lower.out.find("\nNetwork\n  http_proxy  user:***@proxy:3128\n\nTerminal"),
              std::string::npos)
        << lower.out;

    auto both = info(home, {{"HTTPS_PROXY", "http://u:secret@Proxy:8080"},
                            {"https_proxy", "http://other"},
                            {"no_proxy", "localhost"}});
    EXPECT_NE(both.out.find("\nNetwork\n  HTTPS_PROXY  http://u:***@proxy:8080/\n"
                            "  no_proxy     localhost\n\nTerminal"),
              std::string::npos)
        << both.out;
    EXPECT_EQ((lower.out + both.out).find("secret"), std::string::npos);
}

}  // namespace
