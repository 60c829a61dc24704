// Every provider's request replays a stored session so that the service sees each tool call
// answered, whatever ended the turn that made it.

#include <gtest/gtest.h>

#include <functional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/session.hpp"
#include "providers/anthropic/body.hpp"
#include "providers/claude/src/conversation.hpp"
#include "providers/common/chat/body.hpp"
#include "providers/deepseek/policy.hpp"
#include "providers/google/request.hpp"
#include "providers/kimi/policy.hpp"
#include "providers/lmstudio/policy.hpp"
#include "providers/ollama/request.hpp"
#include "providers/openai/input.hpp"
#include "providers/openrouter/body.hpp"
#include "providers/xai/policy.hpp"

namespace {

using core::session::Event;
using core::session::ModelResponse;
using core::session::Session;
using nlohmann::json;

// One message (or run of items) of a request: the calls it makes, or the results it gives.
struct Step {
    enum class Kind { Calls, Results, Other } kind = Kind::Other;
    // A multiset, so that an id used twice within one step stays visible to the tests; a set would
    // hide the duplicate.
    std::multiset<std::string> ids;
};
using Steps = std::vector<Step>;

// Adds the id to the last step when it is of the kind, else to a new one.
void add(Steps& steps, Step::Kind kind, const std::string& id) {
    // A run of one kind becomes one step: three `function_call` items in a row give a single Calls
    // step with three ids.
    if (steps.empty() || steps.back().kind != kind) steps.push_back({kind, {}});
    steps.back().ids.insert(id);
}

// Anthropic's and Claude Code's messages: `tool_use` blocks, then `tool_result` blocks.
Steps blocks(const json& messages) {
    Steps steps;
    // Each message gives exactly one step. The kind is that of the last tool block seen, so this
    // relies on a message not mixing calls with results.
    for (const auto& message : messages) {
        Step step;
        for (const auto& block : message.at("content")) {
            // Iterating over a `content` that is a plain string yields the string itself, which
            // has no fields to read.
            if (!block.is_object()) continue;
            if (block.value("type", "") == "tool_use") {
                step.kind = Step::Kind::Calls;
                step.ids.insert(block.at("id").get<std::string>());
            } else if (block.value("type", "") == "tool_result") {
                step.kind = Step::Kind::Results;
                step.ids.insert(block.at("tool_use_id").get<std::string>());
            }
        }
        // Pushed even when no tool block was found: an ordinary message between calls and their
        // results then appears as Other and breaks the adjacency that the tests check.
        steps.push_back(std::move(step));
    }
    return steps;
}

// Chat-completions and Ollama messages: `tool_calls`, then `tool` messages.
Steps chat(const json& messages) {
    Steps steps;
    for (const auto& message : messages) {
        if (message.contains("tool_calls")) {
            // The empty step keeps the calls of two successive messages apart. Without it `add`
            // would merge them into one Calls step, and calls left unanswered by the first message
            // could pass as answered after the second.
            steps.push_back({});
            for (const auto& call : message.at("tool_calls"))
                add(steps, Step::Kind::Calls, call.at("id"));
        } else if (message.value("role", "") == "tool") {
            // Each `tool` message carries one result, so `add` gathers a run of them into the one
            // Results step that is compared with the calls before it.
            add(steps, Step::Kind::Results, message.at("tool_call_id"));
        } else {
            steps.push_back({});
        }
    }
    return steps;
}

// Responses input items: `function_call`, then `function_call_output`.
Steps items(const std::vector<json>& list) {
    Steps steps;
    // Calls and results are separate items here, so runs are gathered by `add`. Any other item,
    // such as a text, ends the run with an Other step.
    for (const auto& item : list) {
        std::string type = item.value("type", "");
        if (type == "function_call")
            add(steps, Step::Kind::Calls, item.at("call_id"));
        else if (type == "function_call_output")
            add(steps, Step::Kind::Results, item.at("call_id"));
        else
            steps.push_back({});
    }
    return steps;
}

// Gemini contents: `functionCall` parts, then `functionResponse` parts.
Steps contents(const json& list) {
    Steps steps;
    for (const auto& content : list) {
        Step step;
        for (const auto& part : content.at("parts")) {
            if (part.contains("functionCall")) {
                step.kind = Step::Kind::Calls;
                // A missing id is read as `?`, so a lone call and its response still pair up in
                // the first test, while the id patterns of the second test reject it.
                step.ids.insert(part["functionCall"].value("id", "?"));
            } else if (part.contains("functionResponse")) {
                step.kind = Step::Kind::Results;
                step.ids.insert(part["functionResponse"].value("id", "?"));
            }
        }
        steps.push_back(std::move(step));
    }
    return steps;
}

// Malformed text throws, which fails the running test.
json parsed(const std::string& text) {
    return json::parse(text);
}

const core::provider::ModelInfo model{"m", "default", std::nullopt, std::nullopt};

// Turns a built request into steps. A failed build is recorded as a test failure and gives no
// steps, because the ASSERT macros cannot be used in a function that returns a value. `Built` is
// deduced from the first argument alone, which lets callers pass a plain lambda as the second.
template <class Built>
Steps or_fail(const Built& built,
              const std::function<Steps(const typename Built::value_type&)>& steps_of) {
    if (!built) {
        ADD_FAILURE() << built.error().message();
        return {};
    }
    return steps_of(*built);
}

// One way of building a request, reduced to a function from a session to steps, so that the tests
// can treat all request formats alike.
struct Provider {
    std::string name;
    std::function<Steps(const Session&)> steps;
    std::string ids;  // the pattern of the call ids that the service takes
};

// The tests match these against the whole id, so the upper bound also limits its length.
const std::string plain_ids = "[a-zA-Z0-9_-]{1,64}";
const std::string chat_ids = "[a-zA-Z0-9_-]{1,40}";

// The chat providers share one body builder and differ here only in the policy they pass.
Steps chat_steps(const provider_common::chat::Policy& policy, const Session& session) {
    auto built = provider_common::chat::body(policy, model, session, std::nullopt, {});
    return or_fail(built, [](const auto& body) { return chat(parsed(body.text).at("messages")); });
}

// Each entry pairs a request builder with the reader for its message format. Kimi's pattern also
// admits dots and colons and up to 96 characters, so an id such as `functions.fs_read:0` fits it
// unchanged but must be rewritten for the others.
std::vector<Provider> providers() {
    return {
        {"Anthropic",
         [](const Session& s) {
             return or_fail(anthropic::body("m", s, std::nullopt, {}),
                            [](const json& body) { return blocks(body.at("messages")); });
         },
         plain_ids},
        {"OpenAI Responses",
         [](const Session& s) {
             return or_fail(openai::input(s), [](const auto& list) { return items(list); });
         },
         plain_ids},
        {"xAI", [](const Session& s) { return chat_steps(xai::policy(), s); }, chat_ids},
        {"DeepSeek", [](const Session& s) { return chat_steps(deepseek::policy(), s); }, chat_ids},
        {"Kimi", [](const Session& s) { return chat_steps(kimi::policy(), s); },
         "[a-zA-Z0-9_.:-]{1,96}"},
        {"LM Studio", [](const Session& s) { return chat_steps(lmstudio::policy(), s); }, chat_ids},
        {"OpenRouter",
         [](const Session& s) {
             return or_fail(
                 openrouter::body(model, s, std::nullopt, {}),
                 [](const std::string& text) { return chat(parsed(text).at("messages")); });
         },
         chat_ids},
        {"Gemini",
         [](const Session& s) {
             return or_fail(google::contents(s, "gemini-2.5-pro"),
                            [](const json& list) { return contents(list); });
         },
         plain_ids},
        {"Ollama",
         [](const Session& s) {
             return or_fail(ollama::request::body(model, s, std::nullopt, {}),
                            [](const json& body) { return chat(body.at("messages")); });
         },
         plain_ids},
        {"Claude Code",
         [](const Session& s) {
             // The messages are converted to JSON so that `blocks` can read them just as it reads
             // Anthropic's.
             return or_fail(claude::conversation::build(s), [](const auto& conversation) {
                 return blocks(json(conversation.messages()));
             });
         },
         plain_ids},
    };
}

Event response(ModelResponse item) {
    return Event::Response{std::move(item), {}};
}

// The prompt names `anthropic` in every session; the provider that answered is told by the
// Invocation event at the head of `answer`.
Event prompt(std::string text) {
    return Event::Prompt{"anthropic", model, std::nullopt, std::move(text), {}};
}

// A finished answer: some text and the calls `ids`, each with arguments.
std::vector<Event> answer(std::string_view provider, const std::vector<std::string>& ids) {
    std::vector<Event> events{Event::Invocation{std::string(provider), "m", "default"},
                              response(ModelResponse::Text{"Running it."})};
    for (const auto& id : ids) {
        // A call is two events joined by the id: the call with its tool name, then its arguments.
        events.push_back(response(ModelResponse::ToolCall{id, "terminal"}));
        events.push_back(response(ModelResponse::ToolArguments{id, R"({"command":"sleep 60"})"}));
    }
    // The answer itself is complete and stopped for tool use. Cases append tool starts and results
    // after this event, so what they leave unfinished is the running of the tools, not the answer.
    events.push_back(Event::Completion{
        {core::session::StopReason::of(core::session::StopReason::Kind::ToolUse), "m", "r"},
        {},
        std::nullopt});
    return events;
}

// Joins the parts in the order given. Every event gets the same default time, so only its position
// tells when it happened.
Session session_of(std::vector<std::vector<Event>> parts) {
    Session session;
    session.id = "s";
    for (auto& part : parts)
        for (auto& event : part)
            session.events.emplace_back(core::Time{}, std::move(event));
    return session;
}

// Holds each request to three rules: every Calls step is followed directly by a Results step with
// the same ids, no id is called twice in the whole request, and no Results step stands without
// calls before it.
TEST(Replay, EveryCallIsAnsweredInEveryProvidersRequest) {
    // The session is built on demand because the answering provider, which varies per run, is
    // written into its events.
    struct Case {
        std::string name;
        std::function<Session(std::string_view provider)> session;
    };
    auto result = [](std::string id) {
        return Event(Event::ToolResult{std::move(id), core::session::ToolOutcome::Output{
                                                          {core::session::Content::Text{"done"}}}});
    };
    std::vector<Case> cases{
        {"ended during the only call",
         [](std::string_view provider) {
             // The tool started but left no result, so the request has to supply one: a Calls step
             // with one id, then a Results step with that id.
             auto turn = answer(provider, {"toolu_0003"});
             turn.push_back(Event::ToolStart{"toolu_0003"});
             return session_of({{prompt("first")}, turn, {prompt("next")}});
         }},
        {"ended during the second of three calls",
         [&](std::string_view provider) {
             // Covers three states in one answer: the first call has its result, the second
             // started without one, and the third never started. All three ids must appear in the
             // one Results step.
             auto turn = answer(provider, {"toolu_1", "toolu_2", "toolu_3"});
             turn.push_back(Event::ToolStart{"toolu_1"});
             turn.push_back(result("toolu_1"));
             turn.push_back(Event::ToolStart{"toolu_2"});
             return session_of({{prompt("first")}, turn, {prompt("next")}});
         }},
        {"an answer with a duplicated call id",
         [](std::string_view provider) {
             // Both calls share an id and neither has a result. The request must give them two
             // different ids and answer both.
             return session_of(
                 {{prompt("first")}, answer(provider, {"same", "same"}), {prompt("next")}});
         }},
        {"an id that a later answer repeats",
         [&](std::string_view provider) {
             // `call_1` is used in two answers, each with its own result, so a result cannot be
             // paired by searching the whole session for its id. The request must rename one of
             // the two calls together with its result.
             auto first = answer(provider, {"call_1", "call_2"});
             first.push_back(result("call_1"));
             first.push_back(result("call_2"));
             auto second = answer(provider, {"call_1"});
             second.push_back(result("call_1"));
             return session_of(
                 {{prompt("first")}, first, {prompt("second")}, second, {prompt("next")}});
         }},
        {"an answer with a call without id",
         [](std::string_view provider) {
             // The request must make up an id for this call and use the same one for its result.
             return session_of({{prompt("first")}, answer(provider, {""}), {prompt("next")}});
         }},
    };
    for (const auto& provider : providers()) {
        for (const auto& c : cases) {
            // Both as the answering provider's own answer and another provider's.
            for (std::string_view origin : {"anthropic", "other"}) {
                SCOPED_TRACE(provider.name + ", " + c.name + ", answered by " +
                             std::string(origin));
                Steps steps = provider.steps(c.session(origin));
                // Also ends the test after a failed build, for which `or_fail` returns no steps.
                ASSERT_FALSE(steps.empty());
                // Fresh for each request but shared by all its steps, so an id repeated by a later
                // answer is caught as well.
                std::set<std::string> called;
                for (std::size_t i = 0; i < steps.size(); ++i) {
                    if (steps[i].kind == Step::Kind::Calls) {
                        for (const auto& id : steps[i].ids)
                            EXPECT_TRUE(called.insert(id).second) << "called twice: " << id;
                        EXPECT_FALSE(steps[i].ids.contains("")) << "a call without id";
                        // Must stop the test rather than only record the failure, since the next
                        // lines read the step after this one.
                        ASSERT_LT(i + 1, steps.size()) << "calls at the end";
                        EXPECT_EQ(steps[i + 1].kind, Step::Kind::Results);
                        // Multiset equality: each call has exactly one result, whatever the order
                        // within the step.
                        EXPECT_EQ(steps[i + 1].ids, steps[i].ids);
                    } else if (steps[i].kind == Step::Kind::Results) {
                        // The index is unsigned, so `i - 1` would wrap around at zero.
                        ASSERT_GT(i, 0u);
                        EXPECT_EQ(steps[i - 1].kind, Step::Kind::Calls) << "results without calls";
                    }
                }
            }
        }
    }
}

// Ids of other services' forms, of control bytes and of any length, each answered.
TEST(Replay, CallIdsGoInEachProvidersFormPairedAndApart) {
    // Some of these collide under a simple rewriting: the two long ids differ only in their last
    // character, so cutting both to 64 makes them equal, and `call.1` turns into `call_1` if the
    // dot becomes an underscore. The explicit length 3 keeps the zero byte, at which a plain C
    // string would end.
    const std::vector<std::string> ids{"functions.fs_read:0",
                                       "call/1",
                                       "with space",
                                       "tab\tand\x01nul",
                                       std::string("a\0b", 3),
                                       "é",
                                       std::string(300, 'x'),
                                       std::string(300, 'x') + "y",
                                       "call_1",
                                       "call.1"};
    // Results are stored under the original ids, in the order of the calls; the rewriting must
    // treat both sides alike.
    std::vector<Event> results;
    for (const auto& id : ids)
        results.push_back(Event::ToolResult{
            id, core::session::ToolOutcome::Output{{core::session::Content::Text{"done"}}}});
    // The answer is Kimi's, so the Kimi entry replays an answer of its own and the other entries
    // one from another provider.
    Session session =
        session_of({{prompt("first")}, answer("kimi", ids), std::move(results), {prompt("next")}});

    for (const auto& provider : providers()) {
        SCOPED_TRACE(provider.name);
        const std::regex pattern(provider.ids);
        Steps steps = provider.steps(session);
        std::set<std::string> called;
        std::size_t calls = 0;
        for (std::size_t i = 0; i < steps.size(); ++i) {
            if (steps[i].kind != Step::Kind::Calls) continue;
            for (const auto& id : steps[i].ids) {
                ++calls;
                // `regex_match` needs the whole id to fit, so the 300-character ids fail unless
                // they were shortened.
                EXPECT_TRUE(std::regex_match(id, pattern)) << id;
                EXPECT_TRUE(called.insert(id).second) << "called twice: " << id;
            }
            ASSERT_LT(i + 1, steps.size());
            EXPECT_EQ(steps[i + 1].ids, steps[i].ids) << "each result under its call's id";
        }
        // No call may be dropped or merged to satisfy the checks above: ten ids in, ten calls out.
        // A failed build gives zero and fails here too.
        EXPECT_EQ(calls, ids.size());
    }
}

}  // namespace
