// A session as the body of a Gemini request: contents, signatures, call ids, function
// responses, interrupted turns and the body's other members.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "net/tests/loopback.hpp"
#include "providers/common/chat/tests/pieces.hpp"
#include "providers/common/chat/tests/support.hpp"
#include "providers/common/tests/growing.hpp"
#include "providers/google/request.hpp"
#include "providers/google/stream.hpp"

namespace {

using fake::joined;
using fake::recorded;

using namespace chat_fake;
using core::session::Content;
using core::session::StopReason;
using core::session::ToolOutcome;
using Error = core::provider::ModelProviderError;

// The provider is a parameter so that a test can also record state of another service.
// PlacesSignaturesAndMergesText passes "xai" and expects no trace of that signature in the
// contents.
Event state(std::string signature, std::string provider = "google") {
    return Event::Response{
        ModelResponse::ProviderState{std::move(provider), std::move(signature), std::nullopt}, {}};
}

// A failed build is reported with its message and gives a null value, so the caller's comparison
// still runs and fails instead of reading an empty result.
nlohmann::json contents_of(std::vector<Event> events, const std::string& model = "gemini-3-pro") {
    auto contents = google::contents(fake::session_of(std::move(events)), model);
    EXPECT_TRUE(contents) << (contents ? "" : contents.error().message());
    return contents ? *contents : nlohmann::json();
}

// Expected bodies are compared as parsed values, so whitespace and the order of object members in
// the literals do not matter, while the order of array elements does. Malformed text throws and
// ends the test.
nlohmann::json parsed(const char* text) {
    return nlohmann::json::parse(text);
}

// No provider state is recorded here, so both calls are unsigned. The placeholder signature goes
// on c1 alone, and c2 of the same turn stays without one.
TEST(GeminiRequest, SignsOnlyTheFirstUnsignedCallOfAGemini3Turn) {
    std::vector<Event> turn = {prompt("Read both"),
                               invocation("google"),
                               text("Reading."),
                               call("c1", "fs_read"),
                               arguments("c1", R"({"path":"a"})"),
                               call("c2", "fs_read"),
                               arguments("c2", "[1,2]"),
                               completed(),
                               result("c1", "alpha"),
                               result("c2", "beta")};
    // The recorded arguments of c2 are `[1,2]`, which is no object, so its `args` go out as `{}`.
    // The two results follow in one user content, in the order of the calls, and each plain text
    // is wrapped under `result`.
    const char* signed_turn = R"([
        {"parts":[{"text":"Read both"}],"role":"user"},
        {"parts":[{"text":"Reading."},
                  {"functionCall":{"args":{"path":"a"},"id":"c1","name":"fs_read"},
                   "thoughtSignature":"skip_thought_signature_validator"},
                  {"functionCall":{"args":{},"id":"c2","name":"fs_read"}}],"role":"model"},
        {"parts":[{"functionResponse":{"id":"c1","name":"fs_read","response":{"result":"alpha"}}},
                  {"functionResponse":{"id":"c2","name":"fs_read","response":{"result":"beta"}}}],
         "role":"user"}])";
    EXPECT_EQ(contents_of(turn), parsed(signed_turn));
    EXPECT_EQ(contents_of(turn, "tunedModels/mine"), parsed(signed_turn))
        << "a name without a Gemini version is treated as a new model";
    // Part 0 of the model's content is the text "Reading.", so part 1 is the call c1, the one that
    // carries the placeholder for a Gemini 3 model.
    auto older = contents_of(turn, "models/gemini-2.5-pro");
    EXPECT_FALSE(older[1]["parts"][1].contains("thoughtSignature"));
}

// An answer as the stream decodes it, recorded and sent back.
TEST(GeminiRequest, SendsTheSignaturesOfARecordedAnswerOnTheirParts) {
    // The stream yields just the events of the answer, so the prompt and the invocation that
    // precede it in a session are put in by hand.
    std::vector<Event> session = {prompt("Read them"),
                                  invocation("google", "gemini-3-pro-preview")};
    // Pieces of 7 bytes split the transcript's lines across reads, so the session is built from an
    // answer that had to be put together again.
    google::Stream stream(
        std::make_unique<Pieces>(loopback::fixture(GOOGLE_FIXTURES, "gemini_calls.sse"), 7));
    // The first call of the fixture has no id from the service, so the decoder makes one up. It
    // differs from run to run and has to be picked out of the events before a result can name it.
    std::string made_up;
    while (auto event = stream.next()) {
        // The id is copied before the event is moved into the session below, because `c` points
        // into that event. The check for an empty `made_up` keeps the first call's id when call-b
        // follows.
        if (const auto* response = std::get_if<Event::Response>(&event->kind))
            if (const auto* c = std::get_if<ModelResponse::ToolCall>(&response->response.kind))
                if (made_up.empty()) made_up = c->id;
        session.push_back(std::move(*event));
    }
    ASSERT_TRUE(made_up.starts_with("gemini-call-")) << made_up;
    // A result that is a single JSON object becomes the `response` itself, without the `result`
    // wrapper that plain text gets.
    session.push_back(
        result(made_up, ToolOutcome::Output{{Content::Json{parsed(R"({"b":1,"a":2})")}}}));
    session.push_back(result("call-b", ToolOutcome::Failure{"no such file"}));

    // Each signature returns on the part it came with: the first on the text, the second on the
    // first call. The call call-b came unsigned and gets no placeholder, since the first call of
    // the turn is already signed.
    EXPECT_EQ(contents_of(session, "gemini-3-pro-preview"), parsed(R"([
        {"parts":[{"text":"Read them"}],"role":"user"},
        {"parts":[{"text":"I will read it.","thoughtSignature":"c2lnbmF0dXJlLW9uZQ=="},
                  {"functionCall":{"args":{"limit":10,"path":"a.txt"},"name":"fs_read"},
                   "thoughtSignature":"c2lnbmF0dXJlLXR3bw=="},
                  {"functionCall":{"args":{"path":"b.txt"},"id":"call-b","name":"fs_read"}}],
         "role":"model"},
        {"parts":[{"functionResponse":{"name":"fs_read","response":{"a":2,"b":1}}},
                  {"functionResponse":{"id":"call-b","name":"fs_read",
                                       "response":{"error":"no such file"}}}],
         "role":"user"}])"))
        << "thinking stays out, made-up ids go back without `id`";
}

// A signature applies to the item that follows it. Here "a" takes s1 and is closed by it, so "b"
// opens a new part. The foreign state and the empty signature are skipped without splitting the
// text, so "b" and "c" join as "bc". No item stands between s2 and s3, nor after s4, so s2 and s4
// are each carried by a part with empty text, while s3 goes to "d".
TEST(GeminiRequest, PlacesSignaturesAndMergesText) {
    auto contents = contents_of({prompt("hi"), invocation("google"), state("s1"), text("a"),
                                 text("b"), state("other", "xai"), state(""), text("c"),
                                 state("s2"), state("s3"), text("d"), state("s4"), completed()});
    EXPECT_EQ(contents[1], parsed(R"({"parts":[
        {"text":"a","thoughtSignature":"s1"},{"text":"bc"},
        {"text":"","thoughtSignature":"s2"},{"text":"d","thoughtSignature":"s3"},
        {"text":"","thoughtSignature":"s4"}],"role":"model"})"));
    // The session ends with the model's answer, so a user content is added to make the request end
    // on the user's side.
    EXPECT_EQ(contents[2], parsed(R"({"parts":[{"text":"Continue from where you stopped."}],
                                      "role":"user"})"));
}

// The stop reason decides what survives a failed answer. The one cut at the token limit keeps its
// text and loses its thinking and its call, and "Par" and "tial" merge across the dropped call.
// The one that failed for another reason leaves nothing, so "lost" is absent.
TEST(GeminiRequest, KeepsOnlyTheTextOfATurnCutOffAtTheLimit) {
    auto limit = StopReason::of(StopReason::Kind::MaxTokens);
    // The line asking to continue comes before "again" in the same user content, because
    // neighbouring contents of one role are merged. The empty first prompt still gives a part with
    // empty text.
    auto contents =
        contents_of({prompt(""), invocation("google"), thinking("t"), text("Par"), call("x", "f"),
                     text("tial"), completed(Error::Response{"cut"}, limit), invocation("google"),
                     text("lost"), completed(Error::Response{"broken"}), prompt("again")});
    EXPECT_EQ(contents, parsed(R"([
        {"parts":[{"text":""}],"role":"user"},
        {"parts":[{"text":"Partial"}],"role":"model"},
        {"parts":[{"text":"Continue from where you stopped."},{"text":"again"}],"role":"user"}])"));
}

// What an interrupted call becomes depends on its signature and on the model: a function call with
// an error response, or a description in plain text.
TEST(GeminiRequest, ReplaysAnInterruptedTurn) {
    const std::string valid = "c2ln";  // Base64 of "sig"
    // The call is signed with valid Base64, so it is replayed as a function call and needs an
    // answer. That answer is the interruption error, put in the user content ahead of the next
    // prompt.
    auto signed_call = contents_of({prompt("go"), invocation("google"), state(valid),
                                    call("c1", "fs_read"), arguments("c1", R"({"path":"a"})"),
                                    Event::Interrupt{}, result("c1", "late"), prompt("next")});
    EXPECT_EQ(signed_call, parsed(R"([
        {"parts":[{"text":"go"}],"role":"user"},
        {"parts":[{"functionCall":{"args":{"path":"a"},"id":"c1","name":"fs_read"},
                   "thoughtSignature":"c2ln"},
                  {"text":"\n[Response interrupted by the user.]"}],"role":"model"},
        {"parts":[{"functionResponse":{"id":"c1","name":"fs_read",
                    "response":{"error":"the user interrupted the response before the tool ran"}}},
                  {"text":"next"}],"role":"user"}])"))
        << "the late result is left out";

    // The same call, now under a signature that is not Base64. A Gemini 3 model then gets the call
    // as text, and the thinking before it is written out as text too.
    std::vector<Event> unsigned_call = {prompt("go"),          invocation("google"),
                                        thinking("plan"),      state("not base64!"),
                                        call("c1", "fs_read"), arguments("c1", R"({"path":"a"})"),
                                        Event::Interrupt{}};
    auto as_text = contents_of(unsigned_call);
    // The note on the interruption is joined to the text of the call rather than sent as a third
    // part.
    EXPECT_EQ(as_text[1], parsed(R"({"parts":[
        {"text":"\n[Thinking from interrupted response]\nplan\n[End of recorded thinking]\n"},
        {"text":"\n[Interrupted tool call; not run]\nName: \"fs_read\"\nID: \"c1\"\nArguments: {\"path\":\"a\"}\n[End of interrupted tool call]\n\n[Response interrupted by the user.]"}],
        "role":"model"})"));
    // With no function call in the model's content there is nothing to answer, so the user content
    // holds just the line asking to continue.
    EXPECT_EQ(as_text[2], parsed(R"({"parts":[{"text":"Continue from where you stopped."}],
                                     "role":"user"})"))
        << "no function response for a call sent as text";
    // For a 2.5 model the same events keep the function call despite the unusable signature, and
    // with it the function response under the id c1.
    auto older = contents_of(unsigned_call, "gemini-2.5-flash");
    EXPECT_TRUE(older[1]["parts"][1].contains("functionCall")) << older;
    EXPECT_EQ(older[2]["parts"][0]["functionResponse"]["id"], "c1");
}

// The shape of the response follows the outcome. A single JSON object is sent as it is, and
// another single JSON value keeps its type under `result`, as 5 does. Several contents become one
// string joined by newlines, in which the JSON string "two" loses its quotes and the array is
// written as `[3]`. An empty output gives an empty string, a file gives a note with its type and
// size, and a failure goes under `error`.
TEST(GeminiRequest, AnswersCallsByTheirOutcome) {
    struct Case {
        ToolOutcome outcome;
        const char* response;
    };
    const std::vector<Case> cases = {
        {ToolOutcome::Output{{Content::Json{parsed(R"({"z":1,"a":[]})")}}}, R"({"a":[],"z":1})"},
        {ToolOutcome::Output{{Content::Json{5}}}, R"({"result":5})"},
        {ToolOutcome::Output{
             {Content::Text{"one"}, Content::Json{"two"}, Content::Json{parsed("[3]")}}},
         R"({"result":"one\ntwo\n[3]"})"},
        {ToolOutcome::Output{}, R"({"result":""})"},
        {ToolOutcome::Output{{core::session::File{"image/png", std::vector<std::uint8_t>(10)}}},
         R"({"result":"[image/png file of 10 bytes, which the Gemini API does not accept in tool results]"})"},
        {ToolOutcome::Failure{"denied"}, R"({"error":"denied"})"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(google::function_response(c.outcome), parsed(c.response)) << c.response;
}

TEST(GeminiRequest, BuildsTheBody) {
    const core::extension::tool::ToolInfo tool{
        "fs_read", "Read a file", parsed(R"({"type":"object","properties":{}})"), true};
    // These three bytes encode to exactly four Base64 characters, `JVBE`, so the expected data has
    // no padding.
    core::session::File pdf{"application/pdf", {'%', 'P', 'D'}};
    // A prompt with files and no text sends no empty text part, unlike an empty prompt without
    // files. The repeated file is sent twice, and both prompts merge into one user content.
    auto session = fake::session_of({prompt("", {pdf, pdf}), prompt("and this")});
    // The effort "high" becomes the thinking level, and the instructions keep their outer spaces.
    auto body = google::body({"gemini-3-flash", "high"}, session, "  Be brief. ", {tool});
    ASSERT_TRUE(body) << body.error().message();
    EXPECT_EQ(*body, parsed(R"({
        "contents":[{"parts":[{"inlineData":{"data":"JVBE","mimeType":"application/pdf"}},
                              {"inlineData":{"data":"JVBE","mimeType":"application/pdf"}},
                              {"text":"and this"}],"role":"user"}],
        "generationConfig":{"thinkingConfig":{"includeThoughts":true,"thinkingLevel":"high"}},
        "systemInstruction":{"parts":[{"text":"  Be brief. "}]},
        "tools":[{"functionDeclarations":[{"description":"Read a file","name":"fs_read",
                  "parametersJsonSchema":{"properties":{},"type":"object"}}]}]})"));

    // The effort "default", instructions of nothing but whitespace and an empty tool list each
    // leave their member out of the body instead of sending it empty.
    auto plain = google::body({"gemini-3-flash", "default"}, session, " \n", {});
    ASSERT_TRUE(plain);
    EXPECT_FALSE(plain->contains("generationConfig"));
    EXPECT_FALSE(plain->contains("systemInstruction"));
    EXPECT_FALSE(plain->contains("tools"));

    struct Case {
        std::vector<Event> events;
        std::string error;
    };
    // A title adds no content, so a session made of it counts as empty. In the second case the
    // failed answer is dropped together with its call, which leaves the result of c1 with no call
    // to answer, and the build is refused.
    const std::vector<Case> failures = {
        {{Event::Title{"t", std::nullopt}}, "cannot invoke a Gemini model with an empty session"},
        {{prompt("hi"), invocation("google"), call("c1", "f"), completed(Error::Response{"x"}),
          result("c1", "out")},
         "tool result `c1` has no matching tool call"},
    };
    for (const auto& c : failures) {
        auto failed = google::body({"gemini-3-flash", "default"}, fake::session_of(c.events),
                                   std::nullopt, {});
        // The assertion has to stop the test here, because the next line reads the error, which
        // exists just for a failed build.
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error().message(), c.error);
    }
}

// With a null `replays` the request is built anew; otherwise the build may use and extend what is
// kept there. A failure is returned as text, so two builds can be compared even when both fail.
std::string text_of(google::Replays* replays, const core::session::Session& session,
                    const std::string& model = "gemini-3-pro",
                    std::uint64_t limit = provider_common::request_limit::google) {
    auto built = google::build({model, "default"}, session, std::nullopt, {}, limit, replays);
    if (!built) return "error: " + built.error().message();
    return google::text(*built);
}

// As a session grows, each request built on what the last one kept is the request built anew,
// byte for byte, whatever the events in between undo, shorten or leave unanswered, and whichever
// model the session turns to.
TEST(GeminiRequest, RequestsBuiltOnKeptContentsAreTheWholeBuild) {
    // One round of a tool loop in seven events. The result ends with the id, so the rounds differ
    // in content, and `read` sets its length so that a history can be made too long for a limit.
    auto step = [](std::string id, std::size_t read = 1) {
        return std::vector<Event>{invocation("google"),
                                  text("reading"),
                                  state("c2ln"),
                                  call(id, "fs_read"),
                                  arguments(id, R"({"path":"a.txt"})"),
                                  completed(),
                                  result(id, std::string(read, 'x') + id)};
    };
    // The limit is the service's own unless a case sets one. The last case sets (64 << 10) + 2000
    // = 67536, which its four results of 900 characters and more are meant to overrun.
    struct Case {
        std::string name;
        std::vector<Event> events;
        std::uint64_t limit = provider_common::request_limit::google;
    };
    auto limit = StopReason::of(StopReason::Kind::MaxTokens);
    std::vector<Case> cases{
        {"steps of a tool loop", joined({{prompt("go")},
                                         step("a"),
                                         step("b"),
                                         step("c"),
                                         {invocation("google"), text("done"), completed()}})},
        {"an interrupted answer",
         joined({{prompt("go")},
                 step("a"),
                 {invocation("google"), text("half"), call("b", "fs_read"), Event::Interrupt{}},
                 {prompt("again")},
                 step("c")})},
        {"a compaction",
         joined({{prompt("go")},
                 step("a"),
                 step("b"),
                 {Event::Compaction{"google", "gemini-3-pro", "default", "we read", {}}},
                 {prompt("on")},
                 step("c")})},
        {"a rollback", joined({{prompt("go")},
                               step("a"),
                               step("b"),
                               {Event::Rollback{7}},
                               {prompt("other")},
                               step("c")})},
        {"an answer cut at the token limit",
         joined({{prompt("go")},
                 step("a"),
                 {invocation("google"), text("long"), completed(Error::Response{"cut"}, limit)},
                 {prompt("on")},
                 step("b")})},
        {"a call left unanswered",
         joined({{prompt("go")},
                 step("a"),
                 {invocation("google"), call("b", "fs_read"), arguments("b", "{}"), completed()},
                 {prompt("on")},
                 step("c")})},
        {"a history shortened to fit",
         joined({{prompt("go")}, step("a", 900), step("b", 900), step("c", 900), step("d", 900)}),
         (64 << 10) + 2000},
    };
    // A Gemini 3 model signs the first call of a turn; an older one does not.
    auto model_at = [](std::size_t count, int models) {
        // The values 0 and 1 keep one model for the whole session: a Gemini 3 model, or an older
        // one.
        if (models < 2) return std::string(models == 0 ? "gemini-3-pro" : "gemini-2.5-pro");
        // The model changes every eight events: counts 1 to 7 use Gemini 3, 8 to 15 the older
        // model, 16 to 23 Gemini 3 again. Contents kept for one model are thereby offered to a
        // build for the other, which signs calls differently.
        return std::string(count / 8 % 2 == 0 ? "gemini-3-pro" : "gemini-2.5-pro");
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (int models : {0, 1, 2}) {
            fake::each_request<google::Replays>(
                c.events,
                [&](auto& replays, const core::session::Session& session, std::size_t count) {
                    auto model = model_at(count, models);
                    SCOPED_TRACE(model);
                    // The left side builds on the kept contents and the right side, given none,
                    // from the whole session.
                    EXPECT_EQ(text_of(&replays, session, model, c.limit),
                              text_of(nullptr, session, model, c.limit));
                });
        }
    }

    // What is kept is used, and only for the session it was made of.
    google::Replays replays;
    // One prompt and three rounds of seven events make 22 events, so the loop below builds 22
    // requests. Their text is dropped, since they are built to fill `replays`.
    auto loop = joined({{prompt("go")}, step("a"), step("b"), step("c")});
    for (std::size_t count = 1; count <= loop.size(); ++count)
        (void)text_of(&replays, recorded(loop, count));
    auto kept = replays.find("s1");
    ASSERT_TRUE(kept);
    // Equal texts would also come from a build that keeps nothing, so this checks that contents
    // were in fact kept for the session "s1".
    EXPECT_GT(kept->marks.size(), 14u);
    // This session has the same shape and number of events as the loop but other text. It is tried
    // under the id that already has kept contents and under a new one, and neither may bring back
    // text of the loop.
    auto other = joined({{prompt("stop")}, step("x"), step("y"), step("z")});
    for (auto session : {recorded(other, other.size()), recorded(other, other.size(), "s2")}) {
        // The loop variable is a copy of the session, so its first event can be moved by an hour
        // to make it differ from the kept one in its time as well.
        session.events.front().first += std::chrono::hours(1);  // recorded anew
        EXPECT_EQ(text_of(&replays, session), text_of(nullptr, session));
    }
}

}  // namespace
