#include "providers/claude/src/stream/blocks.hpp"

#include <fmt/format.h>

#include "core/json/parse.hpp"
#include "providers/common/arguments.hpp"
#include "providers/common/parts.hpp"

namespace claude::stream::blocks {

namespace {

using core::session::ModelResponse;

std::unexpected<ModelProviderError> fail(std::string message) {
    return std::unexpected(ModelProviderError(ModelProviderError::Response{std::move(message)}));
}

Event response(ModelResponse item) {
    return Event::Response{std::move(item), {}};
}

std::optional<std::string> string_at(const nlohmann::json& value, std::string_view key) {
    if (!value.is_object()) return std::nullopt;
    auto found = value.find(key);
    if (found == value.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

}  // namespace

Event Block::arguments_event() const {
    return response(ModelResponse::ToolArguments{id, arguments});
}

Event state(const nlohmann::json& value) {
    return response(ModelResponse::ProviderState{"claude", value.dump(), std::nullopt});
}

Result<std::string> fragment(const nlohmann::json& delta, std::string_view key) {
    auto text = string_at(delta, key);
    if (!text) return fail(fmt::format("Claude Code delta has no `{}` string", key));
    return std::move(*text);
}

Result<std::vector<Event>> Blocks::start(std::uint64_t index, const nlohmann::json& block,
                                         const tools::Tools& tools) {
    if (blocks_.contains(index)) return fail("Claude Code started a content block twice");
    if (blocks_.size() >= provider_common::parts::limit)
        return std::unexpected(provider_common::parts::too_many("Claude Code", "content blocks"));
    auto kind = string_at(block, "type");
    if (!kind) return fail("Claude Code content block has no type");
    Block made{.kind = *kind};
    std::vector<Event> events;
    if (*kind == "text") {
        if (auto text = string_at(block, "text"); text && !text->empty())
            events.push_back(response(ModelResponse::Text{std::move(*text)}));
    } else if (*kind == "thinking") {
        if (auto text = string_at(block, "thinking"); text && !text->empty())
            events.push_back(response(ModelResponse::Thinking{std::move(*text)}));
        made.signature = string_at(block, "signature").value_or("");
    } else if (*kind == "tool_use") {
        auto id = string_at(block, "id");
        if (!id || id->empty()) return fail("Claude Code tool call has no ID");
        for (const auto& [_, other] : blocks_)
            if (other.kind == "tool_use" && other.id == *id)
                return fail(fmt::format("Claude Code returned duplicate tool call ID `{}`", *id));
        auto name = string_at(block, "name");
        if (!name) return fail("Claude Code tool call has no name");
        auto original = tools.original(*name);
        if (!original) return std::unexpected(original.error());
        if (auto input = block.find("input"); input != block.end()) made.input = *input;
        made.id = *id;
        events.push_back(response(ModelResponse::ToolCall{*id, std::move(*original)}));
    } else if (*kind == "redacted_thinking") {
        auto data = string_at(block, "data");
        if (!data) return fail("Claude Code redacted thinking has no data");
        events.push_back(state({{"data", *data}, {"type", "redacted_thinking"}}));
    } else {
        return fail(fmt::format("unsupported Claude Code content block `{}`", *kind));
    }
    blocks_.emplace(index, std::move(made));
    return events;
}

Result<std::optional<Event>> Blocks::delta(std::uint64_t index, const nlohmann::json& delta) {
    auto found = blocks_.find(index);
    if (found == blocks_.end() || found->second.closed)
        return fail("Claude Code sent a delta outside an open content block");
    auto& block = found->second;
    auto type = string_at(delta, "type");
    if (block.kind == "text" && type == "text_delta") {
        auto text = fragment(delta, "text");
        if (!text) return std::unexpected(text.error());
        return response(ModelResponse::Text{std::move(*text)});
    }
    if (block.kind == "thinking" && type == "thinking_delta") {
        auto text = fragment(delta, "thinking");
        if (!text) return std::unexpected(text.error());
        return response(ModelResponse::Thinking{std::move(*text)});
    }
    if (block.kind == "thinking" && type == "signature_delta") {
        auto text = fragment(delta, "signature");
        if (!text) return std::unexpected(text.error());
        block.signature += *text;
        return std::nullopt;
    }
    if (block.kind == "tool_use" && type == "input_json_delta") {
        auto text = fragment(delta, "partial_json");
        if (!text) return std::unexpected(text.error());
        // Past the limit, the answer ends with the arguments gathered so far.
        if (!provider_common::arguments::append(block.arguments, *text))
            return block.arguments_event();
        return std::nullopt;
    }
    return fail("Claude Code sent an incompatible content delta");
}

Result<std::optional<Event>> Blocks::stop(std::uint64_t index) {
    auto found = blocks_.find(index);
    if (found == blocks_.end() || found->second.closed)
        return fail("Claude Code stopped an unknown or closed content block");
    auto& block = found->second;
    block.closed = true;
    if (block.kind == "thinking" && !block.signature.empty())
        return state({{"signature", block.signature}, {"type", "thinking"}});
    if (block.kind == "tool_use") {
        if (block.arguments.empty()) {
            auto input = std::exchange(block.input, std::nullopt);
            block.arguments = input ? input->dump() : "{}";
        }
        return block.arguments_event();
    }
    return std::nullopt;
}

Result<void> Blocks::finish() const {
    for (const auto& [_, block] : blocks_)
        if (!block.closed) return fail("Claude Code ended a response with an open content block");
    for (const auto& [_, block] : blocks_) {
        if (block.kind != "tool_use") continue;
        auto parsed = core::json::parse(block.arguments);
        if (parsed.syntax || parsed.trailing || parsed.root.kind != core::json::Node::Kind::Object)
            return fail(fmt::format("Claude Code tool call `{}` has invalid JSON object arguments",
                                    block.id));
    }
    return {};
}

std::vector<Event> Blocks::abort() {
    std::vector<Event> events;
    for (auto& [_, block] : blocks_) {
        if (block.kind != "tool_use" || block.closed || block.arguments.empty()) continue;
        block.closed = true;
        events.push_back(block.arguments_event());
    }
    return events;
}

bool Blocks::has_tools() const {
    for (const auto& [_, block] : blocks_)
        if (block.kind == "tool_use") return true;
    return false;
}

}  // namespace claude::stream::blocks
