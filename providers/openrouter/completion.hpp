#pragma once

#include <cstdint>
#include <deque>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/provider_error.hpp"
#include "core/session.hpp"
#include "providers/openrouter/chunk.hpp"
#include "providers/openrouter/reasoning.hpp"

namespace openrouter {

// The events a stream has made and not yet handed out.
using Queue = std::deque<core::session::Event>;

// One tool call assembled from its streamed fragments.
struct ToolCall {
    std::optional<std::uint64_t> index;  // of the fragment that created it
    std::string id;
    std::string name;
    std::string arguments;   // every argument fragment, joined
    bool announced = false;  // its ToolCall item is queued
    bool reported = false;   // its ToolArguments item is queued

    // Where the joined fragments stand, kept as they arrive, so that they are parsed only once
    // their outermost value has closed: parsing all of them at every fragment costs the square
    // of their length.
    struct Scan {
        int depth = 0;
        bool in_string = false;
        bool escaped = false;
        bool closed = false;  // the outermost value has ended
        bool tried = false;   // the closed text was parsed: more text cannot make it an object
    } scan;

    // Appends a fragment; false once the arguments have passed the answer limit.
    bool append(std::string_view fragment);
    // Queues the arguments once the call is announced and they form a JSON object; the final
    // report queues whatever they are ("{}" when blank).
    void report(Queue& queue, bool final);
};

// Collects one streamed chat completion: every choice of every chunk, in arrival order. Items
// are queued as early as they are usable: thinking, text, tool calls once their id and name are
// known, their arguments once complete, and the reasoning details (as provider state) before the
// text or tool calls that follow reasoning.
class Completion {
  public:
    void apply(const Choice& choice, Queue& queue);

    // Ends the completion: sets the stop reason in `info` and queues what is left, or fails.
    // `marker_seen` tells whether the stream ended with "[DONE]".
    std::expected<void, core::provider::ModelProviderError> finish(
        bool marker_seen, core::session::ResponseInfo& info, Queue& queue) &&;

    // The reasoning details as one compact JSON array, when they changed since it was last
    // handed out.
    std::optional<std::string> reasoning_snapshot();
    // Whether a call's arguments have passed the answer limit.
    bool oversized() const { return oversized_; }
    // Whether a fragment opened more tool calls than `provider_common::parts::limit`.
    bool too_many() const { return too_many_; }

  private:
    enum class Phase { None, Reasoning, Text, ToolCalls };

    void apply_tool_call(const ToolCallDelta& fragment, Queue& queue);
    ToolCall& target(const ToolCallDelta& fragment);

    reasoning::Display display_;
    std::vector<nlohmann::json> reasoning_details_;
    std::vector<ToolCall> tool_calls_;
    std::optional<std::string> snapshot_;
    std::optional<std::string> finish_reason_;
    std::optional<std::string> native_finish_reason_;
    Phase phase_ = Phase::Reasoning;
    bool oversized_ = false;
    bool too_many_ = false;
};

}  // namespace openrouter
