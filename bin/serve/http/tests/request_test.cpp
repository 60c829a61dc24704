#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bin/serve/http/request.hpp"

namespace {

namespace request = korvel::serve::http::request;

TEST(RequestHead, AHeadEndsAtItsFirstBlankLineHoweverItWasSearched) {
    struct Case {
        std::string bytes;
        std::optional<std::size_t> end;
    };
    const std::vector<Case> cases = {
        {"GET / HTTP/1.1\r\n\r\nrest", 18},     {"GET / HTTP/1.1\n\nrest", 16},
        {"GET / HTTP/1.1\r\nA: b\n\r\n", 23},   {"GET / HTTP/1.1\r\nA: b\r\n", std::nullopt},
        {"GET / HTTP/1.1\r\n\r", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(request::head_end(c.bytes), c.end);
        // Searched again from any place already searched, as bytes arrive.
        for (std::size_t from = 0; from <= c.bytes.size(); ++from) {
            auto seen = request::head_end(c.bytes.substr(0, from));
            if (seen) continue;
            EXPECT_EQ(request::head_end(c.bytes, from), c.end) << from;
        }
    }
    EXPECT_EQ(request::blank_prefix("\r\n\n\r\nGET"), 5u);
    EXPECT_EQ(request::blank_prefix("\rGET"), 0u);
}

TEST(RequestHead, AHeadIsReadStrictly) {
    struct Case {
        std::string head;
        std::string outcome;  // the request's summary, or the refusal's status and message
    };
    const std::vector<Case> cases = {
        {"GET /sessions HTTP/1.1\r\nHost: a\r\nX-Empty:\r\nX-Pad:  b c \t\r\n\r\n",
         "GET /sessions keep 3 Host=a X-Empty= X-Pad=b c"},
        {"GET / HTTP/1.0\r\n\r\n", "GET / close 0"},
        {"GET / HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n", "GET / keep 1 Connection=Keep-Alive"},
        {"GET / HTTP/1.1\r\nConnection: foo, close\r\n\r\n", "GET / close 1 Connection=foo, close"},
        {"POST / HTTP/1.1\r\nContent-Length: 12\r\ncontent-length: 12\r\n\r\n",
         "POST / keep 2 length 12 Content-Length=12 content-length=12"},
        {"POST / HTTP/1.1\r\nTransfer-Encoding: Chunked\r\nExpect: 100-Continue\r\n\r\n",
         "POST / keep 2 chunked continue Transfer-Encoding=Chunked Expect=100-Continue"},
        {"GET / HTTP/1.1\nA: \xc3\xa9\n\n", "GET / keep 1 A=\xc3\xa9"},
        {"", "400 invalid request: no request line"},
        {"GET /\r\n\r\n", "400 invalid request: the request line is not `METHOD target HTTP/1.1`"},
        {"GET / HTTP/1.1 x\r\n\r\n",
         "400 invalid request: the target holds a space or a control character"},
        {"GET / FTP/1.1\r\n\r\n",
         "400 invalid request: the request line is not `METHOD target HTTP/1.1`"},
        {"GET / HTTP/2.0\r\n\r\n", "505 invalid request: only HTTP/1.0 and HTTP/1.1 are served"},
        {"G(T / HTTP/1.1\r\n\r\n", "400 invalid request: the method is not a token"},
        {"GET /\x01 HTTP/1.1\r\n\r\n",
         "400 invalid request: the target holds a space or a control character"},
        {"GET / HTTP/1.1\r\nA: b\r\n c\r\n\r\n", "400 invalid request: a header line is folded"},
        {"GET / HTTP/1.1\r\nA b\r\n\r\n", "400 invalid request: a header has no `:`"},
        {"GET / HTTP/1.1\r\nA b: c\r\n\r\n", "400 invalid request: a header name is not a token"},
        {"GET / HTTP/1.1\r\nA: b\x01\r\n\r\n",
         "400 invalid request: a header value holds a control character"},
        {"GET / HTTP/1.1\r\nA: b\rc\r\n\r\n",
         "400 invalid request: a header value holds a control character"},
        {"POST / HTTP/1.1\r\nContent-Length: 1x\r\n\r\n",
         "400 invalid request: `Content-Length` is not a number"},
        {"POST / HTTP/1.1\r\nContent-Length: -1\r\n\r\n",
         "400 invalid request: `Content-Length` is not a number"},
        {"POST / HTTP/1.1\r\nContent-Length: 99999999999999999999\r\n\r\n",
         "400 invalid request: `Content-Length` is not a number"},
        {"POST / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n",
         "400 invalid request: `Content-Length` is given twice"},
        {"POST / HTTP/1.1\r\nTransfer-Encoding: gzip, chunked\r\n\r\n",
         "501 invalid request: only the chunked transfer coding is served"},
        {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked, chunked\r\n\r\n",
         "501 invalid request: only the chunked transfer coding is served"},
        {"POST / HTTP/1.1\r\nTransfer-Encoding:\r\n\r\n",
         "501 invalid request: only the chunked transfer coding is served"},
        {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\nContent-Length: 3\r\n\r\n",
         "400 invalid request: both `Content-Length` and `Transfer-Encoding` are given"},
        {"GET / HTTP/1.1\r\nHost: a\r\nhost: a\r\n\r\n",
         "400 invalid request: `Host` is given twice"},
        {"POST / HTTP/1.0\r\nTransfer-Encoding: chunked\r\nConnection: keep-alive\r\n\r\n",
         "POST / close 2 chunked Transfer-Encoding=chunked Connection=keep-alive"},
        {"GET HTTP://a:1/s?x=1 HTTP/1.1\r\nHost: b\r\n\r\n", "GET /s?x=1 keep 1 at a:1 Host=b"},
        {"GET https://a HTTP/1.1\r\n\r\n", "GET / keep 0 at a"},
        {"GET http://a?x HTTP/1.1\r\n\r\n", "GET /?x keep 0 at a"},
        {"GET http:///s HTTP/1.1\r\n\r\n", "400 invalid request: the target names no host"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.head);
        auto parsed = request::parse(c.head);
        std::string outcome;
        if (!parsed) {
            outcome = std::to_string(parsed.error().status) + " " + parsed.error().message;
        } else {
            outcome = parsed->method + " " + parsed->target + " " +
                      (parsed->keep_alive ? "keep" : "close") + " " +
                      std::to_string(parsed->headers.size());
            if (parsed->length) outcome += " length " + std::to_string(*parsed->length);
            if (parsed->chunked) outcome += " chunked";
            if (parsed->expects_continue) outcome += " continue";
            if (parsed->authority) outcome += " at " + *parsed->authority;
            for (const auto& [name, value] : parsed->headers)
                outcome += " " + name + "=" + value;
        }
        EXPECT_EQ(outcome, c.outcome);
    }
}

TEST(RequestChunked, ABodyReadsTheSameHoweverItIsSplitAndStopsAtItsEnd) {
    struct Case {
        std::string bytes;
        std::string outcome;  // the body with what follows it, or the failure
        std::size_t limit = 100;
    };
    const std::vector<Case> cases = {
        {"5\r\nhello\r\n6;name=x\r\n world\r\n0\r\n\r\nNEXT", "hello world|NEXT"},
        {"A\nabcdefghij\n0\nTrailer: 1\n\n", "abcdefghij|"},
        {"0\r\nA: 1\r\nB: 2\r\n\r\n", "|"},
        {"5\r\nhello\r\n0\r\n\r\n", "hello|", 5},
        {"5\r\nhello\r\n1\r\n!\r\n0\r\n\r\n", "too large", 5},
        {"ffffffffffffff\r\n", "too large"},
        {"fffffffffffffff0\r\n", "invalid"},
        {"x\r\n", "invalid"},
        {"\r\n", "invalid"},
        {"5\r\nhelloX\r\n", "invalid"},
        {"0\r\nno colon\r\n\r\n", "invalid"},
        {"1" + std::string(5000, ' ') + "\r\n", "invalid"},
        {"5\r\nhel", "more"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes.substr(0, 40));
        // Whole, then split once at every place, then a byte at a time.
        std::vector<std::vector<std::string>> ways;
        ways.push_back({c.bytes});
        for (std::size_t at = 1; at < c.bytes.size(); ++at)
            ways.push_back({c.bytes.substr(0, at), c.bytes.substr(at)});
        std::vector<std::string> bytes;
        for (char b : c.bytes)
            bytes.emplace_back(1, b);
        ways.push_back(bytes);
        for (const auto& pieces : ways) {
            request::Chunked chunked;
            std::string body, rest;
            std::string outcome = "more";
            for (const auto& piece : pieces) {
                if (outcome != "more") {
                    if (outcome.find('|') != std::string::npos) outcome += piece;
                    continue;
                }
                auto step = chunked.feed(piece, body, c.limit);
                using Status = request::Chunked::Status;
                if (step.status == Status::Done)
                    outcome = body + "|" + piece.substr(step.used);
                else if (step.status == Status::TooLarge)
                    outcome = "too large";
                else if (step.status == Status::Invalid)
                    outcome = "invalid";
                else
                    EXPECT_EQ(step.used, piece.size());
                EXPECT_LE(body.size(), c.limit);
                EXPECT_LE(chunked.held(), request::Chunked::trailer_limit);
            }
            EXPECT_EQ(outcome, c.outcome) << pieces.size();
        }
    }
}

TEST(RequestEventIndex, AnIndexIsDigitsWithBlanksAround) {
    EXPECT_EQ(request::event_index(" 7 \t"), 7u);
    EXPECT_EQ(request::event_index("+3"), 3u);
    EXPECT_EQ(request::event_index("18446744073709551615"), UINT64_MAX);
    EXPECT_EQ(request::event_index("18446744073709551616").error(),
              "`Last-Event-ID` must be an event index, not `18446744073709551616`");
    EXPECT_EQ(request::event_index("").error(), "`Last-Event-ID` must be an event index, not ``");
}

}  // namespace
