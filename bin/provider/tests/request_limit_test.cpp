// Every provider's request body keeps within the limit it is given, however large the items of
// the history it replays.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/session.hpp"
#include "providers/anthropic/body.hpp"
#include "providers/common/chat/body.hpp"
#include "providers/common/json_text.hpp"
#include "providers/common/request_limit.hpp"
#include "providers/deepseek/policy.hpp"
#include "providers/google/request.hpp"
#include "providers/kimi/policy.hpp"
#include "providers/lmstudio/policy.hpp"
#include "providers/ollama/request.hpp"
#include "providers/openai/input.hpp"
#include "providers/openrouter/body.hpp"
#include "providers/xai/policy.hpp"

namespace {

using core::session::Content;
using core::session::Event;
using core::session::ModelResponse;
using core::session::Session;
using core::session::ToolOutcome;
namespace limit = provider_common::request_limit;

const core::provider::ModelInfo model{"m", "default", std::nullopt, std::nullopt};

// The size of the body a provider builds under the limit, or the failure.
using Build = std::function<std::expected<std::size_t, std::string>(const Session&, std::uint64_t)>;

// Brings the builders' different result types to one: the size, or the error's message. It records
// no test failure itself; the test asserts on the result, where the provider and case are known.
template <class Built>
std::expected<std::size_t, std::string> size_of(
    const Built& built, const std::function<std::size_t(const typename Built::value_type&)>& size) {
    if (!built) return std::unexpected(built.error().message());
    return size(*built);
}

// Counts the bytes of the serialized text, including quotes and escapes. The JSON value's own
// `size()` would count its elements instead.
std::size_t json_size(const nlohmann::json& value) {
    return provider_common::json_text::compact(value).size();
}

// The policy is taken by value because the chat builder reads its limit from there rather than
// from an argument, and the test changes it.
std::expected<std::size_t, std::string> chat(provider_common::chat::Policy policy, const Session& s,
                                             std::uint64_t bytes) {
    policy.request_limit = bytes;
    return size_of(provider_common::chat::body(policy, model, s, std::nullopt, {}),
                   [](const provider_common::chat::Body& body) { return body.text.size(); });
}

struct Provider {
    std::string name;
    Build build;
};

// The order matters: the test pairs these entries by index with its own list of provider ids.
std::vector<Provider> providers() {
    return {
        {"Anthropic",
         [](const Session& s, std::uint64_t bytes) {
             return size_of(anthropic::body("m", s, std::nullopt, {}, bytes), json_size);
         }},
        {"OpenAI Responses",
         [](const Session& s, std::uint64_t bytes) {
             // `input` takes the room left for the items, not the limit of the whole body, so the
             // limit is first passed through `room`. Only the array of items is measured here.
             return size_of(openai::input(s, limit::room(bytes, std::nullopt, {})),
                            [](const std::vector<nlohmann::json>& items) {
                                return json_size(nlohmann::json(items));
                            });
         }},
        {"xAI", [](const Session& s, std::uint64_t b) { return chat(xai::policy(), s, b); }},
        {"DeepSeek",
         [](const Session& s, std::uint64_t b) { return chat(deepseek::policy(), s, b); }},
        {"Kimi", [](const Session& s, std::uint64_t b) { return chat(kimi::policy(), s, b); }},
        {"LM Studio",
         [](const Session& s, std::uint64_t b) { return chat(lmstudio::policy(), s, b); }},
        {"OpenRouter",
         [](const Session& s, std::uint64_t bytes) {
             return size_of(openrouter::body(model, s, std::nullopt, {}, bytes),
                            [](const std::string& text) { return text.size(); });
         }},
        {"Gemini",
         [](const Session& s, std::uint64_t bytes) {
             core::provider::ModelInfo gemini{"gemini-2.5-pro", "default"};
             return size_of(google::body(gemini, s, std::nullopt, {}, bytes), json_size);
         }},
        {"Ollama",
         [](const Session& s, std::uint64_t bytes) {
             return size_of(ollama::request::body(model, s, std::nullopt, {}, bytes), json_size);
         }},
    };
}

Event response(ModelResponse item) {
    return Event::Response{std::move(item), {}};
}

Event done(core::session::StopReason::Kind stop) {
    return Event::Completion{{core::session::StopReason::of(stop), "m", "r"}, {}, std::nullopt};
}

// Places the answer between two prompts, so that it is history to replay and not the latest turn.
// `after` holds events that follow the answer's completion, such as tool results.
Session session_of(std::string_view provider, std::vector<Event> answer,
                   std::vector<Event> after = {}) {
    Session session;
    session.id = "s";
    auto add = [&](Event event) { session.events.emplace_back(core::Time{}, std::move(event)); };
    add(Event::Prompt{std::string(provider), model, std::nullopt, "go", {}});
    add(Event::Invocation{std::string(provider), "m", "default"});
    for (auto& event : answer)
        add(std::move(event));
    for (auto& event : after)
        add(std::move(event));
    add(Event::Prompt{std::string(provider), model, std::nullopt, "more", {}});
    return session;
}

TEST(RequestLimit, EveryProvidersBodyKeepsWithinItsLimit) {
    constexpr std::uint64_t bytes = 2'000'000;
    // 2,500,000 bytes against a limit of 2,000,000, so one item of this size cannot fit whole.
    const std::string large(bytes * 5 / 4, 'x');
    using Stop = core::session::StopReason::Kind;
    struct Case {
        std::string name;
        std::function<Session(std::string_view provider)> session;
        bool shortened = true;  // a large item stays, shortened (a signature is left out)
    };
    std::vector<Case> cases{
        {"a long answer",
         [&](std::string_view p) {
             // Forty texts of 62,500 bytes: each fits easily and only their sum of 2,500,000
             // exceeds the limit, so it is not enough to check items one at a time.
             std::vector<Event> answer;
             for (std::size_t i = 0; i < 40; ++i)
                 answer.push_back(
                     response(ModelResponse::Text{large.substr(0, large.size() / 40)}));
             answer.push_back(done(Stop::EndTurn));
             return session_of(p, std::move(answer));
         }},
        {"a long signature",
         [&](std::string_view p) {
             // The state is stored as JSON text under the answering provider's own id. With the
             // signature left out little remains of the body, so this case skips the lower bound.
             nlohmann::json state = {{"signature", large}, {"type", "thinking"}};
             return session_of(p, {response(ModelResponse::Thinking{"hmm"}),
                                   response(ModelResponse::ProviderState{
                                       std::string(p), state.dump(), std::nullopt}),
                                   response(ModelResponse::Text{"ok"}), done(Stop::EndTurn)});
         },
         false},
        {"six large calls",
         [&](std::string_view p) {
             // Six calls with about 500,000 bytes of arguments each make some 3,000,000 in total,
             // though any one of them would fit. The size sits in the arguments here; the results
             // are tiny.
             std::vector<Event> answer, results;
             for (int i = 0; i < 6; ++i) {
                 std::string id = "call_" + std::to_string(i);
                 nlohmann::json arguments = {{"content", large.substr(0, bytes / 4)},
                                             {"path", "f"}};
                 answer.push_back(response(ModelResponse::ToolCall{id, "fs_write"}));
                 answer.push_back(response(ModelResponse::ToolArguments{id, arguments.dump()}));
                 results.push_back(
                     Event::ToolResult{id, ToolOutcome::Output{{Content::Text{"ok"}}}});
             }
             answer.push_back(done(Stop::ToolUse));
             return session_of(p, std::move(answer), std::move(results));
         }},
        {"a large tool result",
         [&](std::string_view p) {
             // The opposite of the case before: small arguments and a single result that is over
             // the limit by itself.
             return session_of(
                 p,
                 {response(ModelResponse::ToolCall{"call_0", "fs_read"}),
                  response(ModelResponse::ToolArguments{"call_0", R"({"path":"f"})"}),
                  done(Stop::ToolUse)},
                 {Event::ToolResult{"call_0", ToolOutcome::Output{{Content::Text{large}}}}});
         }},
    };
    // The ids as sessions store them, in the same order as `providers()`. A provider added to one
    // list needs its id at the same place in the other, or sessions are built under the wrong
    // name.
    const std::vector<std::string> ids{"anthropic", "openai",     "xai",    "deepseek", "kimi",
                                       "lmstudio",  "openrouter", "google", "ollama"};
    auto list = providers();
    for (std::size_t i = 0; i < list.size(); ++i) {
        for (const auto& c : cases) {
            SCOPED_TRACE(list[i].name + ": " + c.name);
            // The session is answered by the very provider under test, so its own stored state
            // takes part in the replay.
            auto session = c.session(ids[i]);
            auto built = list[i].build(session, bytes);
            // A history that is too large must be cut to fit, not refused, so an error fails the
            // test.
            ASSERT_TRUE(built) << built.error();
            EXPECT_LE(*built, bytes);
            if (c.shortened) {
                // At least 200,000 of the 2,000,000 bytes must be used; otherwise a builder that
                // dropped the whole history would pass.
                EXPECT_GT(*built, bytes / 10) << "no more is cut than needed";
            }
        }
    }
}

}  // namespace
