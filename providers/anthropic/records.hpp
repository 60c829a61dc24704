#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include <nlohmann/json.hpp>

#include "core/json/fault.hpp"
#include "core/variant.hpp"
#include "providers/common/count.hpp"

// The records that the data of the Messages API's stream events are read into, and the provider
// state that a thinking signature or redacted thinking is kept as.
namespace anthropic {

// Running totals of the tokens of one answer.
struct TokenCounts {
    provider_common::Count input_tokens;
    provider_common::Count output_tokens;
    provider_common::Count cache_read_input_tokens;
    provider_common::Count cache_creation_input_tokens;
};

struct StartedMessage {
    std::optional<std::string> model;
    std::optional<TokenCounts> usage;
};

// A content block of the answer as it starts.
struct Block {
    struct Text {
        std::string text;
    };
    struct ToolUse {
        std::string id;
        std::string name;
        std::optional<nlohmann::json> input;  // as the block start announced it
        // Kept while the block streams, not read.
        std::string arguments;  // the argument fragments so far; handed out when it stops
        bool stopped = false;
        // Why the arguments handed out do not read as JSON, as the JSON reader says it.
        std::optional<std::string> invalid;
    };
    struct Thinking {
        std::string thinking;
    };
    struct RedactedThinking {
        std::string data;
    };
    struct Other {};

    using Kind = std::variant<Text, ToolUse, Thinking, RedactedThinking, Other>;
    Kind kind;

    Block() = default;
    template <core::KindOf<Block, Kind> T>
    Block(T&& kind) : kind(std::forward<T>(kind)) {}
};

// An increment of a content block.
struct Delta {
    struct Text {
        std::string text;
    };
    struct InputJson {
        std::string partial_json;
    };
    struct Thinking {
        std::string thinking;
    };
    struct Signature {
        std::string signature;
    };
    struct Other {};

    using Kind = std::variant<Text, InputJson, Thinking, Signature, Other>;
    Kind kind;

    Delta() = default;
    template <core::KindOf<Delta, Kind> T>
    Delta(T&& kind) : kind(std::forward<T>(kind)) {}
};

struct MessageDelta {
    std::optional<std::string> stop_reason;
};

// One event of the stream.
struct StreamEvent {
    struct MessageStart {
        StartedMessage message;
    };
    struct ContentBlockStart {
        std::uint64_t index = 0;
        Block content_block;
    };
    struct ContentBlockDelta {
        std::uint64_t index = 0;
        Delta delta;
    };
    struct ContentBlockStop {
        std::uint64_t index = 0;
    };
    struct MessageDelta {
        anthropic::MessageDelta delta;
        std::optional<TokenCounts> usage;
    };
    struct MessageStop {};
    struct Error {
        nlohmann::json error;  // null when absent
    };
    struct Other {};

    using Kind = std::variant<MessageStart, ContentBlockStart, ContentBlockDelta, ContentBlockStop,
                              MessageDelta, MessageStop, Error, Other>;
    Kind kind;

    StreamEvent() = default;
    template <core::KindOf<StreamEvent, Kind> T>
    StreamEvent(T&& kind) : kind(std::forward<T>(kind)) {}
};

// The provider state of a response: a thinking block's signature, or redacted thinking.
struct ReasoningState {
    struct Thinking {
        std::string signature;
    };
    struct RedactedThinking {
        std::string data;
    };

    using Kind = std::variant<Thinking, RedactedThinking>;
    Kind kind;

    ReasoningState() = default;
    template <core::KindOf<ReasoningState, Kind> T>
    ReasoningState(T&& kind) : kind(std::forward<T>(kind)) {}
};

// The data text of one stream event.
std::expected<StreamEvent, core::json::Fault> read_event(std::string_view text);

// A stored provider-state text.
std::expected<ReasoningState, core::json::Fault> read_state(std::string_view text);

// The stored text of a state: compact, keys in ascending order ({"signature":…,"type":…}).
std::string write_state(const ReasoningState& state);

}  // namespace anthropic
