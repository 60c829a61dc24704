/*
 * Exercises the Ollama provider from the outside: how it takes its base URL from OLLAMA_BASE_URL,
 * how the probe for a running server answers, how login is refused and how the registry's factory
 * builds a working provider. Tests that depend on the variable set it through a ScopedEnv before
 * the call, because the environment is read when the call is made. Fake loopback servers record
 * the requests, so the tests can also check what was sent.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "providers/ollama/ollama.hpp"
#include "providers/ollama/tests/support.hpp"

namespace {

using namespace fake;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(Provider, TakesItsBaseUrlFromTheEnvironment) {
    struct Case {
        std::optional<std::string> variable;
        std::string base;  // or the error
    };
    // Whitespace at both ends goes before the trailing slashes do, so the second row keeps its
    // path and loses `// \n`. A value of which nothing is left, such as `/`, is an error, while
    // bytes that are not UTF-8 give the default, as an unset variable does.
    const Case cases[] = {
        {std::nullopt, "http://localhost:11434"},
        {" http://127.0.0.1:9000/ollama// \n", "http://127.0.0.1:9000/ollama"},
        {"", "Ollama base URL cannot be empty"},
        {"/", "Ollama base URL cannot be empty"},
        {"  ", "Ollama base URL cannot be empty"},
        {"\xff", "http://localhost:11434"},
    };
    for (const auto& c : cases) {
        ScopedEnv env("OLLAMA_BASE_URL", c.variable);
        auto provider = ollama::Ollama::from_env();
        EXPECT_EQ(provider ? provider->base_url() : provider.error().message(), c.base)
            << c.variable.value_or("(unset)");
    }
    auto defaults = ollama::Ollama::with_defaults();
    ASSERT_TRUE(defaults);
    EXPECT_EQ(defaults->request("POST", "api/chat").url, "http://localhost:11434/api/chat");
    EXPECT_TRUE(defaults->request("POST", "api/chat").headers.fields().empty());
}

TEST(Provider, ProbesForARunningServer) {
    OllamaServer running;
    running.on("api/version", {200, R"({"version":"0.12.0"})"});
    OllamaServer other;  // answers 404
    loopback::RawServer silent([](platform::tcp::Connection& connection) {
        loopback::closed_within(connection, 4s);  // accepts and never answers
    });
    struct Case {
        std::string base;
        bool answer;
        std::chrono::milliseconds within;
    };
    // A 404 and a refused connection both give false, not an error. The silent server holds its
    // connection for up to 4 s, so the last row stays under 2100 ms only if the probe gives up by
    // itself.
    const Case cases[] = {
        {running.base() + "/", true, 1000ms},
        {other.base(), false, 1000ms},
        {fmt::format("http://127.0.0.1:{}", closed_port()), false, 1000ms},
        {silent.url(""), false, 2100ms},
    };
    for (const auto& c : cases) {
        ScopedEnv env("OLLAMA_BASE_URL", c.base);
        auto start = Clock::now();
        auto answer = ollama::is_configured();
        auto took = Clock::now() - start;
        ASSERT_TRUE(answer) << c.base << ": " << answer.error().message();
        EXPECT_EQ(*answer, c.answer) << c.base;
        EXPECT_LT(took, c.within) << c.base;
    }
    auto probes = running.received("api/version");
    // One request over the whole loop means the probe asks once and does not repeat itself.
    ASSERT_EQ(probes.size(), 1u);
    EXPECT_EQ(probes[0].method, "GET");
    EXPECT_EQ(probes[0].header("User-Agent"), "korvel/0.0.87");
    EXPECT_EQ(probes[0].header("Authorization"), "");
    EXPECT_EQ(other.received("api/version").size(), 1u);
}

TEST(Provider, AnEmptyVariableAnswersAtOnceWhileAMeaninglessOneFails) {
    {
        ScopedEnv env("OLLAMA_BASE_URL", "");
        auto start = Clock::now();
        // This holds only for a result that has the value false; a result holding an error would
        // not compare equal.
        EXPECT_EQ(ollama::is_configured(), false);
        EXPECT_LT(Clock::now() - start, 50ms);
    }
    ScopedEnv env("OLLAMA_BASE_URL", "/");
    auto answer = ollama::is_configured();
    ASSERT_FALSE(answer);
    EXPECT_EQ(describe(answer.error()), "config Ollama base URL cannot be empty");
}

TEST(Provider, NeedsNoLogin) {
    auto provider = ollama::Ollama::with_defaults();
    ASSERT_TRUE(provider);
    EXPECT_TRUE(provider->login_methods().empty());
    for (const std::string method : {"api-key", ""}) {
        auto login = provider->login(method, core::provider::LoginMethod::Secret{"key"});
        ASSERT_FALSE(login);
        EXPECT_EQ(describe(login.error()),
                  "config Ollama needs no login; start its server with `ollama serve`");
    }
}

TEST(Provider, RegistryCreatesItFromTheEnvironment) {
    OllamaServer server;
    ScopedEnv env("OLLAMA_BASE_URL", server.base());
    auto provider = ollama::create();
    ASSERT_TRUE(provider);
    server.on("api/tags", {200, R"({"models":[]})"});
    auto models = (*provider)->list_models();
    ASSERT_TRUE(models) << models.error().message();
    EXPECT_TRUE(models->empty());
    // The count covers create() as well, so building the provider does not list the models.
    EXPECT_EQ(server.received("api/tags").size(), 1u);
}

}  // namespace
