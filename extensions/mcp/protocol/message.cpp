#include "extensions/mcp/protocol/message.hpp"

#include <charconv>
#include <limits>
#include <string>

namespace mcp::protocol {

namespace {

using json = nlohmann::json;

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

}  // namespace

json notification(std::string_view method, const json& params) {
    json message = {{"jsonrpc", "2.0"}, {"method", method}};
    if (!params.is_null()) message["params"] = params;
    return message;
}

json request(std::uint64_t id, std::string_view method, const json& params) {
    json message = notification(method, params);
    message["id"] = id;
    return message;
}

json answer(const json& request) {
    json id = nullptr;
    const json* method = nullptr;
    if (request.is_object()) {
        if (auto at = request.find("id"); at != request.end()) id = *at;
        if (auto at = request.find("method"); at != request.end()) method = &*at;
    }
    if (method != nullptr && method->is_string() && method->get_ref<const std::string&>() == "ping")
        return {{"id", std::move(id)}, {"jsonrpc", "2.0"}, {"result", json::object()}};
    return {{"error", {{"code", -32601}, {"message", "Method not found"}}},
            {"id", std::move(id)},
            {"jsonrpc", "2.0"}};
}

Incoming classify(json message) {
    if (!message.is_object()) return Incoming::Invalid{};
    if (message.contains("method")) {
        auto id = message.find("id");
        if (id != message.end() && !id->is_null()) return Incoming::Request{std::move(message)};
        return Incoming::Notification{};
    }
    auto id = message.find("id");
    if (id == message.end()) return Incoming::Invalid{};
    json taken = std::move(*id);
    if (auto error = message.find("error"); error != message.end())
        return Incoming::Response{std::move(taken), std::unexpected(rpc_error(*error))};
    if (auto result = message.find("result"); result != message.end())
        return Incoming::Response{std::move(taken), Reply(std::move(*result))};
    return Incoming::Invalid{};
}

error::RpcError rpc_error(const json& value) {
    error::RpcError error{0, "unknown error", std::nullopt};
    if (!value.is_object()) return error;
    if (auto code = value.find("code"); code != value.end()) {
        if (code->is_number_integer() && !code->is_number_unsigned())
            error.code = code->get<std::int64_t>();
        else if (code->is_number_unsigned() &&
                 code->get<std::uint64_t>() <=
                     static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            error.code = static_cast<std::int64_t>(code->get<std::uint64_t>());
    }
    if (auto message = value.find("message"); message != value.end() && message->is_string())
        error.message = message->get<std::string>();
    if (auto data = value.find("data"); data != value.end()) error.data = *data;
    return error;
}

std::optional<std::uint64_t> numeric_id(const json& id) {
    if (id.is_number_unsigned()) return id.get<std::uint64_t>();
    if (id.is_number_integer()) {
        auto value = id.get<std::int64_t>();
        if (value >= 0) return static_cast<std::uint64_t>(value);
        return std::nullopt;
    }
    if (!id.is_string()) return std::nullopt;
    std::string_view text = id.get_ref<const std::string&>();
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    for (char c : text)
        if (!is_digit(c)) return std::nullopt;
    std::uint64_t value = 0;
    auto [end, fault] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (fault != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace mcp::protocol
