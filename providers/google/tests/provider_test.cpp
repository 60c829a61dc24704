// The Gemini provider against a loopback fake of the API: set-up, the key's test, errors,
// redirects, the paged listing with its thinking cache, the invocation and the login.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "platform/env.hpp"
#include "providers/common/chat/tests/support.hpp"
#include "providers/google/google.hpp"
#include "providers/openrouter/tests/describe.hpp"

namespace {

using ::testing::ElementsAre;
using namespace chat_fake;
using core::provider::LoginMethod;

// One complete event: text and finish reason in the same chunk. The line breaks stand outside the
// raw string, where the escapes work, and the blank line they make ends the event.
const std::string answer =
    R"(data: {"candidates":[{"content":{"parts":[{"text":"ok"}],"role":"model"},"finishReason":"STOP"}]})"
    "\n\n";

// The check is an EXPECT because gtest's ASSERT macros need a function that returns void.
google::Google provider_at(const Api& api,
                           std::shared_ptr<local::Local> store = logged_in("google")) {
    auto provider = google::Google::with_base_url(std::move(store), api.base());
    EXPECT_TRUE(provider);
    return std::move(*provider);
}

// Pulls the sequence to its end, so the requests it causes have been received by the time this
// returns.
std::vector<std::string> invoke(google::Google& provider, const std::string& model,
                                const std::string& variant = "default") {
    return fake::describe(fake::pull_all(
        provider.invoke({model, variant}, fake::session_of({prompt("hi")}), std::nullopt, {}, {})));
}

std::vector<std::string> targets(const Api& api) {
    std::vector<std::string> sent;
    for (const auto& request : api.received())
        sent.push_back(request.target);
    return sent;
}

// Spaces around the value and slashes at its end are dropped. The lone "/" is thereby left empty,
// which is an error and does not fall back to the default address.
TEST(Gemini, TakesItsBaseUrlFromTheEnvironment) {
    struct Case {
        std::optional<std::string> value;
        std::string base;  // or the error
    };
    const std::vector<Case> cases = {
        {std::nullopt, "https://generativelanguage.googleapis.com/v1beta"},
        {" http://127.0.0.1:9/v1beta// ", "http://127.0.0.1:9/v1beta"},
        {"/", "Gemini base URL cannot be empty"},
    };
    for (const auto& c : cases) {
        platform::env::set("GOOGLE_BASE_URL", c.value);
        auto provider = google::Google::from_env(memory_store());
        EXPECT_EQ(provider ? provider->base_url() : provider.error().message(), c.base);
    }
    // The environment belongs to the whole process, so the last case's value must not stay behind
    // for other tests.
    platform::env::set("GOOGLE_BASE_URL", std::nullopt);
}

// A version is the number right after a lower-case "gemini-", with or without "models/" in front.
// The last two cases mark the 32-bit limit: 4294967295 still fits, while 99999999999 gives no
// version instead of a wrapped one.
TEST(Gemini, ReadsMajorVersions) {
    struct Case {
        std::string model;
        std::optional<std::uint32_t> major;
    };
    const std::vector<Case> cases = {
        {"gemini-10-ultra", 10},
        {"models/gemini-3-pro-preview", 3},
        {"gemini-2.5-flash", 2},
        {"gemini-exp-1206", std::nullopt},
        {"Gemini-3", std::nullopt},
        {"gemma-3-27b-it", std::nullopt},
        {"gemini-", std::nullopt},
        {"gemini-99999999999", std::nullopt},
        {"gemini-4294967295", 4294967295u},
    };
    for (const auto& c : cases)
        EXPECT_EQ(google::major_version(c.model), c.major) << c.model;
}

// Covers the listing and then the invocations that rely on what it remembered; both use the same
// provider, since a new one would start without that knowledge.
TEST(Gemini, ListsEveryPageAndRemembersWhichModelsThink) {
    Api api;
    // Two of these entries must vanish from the result: the embedding model, which cannot generate
    // content, and the one whose name is blank once "models/" is gone.
    api.on("models", {200, R"({"models":[
        {"name":"models/gemini-3-pro-preview","supportedGenerationMethods":["generateContent",
         "countTokens"],"thinking":true,"inputTokenLimit":1048576,"outputTokenLimit":65536},
        {"name":"models/gemini-3-flash","supportedGenerationMethods":["generateContent"],
         "thinking":true},
        {"name":"models/embedding-001","supportedGenerationMethods":["embedContent"]},
        {"name":" models/ ","supportedGenerationMethods":["generateContent"]}],
        "nextPageToken":"tok/1"})"});
    // Answers for one path are served in the order they were added, so this is the second page.
    // Its empty token ends the paging, and the null limit must read like a missing one.
    api.on("models", {200, R"({"models":[
        {"name":"models/gemini-2.5-flash","supportedGenerationMethods":["generateContent"],
         "thinking":true,"inputTokenLimit":1000},
        {"name":"gemini-2.5-pro","supportedGenerationMethods":["generateContent"],
         "outputTokenLimit":null}],"nextPageToken":""})"});
    auto provider = provider_at(api);
    auto models = provider.list_models();
    ASSERT_TRUE(models) << models.error().message();
    // Limits that the service did not give show up as 0 in these rows.
    std::vector<std::string> rows;
    for (const auto& m : *models)
        rows.push_back(fmt::format("{}:{} {} {}", m.name, m.variant, m.context_window.value_or(0),
                                   m.max_output_tokens.value_or(0)));
    // A model takes one row per variant: low and high for the Gemini 3 pro model, low to high for
    // flash, and a single default for the 2.5 models.
    EXPECT_THAT(rows,
                ElementsAre("gemini-3-pro-preview:low 1048576 65536",
                            "gemini-3-pro-preview:high 1048576 65536", "gemini-3-flash:low 0 0",
                            "gemini-3-flash:medium 0 0", "gemini-3-flash:high 0 0",
                            "gemini-2.5-flash:default 1000 0", "gemini-2.5-pro:default 0 0"));
    // The slash in the page token must be escaped: "tok/1" is sent as "tok%2F1".
    EXPECT_THAT(targets(api), ElementsAre("/v1/models?pageSize=1000",
                                          "/v1/models?pageSize=1000&pageToken=tok%2F1"));
    EXPECT_EQ(api.received()[0].header("x-goog-api-key"), "sk-test");

    // The last two names lead to the same endpoint, which therefore gets two answers, one for each
    // invocation.
    for (const char* model : {"gemini-2.5-flash", "gemini-2.5-pro", "gemini-2.5-flash-lite",
                              "models/gemini-2.5-flash-lite"}) {
        api.on(fmt::format("models/{}:streamGenerateContent", google::identifier(model)),
               stream_of(answer));
    }
    // The listing did not contain this model, so its first invocation has to look it up. There is
    // one lookup answer for two invocations; the second must use what the first learned.
    api.on("models/gemini-2.5-flash-lite",
           {200, R"({"name":"models/gemini-2.5-flash-lite","thinking":true})"});
    for (const char* model : {"gemini-2.5-flash", "gemini-2.5-pro", "gemini-2.5-flash-lite",
                              "models/gemini-2.5-flash-lite"}) {
        auto events = invoke(provider, model);
        ASSERT_EQ(events.size(), 3u) << model;
        // The event repeats the model name as the caller wrote it, prefix included, although the
        // request path leaves the prefix out.
        EXPECT_EQ(events[0], fmt::format("invocation google/{}:default", model));
        EXPECT_EQ(events[2], "completion stop=end_turn") << model;
    }
    auto sent = api.received();
    std::vector<std::string> thoughts;
    for (const auto& request : sent) {
        // Skips the listing and lookup requests, leaving one entry per invocation.
        if (request.method != "POST") continue;
        auto body = nlohmann::json::parse(request.body);
        thoughts.push_back(body.contains("generationConfig") ? body["generationConfig"].dump()
                                                             : "none");
    }
    EXPECT_THAT(
        targets(api),
        ElementsAre("/v1/models?pageSize=1000", "/v1/models?pageSize=1000&pageToken=tok%2F1",
                    "/v1/models/gemini-2.5-flash:streamGenerateContent?alt=sse",
                    "/v1/models/gemini-2.5-pro:streamGenerateContent?alt=sse",
                    "/v1/models/gemini-2.5-flash-lite",
                    "/v1/models/gemini-2.5-flash-lite:streamGenerateContent?alt=sse",
                    "/v1/models/gemini-2.5-flash-lite:streamGenerateContent?alt=sse"))
        << "a listed model and a looked-up one are not asked about again";
    const std::string asked = R"({"thinkingConfig":{"includeThoughts":true}})";
    // In order: flash thinks according to the listing, pro was listed without `thinking` and sends
    // no settings, and the lite model thinks according to its lookup, both times.
    EXPECT_THAT(thoughts, ElementsAre(asked, "none", asked, asked));
    // Index 2 is the first invocation, after the two listing pages.
    EXPECT_EQ(sent[2].header("Accept"), "text/event-stream");
}

// A lookup is needed just for the default variant of an older model. Gemini 3 goes without one,
// and so does 2.5 with an explicit "high"; the third invocation has to ask.
TEST(Gemini, AsksNothingForNewModelsAndFailsWithTheLookup) {
    Api api;
    api.on("models/gemini-3-pro:streamGenerateContent", stream_of(answer));
    api.on("models/gemini-2.5-pro:streamGenerateContent", stream_of(answer));
    auto provider = provider_at(api);
    EXPECT_EQ(invoke(provider, "gemini-3-pro").back(), "completion stop=end_turn");
    EXPECT_EQ(invoke(provider, "gemini-2.5-pro", "high").back(), "completion stop=end_turn");
    // No answer was set up for the lookup, so it gets a 404. That fails the invocation after its
    // opening event, and no generation request follows, as the three targets below show.
    auto failed = invoke(provider, "gemini-2.5-pro");
    EXPECT_THAT(failed, ElementsAre("invocation google/gemini-2.5-pro:default",
                                    "completion error=api 404 Gemini API returned 404 Not Found: "
                                    "no such endpoint"));
    EXPECT_THAT(targets(api), ElementsAre("/v1/models/gemini-3-pro:streamGenerateContent?alt=sse",
                                          "/v1/models/gemini-2.5-pro:streamGenerateContent?alt=sse",
                                          "/v1/models/gemini-2.5-pro"));
    auto high = nlohmann::json::parse(api.received()[1].body);
    EXPECT_EQ(high["generationConfig"]["thinkingConfig"]["thinkingLevel"], "high");

    // This model would need a lookup too. The first pull yields the opening event, and dropping
    // the sequence there must leave the count at the three requests from before.
    auto dropped = provider.invoke({"gemini-2.5-flash", "default"},
                                   fake::session_of({prompt("hi")}), std::nullopt, {}, {});
    EXPECT_TRUE(dropped->next());
    dropped.reset();
    EXPECT_EQ(api.received().size(), 3u) << "nothing is looked up or sent before the second pull";
}

// The key travels as a header value, where a line break would begin another header. Listing,
// lookup, invocation and login each have to refuse it; the invocation still gives its opening
// event first.
TEST(Gemini, RefusesAKeyWithAControlCharacterBeforeSendingAnything) {
    Api api;
    auto provider = provider_at(api, logged_in("google", "AIza\nX-Evil: 1"));
    const std::string refused = "config Gemini API key contains invalid characters";
    EXPECT_EQ(fake::describe(provider.list_models().error()), refused);
    EXPECT_EQ(fake::describe(provider.thinking("gemini-2.5-flash").error()), refused);
    EXPECT_THAT(
        invoke(provider, "gemini-3-pro"),
        ElementsAre("invocation google/gemini-3-pro:default", "completion error=" + refused));
    // Login refuses the key at once, in its own result, before there is a sequence to pull.
    EXPECT_EQ(fake::describe(provider.login("api-key", LoginMethod::Secret{"a\x7f"}).error()),
              refused);
    EXPECT_TRUE(api.received().empty());

    // A tab is the exception among control characters, as HTTP allows it inside header values; it
    // must arrive unchanged.
    api.on("models", {200, R"({"models":[]})"});
    auto tab = provider_at(api, logged_in("google", "AIza\tkey"));
    ASSERT_TRUE(tab.list_models());
    ASSERT_EQ(api.received().size(), 1u);
    EXPECT_EQ(api.received()[0].header("x-goog-api-key"), "AIza\tkey");
}

TEST(Gemini, ReportsRefusalsAndFollowsNoRedirect) {
    // Atomic because the server's handler runs on another thread than the test.
    std::atomic<int> elsewhere = 0;
    loopback::HttpServer other;
    other->Get(".*", [&](const httplib::Request&, httplib::Response& response) {
        ++elsewhere;
        response.set_content(R"({"models":[]})", "application/json");
    });
    struct Case {
        Answer answer;
        std::string error;
    };
    // The message from the body is added after a colon if there is one; the empty 500 ends at the
    // status. That is also the one case here marked retryable. In the last case, column 28 is the
    // brace closing the model object, where the missing name is noticed.
    const std::vector<Case> cases = {
        {{302, "", "text/plain", {{"Location", other.url("/v1/models")}}},
         "api 302 Gemini API returned 302 Found"},
        {{403,
          R"({"error":{"code":403,"message":"Permission denied","status":"PERMISSION_DENIED"}})"},
         "api 403 Gemini API returned 403 Forbidden: Permission denied"},
        {{500, "", "text/plain"},
         "retryable api 500 Gemini API returned 500 Internal Server Error"},
        {{200, "<html>"}, "response invalid Gemini response: expected value at line 1 column 1"},
        {{200, R"({"models":[{"thinking":true}]})"},
         "response invalid Gemini response: missing field `name` at line 1 column 28"},
    };
    for (const auto& c : cases) {
        Api api;
        api.on("models", c.answer);
        auto listed = provider_at(api).list_models();
        ASSERT_FALSE(listed);
        EXPECT_EQ(fake::describe(listed.error()), c.error);
    }
    // Meaningful because the first case's redirect points to a live server that would have counted
    // the request.
    EXPECT_EQ(elsewhere, 0) << "the key never goes to the redirect's host";

    // The temporary server lives until the end of this statement, which is long enough for the
    // listing.
    auto none = provider_at(Api(), memory_store()).list_models();
    EXPECT_EQ(fake::describe(none.error()), "config not logged in to Gemini");
}

// The two answers are used up in order: the first login is refused, the second accepted.
TEST(Gemini, SavesOnlyAKeyThatTheServiceAccepts) {
    Api api;
    api.on("models", {400, R"({"error":{"code":400,"message":"API key not valid."}})"});
    api.on("models", {200, R"({"models":[]})"});
    auto store = memory_store();
    auto provider = provider_at(api, store);
    EXPECT_EQ(provider.login_methods()[0].label, "Gemini API key");

    auto refused = provider.login("api-key", LoginMethod::Secret{"AIza-bad"});
    ASSERT_TRUE(refused);
    ASSERT_TRUE((*refused)->next()) << "the verification step comes first";
    EXPECT_TRUE(api.received().empty());
    // The second pull sends the key to the service; its failure comes as an item holding an error,
    // not as the end of the sequence.
    auto failure = (*refused)->next();
    ASSERT_TRUE(failure && !*failure);
    EXPECT_EQ(fake::describe(failure->error()),
              "api 400 Gemini API returned 400 Bad Request: API key not valid.");
    // The outer result must be a success that holds no credential: a refused key leaves nothing in
    // the store.
    EXPECT_FALSE(*store->load_credential("google", std::nullopt));

    // The surrounding blanks, line break included, are trimmed before the key is checked, sent and
    // saved; otherwise the line break would count as an invalid character.
    auto accepted = provider.login("api-key", LoginMethod::Secret{"  AIza-good \n"});
    ASSERT_TRUE(accepted);
    ASSERT_TRUE((*accepted)->next());
    // This pull does the check and the saving, so it has to come before the store is read. A
    // sequence that ends without an error means success.
    EXPECT_FALSE((*accepted)->next());
    auto saved = store->load_credential("google", std::nullopt);
    ASSERT_TRUE(saved && *saved);
    EXPECT_EQ(std::get<core::provider::Credential::ApiToken>((*saved)->kind).token, "AIza-good");
    EXPECT_THAT(targets(api), ElementsAre("/v1/models?pageSize=1", "/v1/models?pageSize=1"));
    EXPECT_EQ(api.received()[1].header("x-goog-api-key"), "AIza-good");

    // An unknown method and a blank key fail in the result of login itself, so nothing needs to be
    // pulled.
    EXPECT_EQ(provider.login("oauth", LoginMethod::Secret{"k"}).error().message(),
              "unknown Gemini login method `oauth` (available: api-key)");
    EXPECT_EQ(provider.login("api-key", LoginMethod::Secret{" "}).error().message(),
              "Gemini API key cannot be empty");
}

}  // namespace
