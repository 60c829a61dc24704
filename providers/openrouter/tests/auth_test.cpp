/*
 * Runs whole logins against a fake HTTP service and a local credential store. The helpers flatten
 * a login into a list of texts, one for each step or error, so that a test can compare the
 * complete course of it at once. The tests then look at both ends: which requests reached the
 * fake, and what the store holds afterwards, in readable and in stored form. The last test feeds
 * the reader of pasted authorization codes directly.
 */
#include "providers/openrouter/auth.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "providers/common/form.hpp"
#include "providers/openrouter/tests/describe.hpp"
#include "providers/openrouter/tests/support.hpp"
#include "providers/openrouter/url.hpp"

namespace {

using core::provider::LoginItem;
using core::provider::LoginMethod;
using core::provider::LoginStep;
using ::testing::ElementsAre;
using namespace fake;

// Every item of a login, as texts.
std::vector<std::string> steps(core::IteratorPtr<LoginItem> login) {
    std::vector<std::string> texts;
    // The cap of ten pulls lets a login that never ends fail the check below instead of hanging
    // the test.
    for (int i = 0; i < 10; ++i) {
        auto item = login->next();
        if (!item) break;
        // An error does not break the loop, so an item that wrongly followed it would show up in
        // the list and fail the comparison.
        if (!*item)
            texts.push_back(describe(item->error()));
        else
            texts.push_back(**item == LoginStep::VerifyingApiKey ? "verifying the API key"
                                                                 : "exchanging the code");
    }
    EXPECT_FALSE(login->next()) << "an ended login stays ended";
    return texts;
}

// Tells the two ways to fail apart: an error returned by the login call itself gets the prefix
// "immediately: ", while one that comes out of the iterator stands in the list without it.
std::vector<std::string> login(openrouter::OpenRouter& provider, const std::string& method,
                               LoginMethod input) {
    auto started = provider.login(method, std::move(input));
    if (!started) return {"immediately: " + describe(started.error())};
    return steps(std::move(*started));
}

// The browser: opens the authorization URL on the fake and returns where it was sent.
LoginMethod::Browser browser(std::string* opened = nullptr) {
    // The lambda keeps the raw pointer, so the string behind `opened` must live until the login
    // has been pulled to its end.
    return {[opened](const std::string& url) -> core::Result<std::string> {
        if (opened) *opened = url;
        // The search starts at index 7, behind the two slashes of the scheme, so the first slash
        // found begins the path. What stands before it names the server for the client; the rest,
        // query included, is what gets requested. The client does not follow redirects by default,
        // which leaves the Location header to be read here.
        std::size_t path = url.find('/', std::string_view("http://").size());
        httplib::Client client(url.substr(0, path));
        auto answer = client.Get(url.substr(path));
        if (!answer) return core::fail("the fake authorization page did not answer");
        return answer->get_header_value("Location");
    }};
}

// Stands for a user who pastes `text`: the URL is ignored and the authorization page is never
// opened, so the fake sees no challenge. The text is captured by value because the function
// outlives this call.
LoginMethod::Browser answering(std::string text) {
    return {[text](const std::string&) -> core::Result<std::string> { return text; }};
}

TEST(Login, OffersATypedKeyAndTheBrowser) {
    OpenRouterApi api;
    auto provider = provider_for(api, logged_in_store());
    auto methods = provider.login_methods();
    ASSERT_EQ(methods.size(), 2u);
    EXPECT_EQ(methods[0].id, "api-key");
    EXPECT_EQ(methods[0].label, "OpenRouter API key");
    EXPECT_FALSE(methods[0].browser);
    EXPECT_EQ(methods[1].id, "oauth");
    EXPECT_EQ(methods[1].label, "OpenRouter account, which creates an API key");
    EXPECT_TRUE(methods[1].browser);

    // Each method takes one kind of input. A mismatch, like an unknown method, is refused by the
    // login call itself, before there is an iterator to pull and before any request.
    EXPECT_THAT(login(provider, "oauth", LoginMethod::Secret{"sk"}),
                ElementsAre("immediately: config OpenRouter account login requires OAuth"));
    EXPECT_THAT(login(provider, "api-key", answering("x")),
                ElementsAre("immediately: config OpenRouter API key login requires an API key"));
    EXPECT_THAT(login(provider, "sso", LoginMethod::Secret{"sk"}),
                ElementsAre("immediately: config unknown OpenRouter login method `sso` "
                            "(available: api-key, oauth)"));
    EXPECT_TRUE(api.received().empty());
}

TEST(ApiKeyLogin, SavesTheKeyOnceTheServiceAcceptedIt) {
    OpenRouterApi api;
    api.on("key", {200, R"({"data":{"label":"sk-or-v1-abc...xyz"}})"});
    LocalStore local;
    auto provider = provider_for(api, local.store).with_account("work");

    // The blanks and the line break around the key are trimmed before use, so the header below and
    // the stored key both hold just "sk-or-typed".
    EXPECT_THAT(login(provider, "api-key", LoginMethod::Secret{"  sk-or-typed \n"}),
                ElementsAre("verifying the API key"));
    auto sent = api.received("key");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].method, "GET");
    EXPECT_EQ(sent[0].header("Authorization"), "Bearer sk-or-typed");

    auto saved = local.store->credentials();
    ASSERT_TRUE(saved);
    ASSERT_EQ(saved->size(), 1u);
    EXPECT_EQ((*saved)[0].provider, "openrouter");
    EXPECT_EQ((*saved)[0].account, "work");
    EXPECT_EQ((*saved)[0].method, "api-key");
    EXPECT_EQ(openrouter::auth::api_key(provider), "sk-or-typed");
    // The stored form is looked at apart from the store's own reading: it must carry the "v1:"
    // prefix and must not contain the key as plain text.
    std::string stored = local.stored_credential("openrouter");
    EXPECT_TRUE(stored.starts_with("v1:")) << stored;
    EXPECT_EQ(stored.find("sk-or-typed"), std::string::npos);
}

TEST(ApiKeyLogin, SavesNothingForARefusedKey) {
    struct Case {
        std::string key;
        // None means that the request must not reach the service at all; the count at the end of
        // the loop then expects 0 instead of 1.
        std::optional<Answer> answer;
        std::vector<std::string> steps;
    };
    // The blank key is empty after trimming and is refused at once. A line break or NUL inside the
    // key survives trimming, so these cases get as far as the verifying step and fail when the
    // request is made. The explicit length 9 keeps the NUL and the "b" behind it; without it the
    // string would end at "sk-or-a".
    const std::vector<Case> cases = {
        {"sk-or-wrong",
         Answer{401, R"({"error":{"message":"User not found.","code":401}})"},
         {"verifying the API key",
          "api 401 OpenRouter API returned 401 Unauthorized: User not found."}},
        {" \t\n", std::nullopt, {"immediately: config OpenRouter API key cannot be empty"}},
        // A key that would forge a header never leaves the program.
        {"sk-or-a\r\nX-Evil: 1",
         std::nullopt,
         {"verifying the API key",
          "transport the value of the request header `Authorization` holds a line break or "
          "NUL"}},
        {std::string("sk-or-a\0b", 9),
         std::nullopt,
         {"verifying the API key",
          "transport the value of the request header `Authorization` holds a line break or "
          "NUL"}},
    };
    for (const auto& c : cases) {
        OpenRouterApi api;
        if (c.answer) api.on("key", *c.answer);
        LocalStore local;
        auto provider = provider_for(api, local.store);
        auto texts = login(provider, "api-key", LoginMethod::Secret{c.key});
        EXPECT_EQ(texts, c.steps) << c.key;
        // The keys that are not blank all begin with "sk-or-", so this one search shows that no
        // message quotes them.
        for (const auto& text : texts)
            EXPECT_EQ(text.find("sk-or-"), std::string::npos) << text;
        EXPECT_EQ(local.store->credentials()->size(), 0u) << c.key;
        EXPECT_EQ(api.received("key").size(), c.answer ? 1u : 0u) << c.key;
    }
}

TEST(BrowserLogin, CreatesAKeyWithTheVerifierOfItsChallenge) {
    OpenRouterApi api;
    api.on("auth/keys", {200, R"({"key":"  sk-or-created  ","user_id":"u1"})"});
    LocalStore local;
    auto provider = provider_for(api, local.store);

    std::string opened;
    // The login is started and pulled in separate calls here, unlike in login(), so that the
    // moment between the two can be checked.
    auto started = provider.login("oauth", browser(&opened));
    ASSERT_TRUE(started);
    EXPECT_TRUE(api.received().empty()) << "nothing is sent before the first pull";
    EXPECT_THAT(steps(std::move(*started)), ElementsAre("exchanging the code"));

    // The authorization page got the loopback callback, the challenge and the label.
    auto query = openrouter::url::query(opened);
    ASSERT_TRUE(query);
    auto pairs = provider_common::form::parse(*query);
    ASSERT_EQ(pairs.size(), 4u);
    EXPECT_EQ(pairs[0], std::make_pair(std::string("callback_url"),
                                       std::string("http://localhost:1456/callback")));
    EXPECT_EQ(pairs[1].first, "code_challenge");
    // An S256 challenge is a SHA-256 digest in base64url without padding: 256 bits at 6 bits a
    // character take 42.67, so 43 characters.
    EXPECT_EQ(pairs[1].second.size(), 43u);
    EXPECT_EQ(pairs[2], std::make_pair(std::string("code_challenge_method"), std::string("S256")));
    EXPECT_EQ(pairs[3], std::make_pair(std::string("key_label"), std::string("korvel")));
    // Parsing has undone the percent-encoding, so the raw query is checked too: the colons and
    // slashes of the callback must be escaped.
    EXPECT_TRUE(query->starts_with("callback_url=http%3A%2F%2Flocalhost%3A1456%2Fcallback&"));

    // The key creation sent the code and the verifier of that challenge, without a key.
    auto created = api.received("auth/keys");
    ASSERT_EQ(created.size(), 1u);
    EXPECT_EQ(created[0].header("Authorization"), "");
    EXPECT_EQ(created[0].header("Content-Type"), "application/json");
    auto body = nlohmann::json::parse(created[0].body);
    std::string verifier = body["code_verifier"];
    EXPECT_EQ(verifier.size(), 43u);
    EXPECT_EQ(verifier.find_first_not_of(
                  "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
              std::string::npos);
    // Hashing the verifier that was sent must give the challenge that the page received earlier.
    // This ties both requests to the same login; the lengths alone would not.
    EXPECT_EQ(s256(verifier), api.challenge());
    // Comparing the raw text also fixes the order of the members and rules out additional ones.
    // The verifier is spliced in because its value is taken from the request itself.
    EXPECT_EQ(
        created[0].body,
        R"({"code":"code-1","code_challenge_method":"S256","code_verifier":")" + verifier + "\"}");

    // The created key is stored trimmed, sealed, as an API token of the method oauth.
    auto saved = local.store->credentials();
    ASSERT_TRUE(saved);
    ASSERT_EQ(saved->size(), 1u);
    EXPECT_EQ((*saved)[0].method, "oauth");
    auto* token = std::get_if<core::provider::Credential::ApiToken>(&(*saved)[0].credential.kind);
    ASSERT_NE(token, nullptr);
    EXPECT_EQ(token->token, "sk-or-created");
    std::string stored = local.stored_credential("openrouter");
    EXPECT_TRUE(stored.starts_with("v1:")) << stored;
    EXPECT_EQ(stored.find("sk-or-created"), std::string::npos);
    EXPECT_EQ(stored.find(verifier), std::string::npos);
}

TEST(BrowserLogin, StoresNothingWhenItFails) {
    struct Case {
        std::string name;
        LoginMethod::Browser browser;
        // None leaves the fake to its own handling of the key creation, if the login gets that
        // far. In the case "wrong verifier" that yields the 400, as no challenge was ever
        // received.
        std::optional<Answer> created;
        std::vector<std::string> steps;
    };
    // The cases whose list starts with "exchanging the code" fail after the browser step, the
    // others during it. An error in the callback wins even when a code stands beside it. In the
    // last case the answer is a bare string of 12 characters plus two quotes, hence column 14; the
    // message gives its type and position but not the value.
    const std::vector<Case> cases = {
        {"nothing pasted",
         answering(" \n"),
         std::nullopt,
         {"config no OpenRouter authorization code was given"}},
        {"browser failed",
         {[](const std::string&) -> core::Result<std::string> {
             return core::fail("cannot open the browser");
         }},
         std::nullopt,
         {"config cannot open the browser"}},
        {"refused in the browser",
         answering("?error=access_denied&code=c"),
         std::nullopt,
         {"response OpenRouter authorization failed: access_denied"}},
        {"wrong verifier",
         answering("code=code-1"),
         std::nullopt,
         {"exchanging the code",
          "api 400 OpenRouter API returned 400 Bad Request: PKCE verification failed"}},
        {"blank key",
         browser(),
         Answer{200, R"({"key":"   "})"},
         {"exchanging the code", "response OpenRouter created an empty API key"}},
        {"key without a record",
         browser(),
         Answer{200, R"("sk-or-leaked")"},
         {"exchanging the code",
          "response invalid OpenRouter response: invalid type: string, expected struct Key at "
          "line 1 column 14"}},
    };
    for (const auto& c : cases) {
        OpenRouterApi api;
        if (c.created) api.on("auth/keys", *c.created);
        LocalStore local;
        auto provider = provider_for(api, local.store);
        auto started = provider.login("oauth", c.browser);
        // Even a browser that fails at once does so on a pull, so starting the login has to
        // succeed in all these cases.
        ASSERT_TRUE(started) << c.name;
        EXPECT_EQ(steps(std::move(*started)), c.steps) << c.name;
        EXPECT_EQ(local.store->credentials()->size(), 0u) << c.name;
    }
}

TEST(BrowserLogin, RefusesAnAuthorizationPageThatIsNoUrl) {
    OpenRouterApi api;
    // The second endpoint is the authorization page. Unlike a failing browser, an unusable URL is
    // reported by the login call itself.
    auto provider =
        openrouter::OpenRouter::with_endpoints(logged_in_store(), {api.base(), "no url at all"});
    ASSERT_TRUE(provider);
    auto started = provider->login("oauth", answering("code"));
    ASSERT_FALSE(started);
    EXPECT_TRUE(
        describe(started.error()).starts_with("config invalid OpenRouter authorization URL: "))
        << describe(started.error());
}

TEST(AuthorizationCode, ReadsAUrlAQueryOrABareCode) {
    // Text without "code=" is taken whole, after trimming. In a query, leading question marks are
    // dropped, the first code wins, and form decoding applies: "a%2Bb+c" becomes "a+b c", the
    // escaped plus staying a plus and the bare one turning into a space. An error beats a code,
    // and its description is preferred to its name. An empty code counts as none.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"  abc123 \n", "abc123"},
        {"code=q1", "q1"},
        {"??code=q2&state=x", "q2"},
        {"https://elsewhere.example/done?code=u1", "u1"},
        {"http://localhost:1456/callback?code=a%2Bb+c&code=second", "a+b c"},
        {"http://localhost:1456/callback?code=c&error=denied&error_description=Not+allowed",
         "response OpenRouter authorization failed: Not allowed"},
        {"http://localhost:1456/callback?state=only", "config OpenRouter callback URL has no code"},
        {"code=", "config OpenRouter callback URL has no code"},
        {"", "config no OpenRouter authorization code was given"},
    };
    for (const auto& [answer, expected] : cases) {
        auto code = openrouter::auth::authorization_code(answer);
        EXPECT_EQ(code ? *code : describe(code.error()), expected) << answer;
    }
    // The bracket of the host is never closed, so the URL cannot be parsed. Just the start of the
    // message is compared, which leaves the wording of the reason free.
    auto broken = openrouter::auth::authorization_code("http://[::1/callback?code=x");
    ASSERT_FALSE(broken);
    EXPECT_TRUE(describe(broken.error()).starts_with("config invalid OpenRouter callback URL: "))
        << describe(broken.error());
}

}  // namespace
