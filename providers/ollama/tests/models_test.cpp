/*
 * Checks how `list_models` builds its rows from three endpoints: `api/tags` names the models,
 * `api/show` gives the details of each, and `api/ps` is asked for a context window when the
 * details name none. Each test loads a local server with answers, compares the rows as short
 * texts, and often counts the requests as well. Order matters throughout: details are fetched
 * several at a time, yet rows and errors must follow the order of the tags.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "providers/ollama/tests/support.hpp"

namespace {

using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;
using namespace fake;

// The rows as "name:variant window" texts, or the error.
std::vector<std::string> listed(OllamaServer& server) {
    auto provider = provider_at(server.base());
    auto rows = provider.list_models();
    // A failure becomes a list with one text, so tests compare rows and errors in the same way.
    if (!rows) return {describe(rows.error())};
    std::vector<std::string> texts;
    for (const auto& row : *rows) {
        // Checked on each row in passing, so every test that lists models also covers these
        // fields.
        EXPECT_EQ(row.max_output_tokens, std::nullopt);
        EXPECT_FALSE(row.fast_mode || row.fast);
        texts.push_back(
            fmt::format("{}:{} {}", row.name, row.variant,
                        row.context_window ? std::to_string(*row.context_window) : "-"));
    }
    return texts;
}

// The `api/show` bodies the server was sent, by model.
std::vector<std::string> shown(const OllamaServer& server) {
    std::vector<std::string> models;
    for (const auto& request : server.received("api/show")) {
        EXPECT_EQ(request.method, "POST");
        EXPECT_EQ(request.header("Content-Type"), "application/json");
        models.push_back(request.body);
    }
    return models;
}

// Builds an `api/tags` body with the names in the order given. The size does not fit in 32 bits.
std::string tags(const std::vector<std::string>& names) {
    nlohmann::json models = nlohmann::json::array();
    for (const auto& name : names)
        models.push_back({{"name", name}, {"model", name}, {"size", 5000000000}});
    return nlohmann::json{{"models", models}}.dump();
}

TEST(Models, ListsEachModelWithItsVariantsAndContext) {
    OllamaServer server;
    // One name is padded and one is blank: the first must be asked for and listed trimmed, the
    // second dropped without a request.
    server.on("api/tags", {200, tags({"llama3:8b", "  qwen3:8b ", " ", "embed:1", "gpt-oss:20b",
                                      "mistral:7b", "phi4:14b", "gemma3:4b", "loaded:1"})});
    const std::string caps = R"("capabilities":["completion","tools"],)";
    // Answers are tied to the model, since the details may be asked for in any order.
    auto show = [&](const std::string& model, std::string body) {
        server.on_model(model, {200, std::move(body)});
    };
    // llama3: num_ctx capped by the architecture's length.
    show("llama3:8b",
         R"({)" + caps +
             R"("parameters":"stop \"<|eot|>\"\nnum_ctx   8192\r\nnum_ctx 2048",)"
             R"("model_info":{"general.architecture":"llama","llama.context_length":4096}})");
    // qwen3: thinking by capability; a cap above num_ctx leaves it.
    show("qwen3:8b",
         R"({"capabilities":["completion","thinking"],"parameters":"num_ctx +8192",)"
         R"("model_info":{"general.architecture":"qwen3","qwen3.context_length":32768}})");
    // embed: no completion.
    show("embed:1", R"({"capabilities":["embedding"]})");
    // gpt-oss: thinking levels, repeats one after the other collapse; no cap without the
    // architecture's name; malformed num_ctx lines are passed over.
    show(
        "gpt-oss:20b",
        R"({"capabilities":["completion","thinking"],"thinking":{"values":["low","low"," medium ",)"
        R"(true,"",7,"low",false,false]},"parameters":"num_ctx -1\nnum_ctx 1.5\n)"
        R"(num_ctx 99999999999999999999\nnum_ctx 8192","model_info":{"llama.context_length":10}})");
    // mistral: no capabilities at all is listed; not loaded, so no window.
    show("mistral:7b",
         R"({"model_info":{"general.architecture":"llama","llama.context_length":32768}})");
    // phi4: thinking values that give nothing.
    show("phi4:14b", R"({"thinking":{"values":[1,2]},"parameters":"temperature 0.7"})");
    // gemma3: an empty capability list lists nothing.
    show("gemma3:4b", R"({"capabilities":[]})");
    // loaded: found among the running models by their `model`.
    show("loaded:1", R"({"capabilities":["completion"],"thinking":null,"parameters":null})");
    server.on("api/ps",
              {200, R"({"models":[{"name":"other:1","model":"loaded:1","context_length":16384},)"
                    R"({"name":"mistral:latest","context_length":2048}]})"});

    // llama3 shows that the first `num_ctx` counts: min(8192, 4096) is 4096, while the later 2048
    // would have given 2048. For gpt-oss, true reads as `on` and false as `off`; the blank text
    // and the number are dropped, and the last `low` stays because `on` stands between it and the
    // earlier ones. mistral's length of 32768 is only a cap and gives no window by itself, and the
    // running `mistral:latest` is not `mistral:7b`. embed and gemma3 have no row.
    EXPECT_THAT(
        listed(server),
        ElementsAre("llama3:8b:default 4096", "qwen3:8b:on 8192", "qwen3:8b:off 8192",
                    "gpt-oss:20b:low 8192", "gpt-oss:20b:medium 8192", "gpt-oss:20b:on 8192",
                    "gpt-oss:20b:low 8192", "gpt-oss:20b:off 8192", "mistral:7b:default -",
                    "phi4:14b:default -", "loaded:1:default 16384"));
    // Compared without order, as requests that run side by side may arrive in any order. Models
    // that end up without a row are still asked about.
    EXPECT_THAT(shown(server),
                UnorderedElementsAre(R"({"model":"llama3:8b"})", R"({"model":"qwen3:8b"})",
                                     R"({"model":"embed:1"})", R"({"model":"gpt-oss:20b"})",
                                     R"({"model":"mistral:7b"})", R"({"model":"phi4:14b"})",
                                     R"({"model":"gemma3:4b"})", R"({"model":"loaded:1"})"));
    EXPECT_EQ(server.received("api/ps").size(), 1u) << "asked once, when first needed";
    EXPECT_EQ(server.received("api/tags").at(0).method, "GET");
}

// Each answer names a `num_ctx`, so only the tags and the 40 detail requests are involved.
TEST(Models, AsksForTheModelsDetailsAFewAtATimeAndListsThemInOrder) {
    OllamaServer server;
    std::vector<std::string> names, expected;
    for (int i = 0; i < 40; ++i) {
        names.push_back(fmt::format("m{}:1", i));
        expected.push_back(fmt::format("m{}:1:default 100", i));
    }
    server.on("api/tags", {200, tags(names)});
    server.on("api/show", {200, R"({"parameters":"num_ctx 100"})"});
    // The delay makes requests overlap, which the time and the counts below rely on.
    server.delay_answers(std::chrono::milliseconds(50));
    auto start = std::chrono::steady_clock::now();
    // The match is ordered, so rows must come in the order of the tags whichever answer arrives
    // first.
    EXPECT_THAT(listed(server), ::testing::ElementsAreArray(expected));
    // One at a time takes at least 40 × 50 ms.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));
    EXPECT_EQ(shown(server).size(), 40u);
    // At eight at a time, 40 requests take five rounds of 50 ms, about 250 ms, which leaves much
    // room below the time limit above.
    EXPECT_LE(server.most_at_once(), 8);
    EXPECT_GT(server.most_at_once(), 1);
}

// Neither model names a context, so both need `api/ps`. Its failure costs them only the window,
// and the second model must not cause another request.
TEST(Models, ALoadedModelsFailureIsIgnoredAndNotRepeated) {
    OllamaServer server;
    server.on("api/tags", {200, tags({"a:1", "b:1"})});
    server.on("api/show", {200, "{}"});
    server.on("api/ps", {500, R"({"error":"boom"})"});
    EXPECT_THAT(listed(server), ElementsAre("a:1:default -", "b:1:default -"));
    EXPECT_EQ(server.received("api/ps").size(), 1u);
}

TEST(Models, NeedsNoFurtherRequestsWithoutModelsOrWhenEveryModelNamesItsContext) {
    // A missing `models` key counts as an empty list, and in both cases the tags request is the
    // only one.
    for (const std::string answer : {"{}", R"({"models":[]})"}) {
        OllamaServer server;
        server.on("api/tags", {200, answer});
        EXPECT_TRUE(listed(server).empty());
        EXPECT_EQ(server.received().size(), 1u);
    }
    OllamaServer server;
    server.on("api/tags", {200, tags({"a:1"})});
    server.on("api/show", {200, R"({"parameters":"num_ctx 100"})"});
    EXPECT_THAT(listed(server), ElementsAre("a:1:default 100"));
    // The single model names its own window, so the running models are not needed.
    EXPECT_TRUE(server.received("api/ps").empty());
}

TEST(Models, AFailingAnswerFailsTheWholeListing) {
    struct Case {
        std::string name;
        std::vector<Answer> shows;
        std::string error;
    };
    // In the second body the number is character 31; in the third `null` ends at character 18. An
    // explicit null for `model_info` is an error, although leaving the field out is accepted in
    // other tests.
    const Case cases[] = {
        {"the third model's details fail",
         {{200, "{}"}, {200, "{}"}, {500, R"({"error":"model runner crashed"})"}},
         "retryable api 500 Ollama API returned 500 Internal Server Error: model runner crashed"},
        {"a capability that is no string",
         {{200, R"({"capabilities":["completion",1]})"}},
         "response invalid Ollama response: invalid type: integer `1`, expected a string at line 1 "
         "column 31"},
        {"model_info null",
         {{200, R"({"model_info":null})"}},
         "response invalid Ollama response: invalid type: null, expected a map at line 1 column "
         "18"},
    };
    for (const auto& c : cases) {
        OllamaServer server;
        server.on("api/tags", {200, tags({"a:1", "b:1", "c:1", "d:1"})});
        // These answers are tied to the path and not to a model, so the expected texts name no
        // model.
        for (const auto& show : c.shows)
            server.on("api/show", show);
        EXPECT_THAT(listed(server), ElementsAre(c.error)) << c.name;
    }
    {
        // Whichever answer comes first, the earliest model's failure is the listing's.
        OllamaServer server;
        server.on("api/tags", {200, tags({"a:1", "b:1", "c:1", "d:1"})});
        server.on("api/show", {200, "{}"});
        // Two of the four models fail. Since `b:1` comes before `d:1` in the tags, its message is
        // expected even if the other failure arrives sooner.
        server.on_model("b:1", {400, R"({"error":"b is broken"})"});
        server.on_model("d:1", {400, R"({"error":"d is broken"})"});
        EXPECT_THAT(listed(server),
                    ElementsAre("api 400 Ollama API returned 400 Bad Request: b is broken"));
    }
    OllamaServer server;
    // A model needs its `name` even when `model` is present. The error points at character 24, the
    // brace that closes the model's object.
    server.on("api/tags", {200, R"({"models":[{"model":"a"}]})"});
    EXPECT_THAT(listed(server), ElementsAre("response invalid Ollama response: missing field "
                                            "`name` at line 1 column 24"));
    // A server without any answers set replies 404. The dereferenced pointer gives an lvalue,
    // which `listed` needs because it takes a non-const reference.
    EXPECT_THAT(listed(*std::make_unique<OllamaServer>()),
                ElementsAre("api 404 Ollama API returned 404 Not Found: page not found"));
}

}  // namespace
