/*
 * Checks the two renderings of an mcp error against literal strings: the message from display()
 * and the structural text from diagnostic(), which shows the variant with its fields. Both run
 * over tables of errors built directly in the test, so no server or connection takes part. A
 * separate test pins how display() trims and shortens the body of a status error.
 */
#include <gtest/gtest.h>

#include <string>
#include <system_error>
#include <vector>

#include "extensions/mcp/error.hpp"

namespace {

using mcp::error::Error;
using mcp::error::RpcError;

std::string repeated(std::string_view piece, std::size_t times) {
    std::string text;
    for (std::size_t i = 0; i < times; ++i)
        text += piece;
    return text;
}

TEST(McpError, DisplaysWhatUsersSee) {
    struct Case {
        Error error;
        std::string text;
    };
    // A body of nothing but white space counts as empty, the ideographic space U+3000 included,
    // and then the colon is left out too. Durations are pairs of seconds and nanoseconds, shown in
    // whole milliseconds rounded down: {1, 500'000'000} gives 1500, while {0, 999'999}, just short
    // of one millisecond, gives 0.
    const std::vector<Case> cases = {
        {Error::Config{"bad config"}, "bad config"},
        {Error::Io{std::make_error_code(std::errc::no_such_file_or_directory)},
         "No such file or directory (os error 2)"},
        {Error::Http{core::Error("a", core::Error("b"))}, "HTTP request failed: a: b"},
        {Error::Http{core::Error("connect failed")}, "HTTP request failed: connect failed"},
        {Error::Status{502, " \n\t\u3000"}, "server responded with HTTP 502"},
        {Error::Status{502, ""}, "server responded with HTTP 502"},
        {Error::Status{404, "  not here\n"}, "server responded with HTTP 404: not here"},
        {Error::Timeout{"tools/call", {60, 0}}, "`tools/call` timed out after 60000 ms"},
        {Error::Timeout{"tools/call", {1, 500'000'000}}, "`tools/call` timed out after 1500 ms"},
        {Error::Timeout{"ping", {0, 999'999}}, "`ping` timed out after 0 ms"},
        {Error::Closed{"the server exited"}, "the server exited"},
        {Error::SessionExpired{}, "server session expired"},
        {Error::Rpc{RpcError{-32601, "Method not found", std::nullopt}},
         "Method not found (code -32601)"},
        {Error::Protocol{"no common version"}, "no common version"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.error.display(), c.text);
}

TEST(McpError, CutsAStatusBodyTo500Characters) {
    // "é" is two bytes: the cut counts characters, not bytes.
    for (std::string_view letter : {"a", "\u00e9"}) {
        std::string exact = repeated(letter, 500);
        EXPECT_EQ((Error{Error::Status{502, exact}}.display()),
                  "server responded with HTTP 502: " + exact);
        // The space and the line feed are trimmed before the count, which leaves 501 letters: 500
        // stay and the ellipsis stands for the last. Were the space counted, only 499 letters
        // would be kept. `letter.data()` can be appended as a C string because both views cover
        // whole literals.
        EXPECT_EQ((Error{Error::Status{502, " " + exact + letter.data() + "\n"}}.display()),
                  "server responded with HTTP 502: " + exact + "\u2026");
    }
}

TEST(McpError, DiagnosticFormNamesTheVariantAndItsFields) {
    struct Case {
        Error error;
        std::string text;
    };
    // Strings are quoted with their inner quotes escaped, and the time-out is given in seconds
    // with a fraction, unlike the milliseconds of display().
    const std::vector<Case> cases = {
        {Error::Config{"say \"x\""}, R"(Config("say \"x\""))"},
        {Error::Status{500, "oops"}, R"(Status { status: 500, body: "oops" })"},
        {Error::Timeout{"tools/list", {1, 500'000'000}},
         R"(Timeout { method: "tools/list", timeout: 1.5s })"},
        {Error::SessionExpired{}, "SessionExpired"},
        {Error::Rpc{RpcError{-32602, "bad", nlohmann::json{{"k", 1}}}},
         R"(Rpc(RpcError { code: -32602, message: "bad", data: Some({"k":1}) }))"},
        {Error::Rpc{RpcError{0, "unknown error", std::nullopt}},
         R"(Rpc(RpcError { code: 0, message: "unknown error", data: None }))"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.error.diagnostic(), c.text);
}

}  // namespace
