/*
 * Turns one line of JSON-RPC text into at most one response; the server itself keeps no state
 * between lines. `answer_line` wraps `handle_line`, which parses and checks the message and passes
 * well-formed requests to `dispatch`, where the toolbox supplies the instructions, definitions and
 * tool results. Malformed input becomes an error value built by `failure`, while messages that
 * need no answer yield none. Turning the response into text then restores number ids that a double
 * would have altered. `notice` reads a line separately, so a caller can learn of a cancel or a
 * request id without running anything.
 */
#include "bin/mcp/serve/protocol.hpp"

#include <array>

#include <fmt/format.h>

#include "core/json/any.hpp"
#include "core/json/parse.hpp"

namespace korvel::mcp::serve::protocol {

namespace {

constexpr std::string_view latest_version = "2025-11-25";
constexpr std::array<std::string_view, 4> versions = {"2025-11-25", "2025-06-18", "2025-03-26",
                                                      "2024-11-05"};

constexpr int parse_error = -32700;
constexpr int invalid_request = -32600;
constexpr int method_not_found = -32601;
constexpr int invalid_params = -32602;

nlohmann::json success(const nlohmann::json& id, nlohmann::json result) {
    // nlohmann::json sorts object keys, so this is written as id, jsonrpc, result whatever the
    // order here; `answer_line` relies on that to find the id.
    return {{"id", id}, {"jsonrpc", "2.0"}, {"result", std::move(result)}};
}

std::string_view trim(std::string_view text) {
    constexpr std::string_view blanks = " \t\n\f\r";
    auto first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(blanks) + 1 - first);
}

// Echoes the client's version only when it is one of the listed ones; a missing, non-string or
// unknown version gets the latest, so "2099-01-01" is answered with "2025-11-25".
std::string negotiated(const nlohmann::json& params) {
    auto found = params.find("protocolVersion");
    if (found != params.end() && found->is_string()) {
        const auto& asked = found->get_ref<const std::string&>();
        for (auto version : versions)
            if (asked == version) return asked;
    }
    return std::string(latest_version);
}

// The text of the request's id when it is a number that is not an integer of 64 bits.
std::optional<std::string_view> number_id_text(std::string_view line) {
    // The line is parsed again because the message value holds such an id only as a double,
    // without the digits that were sent.
    auto parsed = core::json::parse(line);
    if (parsed.syntax || parsed.trailing || parsed.root.kind != core::json::Node::Kind::Object)
        return std::nullopt;
    const core::json::Node* id = nullptr;
    for (const auto& member : parsed.root.members)
        if (member.key == "id") id = &member.value;  // the last one counts, as when read
    if (!id || id->kind != core::json::Node::Kind::Float) return std::nullopt;
    // Positions count lines from 1 and bytes within their line.
    auto offset = [&](const core::json::Position& at) {
        std::size_t start = 0;
        for (std::size_t line_number = 1; line_number < at.line; ++line_number)
            start = line.find('\n', start) + 1;
        return start + at.column;
    };
    auto begin = offset(id->start), end = offset(id->end);
    // A span that does not fit the line gives none, and the caller then keeps the id as dumped.
    if (begin >= end || end > line.size()) return std::nullopt;
    return line.substr(begin, end - begin);
}

}  // namespace

nlohmann::json failure(const nlohmann::json& id, int code, std::string_view message) {
    return {{"error", {{"code", code}, {"message", message}}}, {"id", id}, {"jsonrpc", "2.0"}};
}

Notice notice(std::string_view line) {
    auto parsed = core::json::parse(trim(line));
    if (parsed.syntax || parsed.trailing) return {};
    auto message = core::json::to_value(parsed.root);
    if (!message.is_object()) return {};
    auto method = message.find("method");
    if (method == message.end() || !method->is_string()) return {};
    // An id makes it a request whatever the method, so a `notifications/cancelled` that carries an
    // id cancels nothing.
    if (auto id = message.find("id"); id != message.end()) return {std::nullopt, *id};
    if (*method != "notifications/cancelled") return {};
    auto params = message.find("params");
    if (params == message.end() || !params->is_object()) return {};
    auto request = params->find("requestId");
    if (request == params->end()) return {};
    return {*request, std::nullopt};
}

std::optional<nlohmann::json> Server::handle_line(std::string_view line, std::stop_token stop) {
    line = trim(line);
    if (line.empty()) return std::nullopt;
    auto parsed = core::json::parse(line);
    if (parsed.syntax || parsed.trailing) {
        const auto& fault = parsed.syntax ? *parsed.syntax : *parsed.trailing;
        return failure(nullptr, parse_error, fmt::format("Parse error: {}", fault.render()));
    }
    auto message = core::json::to_value(parsed.root);
    if (!message.is_object())
        return failure(nullptr, invalid_request, "Invalid Request: expected a JSON-RPC object");

    // A null id still counts as present: `{"id":null,"method":"ping"}` is answered, the same
    // message without the member is not.
    auto id_member = message.find("id");
    std::optional<nlohmann::json> id;
    if (id_member != message.end()) id = *id_member;
    auto method = message.find("method");
    if (method == message.end()) {
        // Without a method, a result or error marks a response from the client, and without an id
        // there is no request to answer.
        if (message.contains("result") || message.contains("error") || !id) return std::nullopt;
        return failure(*id, invalid_request, "Invalid Request: expected a `method`");
    }
    if (!method->is_string()) {
        if (!id) return std::nullopt;
        return failure(*id, invalid_request, "Invalid Request: `method` must be a string");
    }
    if (!id) return std::nullopt;  // a notification: nothing to do

    // Absent and null params both become an empty object, so `dispatch` can look up members
    // without checking the type.
    nlohmann::json params = nlohmann::json::object();
    if (auto given = message.find("params"); given != message.end() && !given->is_null()) {
        if (!given->is_object())
            return failure(*id, invalid_params, "Invalid params: expected an object");
        params = *given;
    }
    return dispatch(*id, method->get_ref<const std::string&>(), params, std::move(stop));
}

std::optional<std::string> Server::answer_line(std::string_view line, std::stop_token stop) {
    auto response = handle_line(line, std::move(stop));
    if (!response) return std::nullopt;
    // Invalid UTF-8 becomes the replacement character, where the default handler would throw. The
    // indent of -1 keeps the response on one line.
    auto text = response->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    auto id = response->find("id");
    if (id == response->end() || !id->is_number_float()) return text;
    auto own = number_id_text(trim(line));
    if (!own) return text;
    // The id stands first in a result and just before "jsonrpc" in an error.
    auto written = "\"id\":" + id->dump();
    // Matching only the very start or end leaves an equal "id" inside a result or message alone.
    // For 1.50e+1 the dump holds `{"id":15.0,`; the 4 characters from offset 6, past the brace and
    // the 5 of `"id":`, give way to the client's text.
    auto first = "{" + written + ",";
    auto last = written + ",\"jsonrpc\":\"2.0\"}";
    if (text.starts_with(first))
        text.replace(1 + 5, written.size() - 5, *own);
    else if (text.ends_with(last))
        text.replace(text.size() - last.size() + 5, written.size() - 5, *own);
    return text;
}

nlohmann::json Server::dispatch(const nlohmann::json& id, std::string_view method,
                                const nlohmann::json& params, std::stop_token stop) {
    if (method == "initialize") {
        nlohmann::json result = {{"capabilities", {{"tools", nlohmann::json::object()}}},
                                 {"protocolVersion", negotiated(params)},
                                 {"serverInfo", {{"name", "korvel"}, {"version", "0.0.87"}}}};
        if (auto instructions = toolbox_->instructions()) result["instructions"] = *instructions;
        return success(id, std::move(result));
    }
    if (method == "ping") return success(id, nlohmann::json::object());
    if (method == "tools/list") {
        auto tools = nlohmann::json::array();
        for (auto& definition : toolbox_->list())
            tools.push_back(std::move(definition));
        return success(id, {{"tools", std::move(tools)}});
    }
    if (method == "tools/call") {
        auto name = params.find("name");
        if (name == params.end() || !name->is_string())
            return failure(id, invalid_params, "Invalid params: `name` must be a string");
        nlohmann::json arguments = nlohmann::json::object();
        if (auto given = params.find("arguments"); given != params.end() && !given->is_null()) {
            if (!given->is_object())
                return failure(id, invalid_params, "Invalid params: `arguments` must be an object");
            arguments = *given;
        }
        const auto& text = name->get_ref<const std::string&>();
        // The toolbox decides whether the name exists: none becomes an invalid_params error, while
        // whatever it returns, even a result that reports a tool's failure, goes out as a success.
        auto result = toolbox_->call(text, arguments, std::move(stop));
        if (!result) return failure(id, invalid_params, fmt::format("Unknown tool: {}", text));
        return success(id, std::move(*result));
    }
    return failure(id, method_not_found, fmt::format("Method not found: {}", method));
}

}  // namespace korvel::mcp::serve::protocol
