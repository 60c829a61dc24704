/*
 * Declares plain owned records for what a provider sends back, along with the means to convert and
 * serialize them. Each top-level record has a pair of `from` overloads, one from the session type
 * and one back to it. Those that other records hold directly also have a read and a write
 * function, bundled into a `_json` constant that a JSON form can use as a field type.
 * StoredStopReason has no such constant, as it is serialized only within StoredInfo.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "core/box.hpp"
#include "core/duration.hpp"
#include "core/json/read.hpp"
#include "core/provider_error.hpp"
#include "core/session.hpp"

// The stored forms of model answers, response facts, token usage and provider errors.
namespace local::event::response {

// Holds exactly one of five alternatives. Default construction gives the first, a Text with an
// empty string.
struct StoredResponse {
    struct Text {
        std::string text;
    };
    struct Thinking {
        std::string text;
    };
    struct ProviderState {
        std::string provider;
        std::string state;
        std::optional<std::string> display;
    };
    struct ToolCall {
        std::string id;
        std::string name;
    };
    struct ToolArguments {
        std::string id;
        // Kept as text and not parsed: the form reads a JSON string here, not a nested object.
        std::string arguments;
    };
    using Kind = std::variant<Text, Thinking, ProviderState, ToolCall, ToolArguments>;
    Kind kind;

    StoredResponse() = default;
    // Implicit, so a visitor can return a bare alternative such as StoredResponse::Text where a
    // StoredResponse is expected. The constraint limits it to the alternatives of Kind.
    template <core::json::AlternativeOf<Kind> T>
    StoredResponse(T&& kind) : kind(std::forward<T>(kind)) {}
};

struct StoredStopReason {
    // The values index the table of stored names and are cast to and from the session's own enum,
    // so the order is fixed by both. Other stays last, at 7.
    enum class Kind {
        EndTurn,
        ToolUse,
        StopSequence,
        MaxTokens,
        Refusal,
        ContentFilter,
        Pause,
        Other
    };
    Kind kind = Kind::EndTurn;
    std::string other;  // the provider's own reason, for Kind::Other
};

struct StoredInfo {
    std::optional<StoredStopReason> stop_reason;
    std::optional<std::string> model;
    std::optional<std::string> request_id;
};

// Filled by position when converted from the session's usage, so reordering the members means
// reordering that conversion too.
struct StoredUsage {
    std::uint64_t input = 0;
    std::uint64_t output = 0;
    std::uint64_t cache_read = 0;
    std::uint64_t cache_write = 0;
    std::uint64_t reasoning = 0;
    std::optional<double> cost;
};

// Recursive through Retryable, which may hold any error, even another Retryable.
struct StoredError {
    struct Config {
        std::string message;
    };
    struct Request {
        std::string message;
    };
    struct Transport {
        std::string message;
    };
    struct Api {
        // Read as a 16-bit number, which bounds it to 0 through 65535.
        std::uint16_t status = 0;
        std::string message;
    };
    struct Response {
        std::string message;
    };
    struct Retryable {
        // The box adds the indirection a type needs to contain itself; a plain StoredError member
        // would be incomplete at this point.
        core::Box<StoredError> error;
        // Empty when no wait is given, which differs from a wait of zero.
        std::optional<core::Duration> after;
    };
    using Kind = std::variant<Config, Request, Transport, Api, Response, Retryable>;
    Kind kind;

    StoredError() = default;
    template <core::json::AlternativeOf<Kind> T>
    StoredError(T&& kind) : kind(std::forward<T>(kind)) {}
};

// In each pair the overload taking a const reference copies, and the one taking a record by value
// moves out of it. The argument type alone selects the direction.
StoredResponse from(const core::session::ModelResponse& response);
core::session::ModelResponse from(StoredResponse response);
StoredStopReason from(const core::session::StopReason& reason);
core::session::StopReason from(StoredStopReason reason);
StoredInfo from(const core::session::ResponseInfo& info);
core::session::ResponseInfo from(StoredInfo info);
StoredUsage from(const core::session::Usage& usage);
core::session::Usage from(StoredUsage usage);
StoredError from(const core::provider::ModelProviderError& error);
core::provider::ModelProviderError from(StoredError error);

// The JSON forms, for the records that hold them.
core::json::Read<StoredResponse> read_response(const core::json::Node&, const core::json::Reader&);
void write_response(const StoredResponse&, core::json::Writer&);
core::json::Read<StoredInfo> read_info(const core::json::Node&, const core::json::Reader&);
void write_info(const StoredInfo&, core::json::Writer&);
core::json::Read<StoredUsage> read_usage(const core::json::Node&, const core::json::Reader&);
void write_usage(const StoredUsage&, core::json::Writer&);
core::json::Read<StoredError> read_error(const core::json::Node&, const core::json::Reader&);
void write_error(const StoredError&, core::json::Writer&);

// Constants holding function pointers let forms in other sources embed these records at compile
// time, while the key tables stay out of the header.
inline constexpr core::json::Custom<StoredResponse> response_json{
    "internally tagged enum StoredResponse", &read_response, &write_response};
inline constexpr core::json::Custom<StoredInfo> info_json{"struct StoredInfo", &read_info,
                                                          &write_info};
inline constexpr core::json::Custom<StoredUsage> usage_json{"struct StoredUsage", &read_usage,
                                                            &write_usage};
// Used by the form of StoredError itself for the error nested in a retryable one.
inline constexpr core::json::Custom<StoredError> error_json{"internally tagged enum StoredError",
                                                            &read_error, &write_error};

}  // namespace local::event::response
