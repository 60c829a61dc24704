/*
 * Pins down what the request readers accept and the exact text of what they refuse. Good bodies
 * are compared member by member; bad ones stand in tables of input and message, run through one
 * loop per table. Since the messages are compared whole, a change in wording, in the order of
 * checks or in a form's member order shows up here.
 */
#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "bin/serve/http/wire/request.hpp"

namespace {

namespace request = korvel::serve::http::wire::request;
using core::transport::input::Input;

// One row of a refusal table: the body sent and the full message expected back.
struct Refusal {
    const char* body;
    const char* message;
};

// Covers the smallest body, one with its members named, and one written as an array.
TEST(WireRequest, ACreateBodyTakesItsMembersOverAndDecodesItsAttachments) {
    auto only = request::create_session(R"({"prompt": "hi"})");
    ASSERT_TRUE(only) << only.error();
    EXPECT_EQ(only->prompt, "hi");
    EXPECT_TRUE(only->attachments.empty());
    EXPECT_FALSE(only->system || only->model || only->workspace || only->mode);

    // An empty prompt, an unknown media type and white space after the body are accepted, since
    // form alone is checked. The null `account` must come out as absent.
    auto full = request::create_session(
        R"({"prompt": "", "attachments": [{"media_type": "x/unknown", "data": "aGk="}],)"
        R"( "system": "s", "model": {"provider": "p", "account": null, "name": "n",)"
        R"( "variant": "v"}, "workspace": "/w", "mode": "plan"}  )"
        "\n");
    ASSERT_TRUE(full) << full.error();
    ASSERT_EQ(full->attachments.size(), 1u);
    EXPECT_EQ(full->attachments[0].media_type, "x/unknown");
    // `aGk=` is Base64 for the two bytes of "hi".
    EXPECT_EQ(full->attachments[0].data, (std::vector<std::uint8_t>{'h', 'i'}));
    EXPECT_EQ(full->model, (core::store::settings::SelectedModel{"p", {}, "n", "v", false}));
    EXPECT_EQ(full->workspace, std::filesystem::path("/w"));
    EXPECT_EQ(full->mode, "plan");

    // The array follows the order of the form: prompt, attachments, a null for no system, then the
    // model. The trailing workspace and mode may be left off, though an empty array is refused in
    // the next test. The attachment's empty data decodes to no bytes.
    auto positional =
        request::create_session(R"(["hi", [["a/b", ""]], null, ["p", "acc", "n", "v", true]])");
    ASSERT_TRUE(positional) << positional.error();
    EXPECT_EQ(positional->model,
              (core::store::settings::SelectedModel{"p", "acc", "n", "v", true}));
    EXPECT_TRUE(positional->attachments[0].data.empty());
}

TEST(WireRequest, ABadCreateBodyIsRefusedWithTheReadersMessage) {
    // Columns count from 1 and point to where reading stopped: in `{"prompt": "a"} {}` the object
    // takes 15 columns and the second brace is at 17. Faults found after the body is read, in
    // Base64 or in the workspace, carry no position. Where two attachments are bad, the first is
    // reported. `aGj=` fails because the bits left over in its last symbol, `j` (106), are not
    // zero.
    const Refusal cases[] = {
        {"", "invalid body: EOF while parsing a value at line 1 column 0"},
        {R"({"prompt": )", "invalid body: EOF while parsing a value at line 1 column 11"},
        {"{}", "invalid body: missing field `prompt` at line 1 column 2"},
        {R"({"prompt": "a"} {})", "invalid body: trailing characters at line 1 column 17"},
        {R"({"prompt": "a", "model": "p/m"})",
         "invalid body: invalid type: string \"p/m\", expected struct Model at line 1 column 30"},
        {R"({"prompt": "a", "attachments": null})",
         "invalid body: invalid type: null, expected a sequence at line 1 column 35"},
        {R"({"prompt": "a", "model": {"provider": "p", "name": "n", "variant": null}})",
         "invalid body: invalid type: null, expected a string at line 1 column 71"},
        {R"({"prompt": "a", "extra": 1})",
         "invalid body: unknown field `extra`, expected one of `prompt`, `attachments`, "
         "`system`, `model`, `workspace`, `mode` at line 1 column 23"},
        {R"({"prompt": "a", "prompt": "b"})",
         "invalid body: duplicate field `prompt` at line 1 column 24"},
        {R"([])",
         "invalid body: invalid length 0, expected struct Body with 6 elements at line 1 "
         "column 2"},
        {R"({"prompt": "a", "attachments": [{"media_type": "t/a", "data": "aGk"},)"
         R"( {"media_type": "t/b", "data": "!"}]})",
         "the data of a t/a attachment is not Base64: Invalid padding"},
        {R"({"prompt": "a", "attachments": [{"media_type": "t/a", "data": "aG\nk="}]})",
         "the data of a t/a attachment is not Base64: Invalid symbol 10, offset 2."},
        {R"({"prompt": "a", "attachments": [{"media_type": "t/a", "data": "aGj="}]})",
         "the data of a t/a attachment is not Base64: Invalid last symbol 106, offset 2."},
        {R"({"prompt": "a", "workspace": "/w\u0000/x"})",
         "workspace `/w\\u{0}/x` contains a NUL byte"},
        {R"({"prompt": "a", "workspace": "\u0000"})", "workspace `\\u{0}` contains a NUL byte"},
    };
    // The body is printed on failure, as the loop gives no other hint which row broke.
    for (const auto& [body, message] : cases) {
        auto read = request::create_session(body);
        ASSERT_FALSE(read) << body;
        EXPECT_EQ(read.error(), message) << body;
    }
}

TEST(WireRequest, AnInputIsAPromptOrACommandNamedByItsType) {
    // `type` comes last on purpose: the tag must be found wherever it stands. With no `arguments`
    // given, the default "" is expected.
    auto command = request::input(R"({"name": "review", "type": "command"})");
    ASSERT_TRUE(command) << command.error();
    const auto& named = std::get<Input::Command>(command->kind);
    EXPECT_EQ(named.name, "review");
    EXPECT_EQ(named.arguments, nlohmann::json(""));

    auto prompt = request::input(R"({"type": "prompt", "text": "go", "system": null})");
    ASSERT_TRUE(prompt) << prompt.error();
    EXPECT_EQ(std::get<Input::Prompt>(prompt->kind).text, "go");

    // Tests both sides of the nesting limit. The object around the arrays counts as a level too,
    // so 126 arrays make 127 levels and pass, while 127 arrays make 128 and are refused.
    std::string deep = R"({"type": "command", "name": "x", "arguments": )";
    EXPECT_TRUE(request::input(deep + std::string(126, '[') + std::string(126, ']') + "}"));
    auto too_deep = request::input(deep + std::string(127, '[') + std::string(127, ']') + "}");
    ASSERT_FALSE(too_deep);
    // Compares the beginning alone, leaving the position in the message open.
    EXPECT_TRUE(too_deep.error().starts_with("invalid body: recursion limit exceeded"))
        << too_deep.error();

    // The missing `type` is reported at the end of the object, column 13, as it could still have
    // come until then. The unknown `chat` is reported at column 15, where its string ends.
    const Refusal cases[] = {
        {R"({"type": "command"})", "invalid body: missing field `name` at line 1 column 19"},
        {R"({"type": "chat"})",
         "invalid body: unknown variant `chat`, expected `prompt` or `command` at line 1 "
         "column 15"},
        {R"({"text": "a"})", "invalid body: missing field `type` at line 1 column 13"},
    };
    for (const auto& [body, message] : cases) {
        auto read = request::input(body);
        ASSERT_FALSE(read) << body;
        EXPECT_EQ(read.error(), message) << body;
    }
}

// Separates the three states of a member: absent, null and set.
TEST(WireRequest, AnUpdateIsReadMemberByMemberInNameOrder) {
    auto cleared = request::update_session("s", R"({"variant": null})");
    ASSERT_TRUE(cleared) << cleared.error();
    EXPECT_EQ(cleared->id, "s");
    // The expected value is a filled optional holding an empty one. Comparing with `std::nullopt`
    // would test for a variant that was not sent.
    EXPECT_EQ(cleared->variant, std::make_optional(std::optional<std::string>()));

    auto empty = request::update_session("s", "{}");
    ASSERT_TRUE(empty);
    EXPECT_FALSE(empty->variant || empty->mode || empty->model || empty->title || empty->workspace);

    auto set = request::update_session(
        "s", R"({"title": "t", "workspace": "/w", "variant": "high", "mode": "plan",)"
             R"( "model": {"provider": "p", "name": "n", "variant": "v"}})");
    ASSERT_TRUE(set) << set.error();
    EXPECT_EQ(set->title, "t");
    EXPECT_EQ(set->variant, std::optional<std::string>("high"));
    EXPECT_EQ(set->model->name, "n");

    // Rows with two bad members fix the order of the checks. `mode` is reported before `title`
    // although it is written second, because names are taken in byte order; `variant` is reported
    // before `mode` because it is read ahead of the rest. Faults inside a member have no line and
    // column, unlike those of a body that is no map.
    const Refusal cases[] = {
        {R"({"title": null})", "`title` cannot be removed"},
        {R"({"other": 1})", "unknown field `other`"},
        {R"({"other": null})", "`other` cannot be removed"},
        {R"({"title": 1, "mode": 2})",
         "invalid `mode`: invalid type: integer `2`, expected a string"},
        {R"({"mode": 2, "variant": 3})",
         "invalid `variant`: invalid type: integer `3`, expected a string"},
        {R"({"workspace": 1})",
         "invalid `workspace`: invalid type: integer `1`, expected path string"},
        {R"({"workspace": "/w\u0000.x"})", "workspace `/w\\u{0}.x` contains a NUL byte"},
        {R"({"model": {"name": "n"}})", "invalid `model`: missing field `provider`"},
        {"[]", "invalid body: invalid type: sequence, expected a map at line 1 column 0"},
        {"null", "invalid body: invalid type: null, expected a map at line 1 column 4"},
    };
    for (const auto& [body, message] : cases) {
        auto read = request::update_session("s", body);
        ASSERT_FALSE(read) << body;
        EXPECT_EQ(read.error(), message) << body;
    }
}

TEST(WireRequest, QueriesReadTheirNumbersStrictly) {
    // The limit of 20 is set by `query` itself, the order by the default of `SessionQuery`.
    auto defaults = request::query({});
    ASSERT_TRUE(defaults);
    EXPECT_EQ(defaults->limit, 20u);
    EXPECT_EQ(defaults->order, core::store::Order::NewestFirst);

    // The second `limit` replaces the first and its plus sign is dropped. The empty `page` is kept
    // as given, and `created_after` counts milliseconds.
    auto query = request::query({{"limit", "5"},
                                 {"limit", "+7"},
                                 {"page", ""},
                                 {"order", "oldest_first"},
                                 {"created_after", "1500"},
                                 {"directory", "/d"}});
    ASSERT_TRUE(query) << query.error();
    EXPECT_EQ(query->limit, 7u);
    EXPECT_EQ(query->page, "");
    EXPECT_EQ(query->order, core::store::Order::OldestFirst);
    EXPECT_EQ(query->created_after, core::Time(std::chrono::milliseconds(1500)));
    EXPECT_EQ(query->directory, std::filesystem::path("/d"));

    // 18446744073709551616 is 2^64 and no longer a 64-bit number, while one less is read as a
    // number and then fails as a time. The directory is built with its length of 5, because a
    // plain literal would end at the NUL byte.
    const std::pair<request::Pairs, const char*> cases[] = {
        {{{"order", "Newest_First"}},
         "`order` must be `newest_first` or `oldest_first`, not `Newest_First`"},
        {{{"limit", "-1"}}, "`limit` must be a number, not `-1`"},
        {{{"limit", ""}}, "`limit` must be a number, not ``"},
        {{{"limit", " 7"}}, "`limit` must be a number, not ` 7`"},
        {{{"limit", "1.5"}}, "`limit` must be a number, not `1.5`"},
        {{{"limit", "18446744073709551616"}},
         "`limit` must be a number, not `18446744073709551616`"},
        {{{"created_before", "18446744073709551615"}},
         "`created_before` is out of range, not `18446744073709551615`"},
        {{{"from", "1"}}, "unknown query parameter `from`"},
        {{{"directory", std::string("/d\0/e", 5)}}, "directory `/d\\u{0}/e` contains a NUL byte"},
    };
    for (const auto& [pairs, message] : cases) {
        auto read = request::query(pairs);
        ASSERT_FALSE(read) << message;
        EXPECT_EQ(read.error(), message);
    }

    // `from` starts at 0, takes the last of repeated values and reads "0009" as decimal 9, not as
    // octal.
    EXPECT_EQ(request::from({}), 0u);
    EXPECT_EQ(request::from({{"from", "3"}, {"from", "0009"}}), 9u);
    EXPECT_EQ(request::from({{"limit", "1"}}).error(), "unknown query parameter `limit`");
}

}  // namespace
