/*
 * Drives the incremental event-stream parser with byte strings held in memory and checks the
 * events, failures and size limits it reports. A test feeds bytes, then drains the parser until it
 * has nothing to give; finish() or fail() marks the end of input, and a last drain picks up what
 * that brings out. Many streams are parsed at several chunk sizes with the same expected result,
 * since a cut may fall inside a character, a CRLF pair or a line.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "providers/common/sse_parser.hpp"

namespace {

using provider_common::http::sse::Event;
using provider_common::http::sse::ParseFailure;
using provider_common::http::sse::Parser;

struct Outcome {
    std::vector<Event> events;
    std::optional<ParseFailure> failure;
};

// next() answers in two layers: an empty outer value means nothing is ready, an inner error is a
// failure. Only the empty one ends the loop, so the parser has to go quiet after reporting a
// failure.
Outcome drain(Parser& parser) {
    Outcome outcome;
    while (auto item = parser.next()) {
        if (*item) {
            outcome.events.push_back(std::move(**item));
        } else {
            outcome.failure = item->error();
        }
    }
    return outcome;
}

// Feeds the stream in chunks of `size` bytes, then ends it.
Outcome parse(std::string_view stream, std::size_t size = SIZE_MAX) {
    Parser parser;
    Outcome outcome;
    // With SIZE_MAX, substr is clamped to the whole stream and i then jumps past its end, giving a
    // single feed. A size of 0 would never advance.
    for (std::size_t i = 0; i < stream.size(); i += size) {
        parser.feed(stream.substr(i, size));
        auto part = drain(parser);
        outcome.events.insert(outcome.events.end(), part.events.begin(), part.events.end());
        if (part.failure) outcome.failure = part.failure;
    }
    // A stream that stops inside a character is not wrong until no more bytes can come, so this
    // call can bring out a failure that the drain below must collect.
    parser.finish();
    auto rest = drain(parser);
    outcome.events.insert(outcome.events.end(), rest.events.begin(), rest.events.end());
    if (rest.failure) outcome.failure = rest.failure;
    EXPECT_TRUE(parser.ended());
    return outcome;
}

std::vector<std::string> data_of(const Outcome& outcome) {
    std::vector<std::string> data;
    for (const auto& event : outcome.events)
        data.push_back(event.data);
    return data;
}

using Data = std::vector<std::string>;

TEST(SseParser, EventStreamFormat) {
    struct Case {
        std::string name;
        std::string stream;
        Data data;
    };
    // One space after the colon is dropped and further ones stay. The byte-order mark is a literal
    // of its own because the d and a of "data" would otherwise be read as part of the hex escape
    // before them.
    std::vector<Case> cases = {
        {"one event", "data: hello\n\n", {"hello"}},
        {"lines joined with line feeds", "data: a\ndata:b\ndata:  c\n\n", {"a\nb\n c"}},
        {"CRLF and CR line ends", "data: a\r\n\r\ndata: b\r\rdata: c\n\n", {"a", "b", "c"}},
        {"comments and unknown fields", ": ping\nfoo: bar\ndata: x\n\n", {"x"}},
        {"field without colon", "data\n\n", {""}},
        {"no data, no event", "event: ping\n\ndata: y\n\n", {"y"}},
        {"empty data line still an event", "data:\n\n", {""}},
        {"a leading byte-order mark",
         "\xEF\xBB\xBF"
         "data: bom\n\n",
         {"bom"}},
        {"the event in progress is dropped at the end", "data: a\n\ndata: b\n", {"a"}},
        {"a line without its end is dropped", "data: a\n\ndata: b", {"a"}},
        {"multi-byte text", "data: caf\xC3\xA9 \xF0\x9F\x98\x80\n\n", {"caf\u00e9 \U0001F600"}},
    };
    for (const auto& c : cases) {
        // Size 1 puts the CR and LF of a pair in separate feeds, where they must still count as
        // one line end. Sizes 2 and 3 cut the emoji after its second and its third byte.
        for (std::size_t size : {SIZE_MAX, std::size_t{1}, std::size_t{2}, std::size_t{3}}) {
            auto outcome = parse(c.stream, size);
            EXPECT_FALSE(outcome.failure) << c.name << " in chunks of " << size;
            EXPECT_EQ(data_of(outcome), c.data) << c.name << " in chunks of " << size;
        }
    }
}

TEST(SseParser, TypesIdentifiersAndReconnectionTime) {
    Parser parser;
    // The second event names no type and falls back to "message": a type lasts for one event, an
    // identifier stays. Its retry value is no number and leaves 1500 in place.
    parser.feed("event: delta\nid: 7\nretry: 1500\ndata: {}\n\ndata: next\nretry: x\n\n");
    auto outcome = drain(parser);
    ASSERT_EQ(outcome.events.size(), 2u);
    EXPECT_EQ(outcome.events[0].type, "delta");
    EXPECT_EQ(outcome.events[0].id, "7");
    EXPECT_EQ(outcome.events[1].type, "message");
    EXPECT_EQ(outcome.events[1].id, "7") << "the last identifier carries over";
    EXPECT_EQ(parser.reconnection_time(), 1500u);
    // The length is explicit because a plain literal would be cut at the NUL: 8 bytes for the id
    // line and 9 for the rest make 17.
    parser.feed(std::string("id: a\0b\ndata: z\n\n", 17));
    EXPECT_EQ(drain(parser).events.at(0).id, "7") << "an identifier with NUL is ignored";
}

TEST(SseParser, CompletedEventsWaitUntilTaken) {
    Parser parser;
    parser.feed("data: 1\n\ndata: 2\n\n");
    ASSERT_TRUE(parser.next());
    EXPECT_FALSE(parser.ended());
    auto second = parser.next();
    ASSERT_TRUE(second && *second);
    EXPECT_EQ((*second)->data, "2");
    EXPECT_FALSE(parser.next());
}

TEST(SseParser, InvalidUtf8FailsAfterTheEventsBeforeIt) {
    for (std::size_t size : {SIZE_MAX, std::size_t{1}}) {
        // 0xC3 opens a two-byte character that 0x28 cannot continue. The failure is final, so the
        // well-formed event after it is not delivered.
        auto outcome = parse("data: ok\n\ndata: \xC3\x28\n\ndata: never\n\n", size);
        EXPECT_EQ(data_of(outcome), Data{"ok"});
        ASSERT_TRUE(outcome.failure);
        EXPECT_EQ(outcome.failure->kind, ParseFailure::Kind::InvalidUtf8);
    }
    // These are the first two bytes of a three-byte character, so only finish() can show that the
    // third is not coming.
    auto cut = parse("data: ok\n\ndata: \xE2\x82");
    ASSERT_TRUE(cut.failure) << "a stream that ends inside a character";
    EXPECT_EQ(cut.failure->kind, ParseFailure::Kind::InvalidUtf8);
    // These bytes would encode the surrogate U+D800, which UTF-8 does not allow.
    EXPECT_EQ(parse("data: \xED\xA0\x80\n\n").failure->kind, ParseFailure::Kind::InvalidUtf8);
}

TEST(SseParser, LinesAndEventsAreLimited) {
    Parser line_limit(16);
    // No line end follows: the limit has to trip on a line that is still open.
    line_limit.feed(std::string(17, 'x'));
    auto outcome = drain(line_limit);
    ASSERT_TRUE(outcome.failure);
    EXPECT_EQ(outcome.failure->kind, ParseFailure::Kind::InvalidLine);
    EXPECT_EQ(outcome.failure->description, "a line of the stream exceeds 16 bytes");

    // A line past the limit fails whether it arrives in one read or in many; one at the limit
    // passes either way.
    auto limited = [](std::string_view stream, std::size_t size) {
        Parser parser(16);
        for (std::size_t at = 0; at < stream.size(); at += size)
            parser.feed(stream.substr(at, size));
        // Draining waits until all reads are in, so feed() is also called after the bytes that
        // break the limit.
        return drain(parser);
    };
    for (std::size_t size : {std::size_t{1000}, std::size_t{5}}) {
        auto over = limited(std::string(17, 'x') + "\n\ndata: after\n\n", size);
        ASSERT_TRUE(over.failure) << size;
        EXPECT_EQ(over.failure->description, "a line of the stream exceeds 16 bytes");
        EXPECT_TRUE(over.events.empty()) << size;
        // The field name, colon and space count too: 6 + 10 = 16 bytes, exactly the limit.
        auto at_limit = limited("data: 1234567890\n\n", size);
        EXPECT_FALSE(at_limit.failure) << size;
        EXPECT_EQ(data_of(at_limit), Data{"1234567890"}) << size;
    }

    Parser event_limit(16);
    // Each line is 14 bytes and passes on its own, but the data joined with a line feed is 8 + 1 +
    // 8 = 17 bytes. The failure comes without waiting for a blank line.
    event_limit.feed("data: 12345678\ndata: 12345678\n");
    outcome = drain(event_limit);
    ASSERT_TRUE(outcome.failure);
    EXPECT_EQ(outcome.failure->description, "an event of the stream exceeds 16 bytes");
    EXPECT_TRUE(event_limit.ended());
}

// A stream with several faults fails with its first, however the reads split it: a character
// counts toward its line once it is whole, so bytes that prove invalid never make a line too long.
TEST(SseParser, TheFirstFaultWinsInEveryReadSize) {
    using Kind = ParseFailure::Kind;
    std::string full(16, 'x');
    struct Case {
        std::string name;
        std::string stream;
        std::size_t limit;
        Kind kind;
        Data events;
    };
    // In the first case 0xC3 waits uncounted after 16 bytes until 0x28 proves it invalid; with one
    // more x before it, the line limit trips first. A whole euro sign does count: 16 + 3 = 19. In
    // the fuzz case 4 + 4 + 2 + 48 + 6 = 64 bytes fill the line just before the first 0xD0.
    std::vector<Case> cases = {
        {"invalid at the limit", full + "\xC3\x28\n\n", 16, Kind::InvalidUtf8, {}},
        {"invalid past the limit", full + "x\xC3\x28\n\n", 16, Kind::InvalidLine, {}},
        {"cut character at the limit",
         "x" + full.substr(1, 14) + "\xE2\x82(\n\n",
         16,
         Kind::InvalidUtf8,
         {}},
        {"character past the limit", full + "\xE2\x82\xAC\n\n", 16, Kind::InvalidLine, {}},
        {"ends inside a character at the limit",
         "data: ok\n\n" + full + "\xE2\x82",
         16,
         Kind::InvalidUtf8,
         {"ok"}},
        {"after an event", "data: ok\n\n" + full + "\xC3\x28", 16, Kind::InvalidUtf8, {"ok"}},
        // What the fuzz program found: a 64-byte line, then bytes that are not UTF-8.
        {"found by fuzzing",
         std::string("i10d\xF0\x9F\x98\x80"
                     "d0") +
             std::string(48, '\'') +
             std::string("-1\0\0\0\0\xD0\xD0\xD0\0\0\0\t}\r\n\r\nda\na", 22),
         64,
         Kind::InvalidUtf8,
         {}},
    };
    for (const auto& c : cases) {
        for (std::size_t size : {std::size_t{1}, std::size_t{2}, std::size_t{3}, SIZE_MAX}) {
            Parser parser(c.limit);
            Outcome outcome;
            // Feeding stops at the first failure, so the plain assignment to failure below cannot
            // erase one.
            for (std::size_t at = 0; at < c.stream.size() && !outcome.failure; at += size) {
                parser.feed(std::string_view(c.stream).substr(at, size));
                auto part = drain(parser);
                outcome.events.insert(outcome.events.end(), part.events.begin(), part.events.end());
                outcome.failure = part.failure;
            }
            parser.finish();
            auto rest = drain(parser);
            if (rest.failure) outcome.failure = rest.failure;
            ASSERT_TRUE(outcome.failure) << c.name << " in reads of " << size;
            EXPECT_EQ(outcome.failure->kind, c.kind) << c.name << " in reads of " << size;
            EXPECT_EQ(data_of(outcome), c.events) << c.name << " in reads of " << size;
        }
    }
}

// A line that spans many reads is scanned once, and splitting the input never changes the events.
TEST(SseParser, LongLinesInSmallReads) {
    // 15 MiB arrive in 1920 reads of 8192 bytes. Scanning again from the start of the line at each
    // read would cover about 14 GiB, which the time limit below guards against.
    std::string big(std::size_t{15} << 20, 'x');
    struct Case {
        std::string name;
        std::string stream;
        std::vector<std::size_t> reads;
    };
    std::vector<Case> cases = {
        {"LF", "data: " + big + "\n\ndata: b\n\n", {8192, 8191}},
        {"CRLF", "data: a\r\n\r\ndata: " + big + "\r\n\r\n", {8192, 4097}},
        {"CR", "data: " + big + "\r\rdata: b\r\r", {8192}},
        {"short", "data: 1\r\ndata: 22\r\rid: 3\ndata:333\n\n: note\r\ndata: 4\n\n", {1, 2, 3, 5}},
    };
    for (const auto& c : cases) {
        auto whole = parse(c.stream);
        ASSERT_FALSE(whole.failure) << c.name;
        // Without this, two parses that both lost their events would compare as equal.
        ASSERT_GE(whole.events.size(), 2u) << c.name;
        for (auto size : c.reads) {
            auto begun = std::chrono::steady_clock::now();
            auto split = parse(c.stream, size);
            auto took = std::chrono::steady_clock::now() - begun;
            EXPECT_LT(took, std::chrono::seconds(5)) << c.name << " in reads of " << size;
            EXPECT_FALSE(split.failure) << c.name;
            EXPECT_EQ(data_of(split), data_of(whole)) << c.name << " in reads of " << size;
            ASSERT_EQ(split.events.size(), whole.events.size());
            for (std::size_t i = 0; i < split.events.size(); ++i)
                EXPECT_EQ(split.events[i].id, whole.events[i].id) << c.name;
        }
    }
}

TEST(SseParser, ReadFailuresCarryTheirCause) {
    Parser parser;
    parser.feed("data: a\n\n");
    // fail() takes the place of finish() here, and the event already completed is still delivered
    // ahead of the failure.
    parser.fail({net::http::FailureKind::Incomplete, "transfer closed", nullptr});
    auto outcome = drain(parser);
    EXPECT_EQ(data_of(outcome), Data{"a"});
    ASSERT_TRUE(outcome.failure);
    EXPECT_EQ(outcome.failure->kind, ParseFailure::Kind::Read);
    EXPECT_EQ(outcome.failure->description, "transfer closed");
    ASSERT_TRUE(outcome.failure->read);
    EXPECT_EQ(outcome.failure->read->kind, net::http::FailureKind::Incomplete);
    EXPECT_TRUE(parser.ended());
}

}  // namespace
