#pragma once

// Streamed answers of the Anthropic Messages API for the loopback fake.

#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace answers {

inline std::string event(const std::string& type, const nlohmann::json& data) {
    return fmt::format("event: {}\ndata: {}\n\n", type, data.dump());
}

inline std::string start() {
    return event("message_start", {{"type", "message_start"},
                                   {"message",
                                    {{"id", "msg_1"},
                                     {"type", "message"},
                                     {"role", "assistant"},
                                     {"model", "claude-test"},
                                     {"content", nlohmann::json::array()},
                                     {"stop_reason", nullptr},
                                     {"usage", {{"input_tokens", 10}, {"output_tokens", 1}}}}}});
}

inline std::string stop(const std::string& reason) {
    return event("message_delta", {{"type", "message_delta"},
                                   {"delta", {{"stop_reason", reason}, {"stop_sequence", nullptr}}},
                                   {"usage", {{"output_tokens", 5}}}}) +
           event("message_stop", {{"type", "message_stop"}});
}

inline std::string text_block(int index, const std::vector<std::string>& pieces) {
    std::string body =
        event("content_block_start", {{"type", "content_block_start"},
                                      {"index", index},
                                      {"content_block", {{"type", "text"}, {"text", ""}}}});
    for (const auto& piece : pieces) {
        body +=
            event("content_block_delta", {{"type", "content_block_delta"},
                                          {"index", index},
                                          {"delta", {{"type", "text_delta"}, {"text", piece}}}});
    }
    return body + event("content_block_stop", {{"type", "content_block_stop"}, {"index", index}});
}

inline std::string thinking_block(int index, const std::string& thinking) {
    return event("content_block_start",
                 {{"type", "content_block_start"},
                  {"index", index},
                  {"content_block", {{"type", "thinking"}, {"thinking", ""}}}}) +
           event("content_block_delta",
                 {{"type", "content_block_delta"},
                  {"index", index},
                  {"delta", {{"type", "thinking_delta"}, {"thinking", thinking}}}}) +
           event("content_block_delta",
                 {{"type", "content_block_delta"},
                  {"index", index},
                  {"delta", {{"type", "signature_delta"}, {"signature", "sig"}}}}) +
           event("content_block_stop", {{"type", "content_block_stop"}, {"index", index}});
}

// An answer of text in pieces.
inline std::string text(const std::vector<std::string>& pieces) {
    return start() + text_block(0, pieces) + stop("end_turn");
}

// An answer that calls one tool with the arguments.
inline std::string tool_call(const std::string& id, const std::string& name,
                             const nlohmann::json& arguments) {
    return start() +
           event("content_block_start", {{"type", "content_block_start"},
                                         {"index", 0},
                                         {"content_block",
                                          {{"type", "tool_use"},
                                           {"id", id},
                                           {"name", name},
                                           {"input", nlohmann::json::object()}}}}) +
           event("content_block_delta",
                 {{"type", "content_block_delta"},
                  {"index", 0},
                  {"delta", {{"type", "input_json_delta"}, {"partial_json", arguments.dump()}}}}) +
           event("content_block_stop", {{"type", "content_block_stop"}, {"index", 0}}) +
           stop("tool_use");
}

}  // namespace answers
