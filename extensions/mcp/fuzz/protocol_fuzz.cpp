// Fuzzes the MCP client's JSON-RPC messages: each input line is read as the standard-I/O
// transport reads a server's line (parsed, or searched for the id of an unreadable answer),
// classified, and answered where it is a request of the server; the writer's messages are read
// back.
//
// Invariants:
// - no crash, no hang; an unreadable line gives at most an id, and that one a string or a whole
//   number;
// - the answer to a server's request is written and read back as a response to that request's
//   id: an empty result for "ping", "Method not found" (-32601) for anything else;
// - a request and a notification the client writes read back as what they are, with their
//   method, id and parameters;
// - an error object read from a response and written again reads back the same;
// - a request number written as a number or as decimal digits reads back as itself;
// - a line read as a tool's input schema and as its arguments gives header declarations with
//   unique names and "Mcp-Param-" lines whose values are printable ASCII without a blank at
//   either end, which decode (plain, or Base64 between "=?base64?" and "?=") to the argument.

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "core/base64.hpp"
#include "core/json/any.hpp"
#include "core/json/parse.hpp"
#include "extensions/mcp/protocol/headers.hpp"
#include "extensions/mcp/protocol/message.hpp"

namespace {

namespace protocol = mcp::protocol;
using nlohmann::json;

[[noreturn]] void broken(const char* what, const json& value) {
    std::fprintf(stderr, "%s: %s\n", what,
                 value.dump(-1, ' ', true, json::error_handler_t::replace).c_str());
    std::abort();
}

// What the peer would read of a written message.
json read_back(const json& message) {
    auto parsed = core::json::parse(message.dump());
    if (parsed.syntax || parsed.trailing) broken("a written message cannot be read", message);
    return core::json::to_value(parsed.root);
}

void check_error(const mcp::error::RpcError& error) {
    json object = {{"code", error.code}, {"message", error.message}};
    if (error.data) object["data"] = *error.data;
    auto again = protocol::rpc_error(read_back(object));
    if (again.code != error.code || again.message != error.message || again.data != error.data)
        broken("an error object reads back otherwise", object);
}

void check_numbers(const json& id) {
    auto number = protocol::numeric_id(id);
    if (!number) return;
    if (protocol::numeric_id(json(*number)) != number ||
        protocol::numeric_id(json(std::to_string(*number))) != number)
        broken("a request number reads back otherwise", id);
}

void check_writer(const json& message) {
    if (!message.is_object()) return;
    auto method = message.find("method");
    if (method == message.end() || !method->is_string()) return;
    const auto& name = method->get_ref<const std::string&>();
    json params = message.value("params", json());
    auto note = read_back(protocol::notification(name, params));
    if (!std::holds_alternative<protocol::Incoming::Notification>(protocol::classify(note).kind) ||
        note["method"] != name || note.value("params", json()) != params)
        broken("a notification reads back otherwise", note);
    auto number = protocol::numeric_id(message.value("id", json()));
    if (!number) return;
    auto request = read_back(protocol::request(*number, name, params));
    auto kind = protocol::classify(request);
    const auto* as_request = std::get_if<protocol::Incoming::Request>(&kind.kind);
    if (as_request == nullptr || protocol::numeric_id(as_request->message["id"]) != number ||
        request["method"] != name || request.value("params", json()) != params)
        broken("a request reads back otherwise", request);
}

void check_answer(const json& request) {
    auto answer = read_back(protocol::answer(request));
    auto kind = protocol::classify(answer);
    const auto* response = std::get_if<protocol::Incoming::Response>(&kind.kind);
    if (response == nullptr) broken("an answer does not read as a response", answer);
    if (response->id != request["id"]) broken("an answer names another id", answer);
    bool ping = request["method"] == "ping";
    if (ping != response->reply.has_value()) broken("an answer of the wrong kind", answer);
    if (ping && *response->reply != json::object()) broken("a ping answered with data", answer);
    if (!ping && (response->reply.error().code != -32601 ||
                  response->reply.error().message != "Method not found"))
        broken("a request answered with another error", answer);
}

void check_headers(const json& value) {
    auto declared = protocol::headers::param_headers(value);
    if (!declared) {
        if (declared.error().empty()) broken("a schema refused without a message", value);
        return;
    }
    std::set<std::string> names;
    for (const auto& header : *declared) {
        std::string lower = header.name;
        for (char& c : lower)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (!names.insert(lower).second || header.path.empty())
            broken("a schema with a repeated header name or an empty path", value);
    }
    const json& arguments =
        value.is_object() && value.contains("arguments") ? value["arguments"] : value;
    for (const auto& [name, text] : protocol::headers::extract(*declared, arguments)) {
        if (!name.starts_with("Mcp-Param-")) broken("a header of another name", value);
        for (char c : name + text)
            if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7e)
                broken("a header line with a byte a field cannot carry", value);
        if (text.starts_with(' ') || text.ends_with(' '))
            broken("a header value with a blank end", value);
        constexpr std::string_view prefix = "=?base64?", suffix = "?=";
        if (text.starts_with(prefix) && text.ends_with(suffix) &&
            text.size() >= prefix.size() + suffix.size()) {
            auto bytes = core::base64::decode(std::string_view(text).substr(
                prefix.size(), text.size() - prefix.size() - suffix.size()));
            if (!bytes) broken("an encoded header value that does not decode", value);
            auto again = protocol::headers::encode(std::string(bytes->begin(), bytes->end()));
            if (again != text) broken("a header value that encodes otherwise", value);
        } else if (protocol::headers::encode(text) != text) {
            broken("a plain header value that encodes otherwise", value);
        }
    }
}

void line(std::string_view text) {
    auto parsed = core::json::parse(text);
    if (parsed.syntax || parsed.trailing) {
        auto id = protocol::unreadable_response_id(text);
        if (id && !id->is_string() && !id->is_number_integer())
            broken("an unreadable answer's id of another type", *id);
        if (id) check_numbers(*id);
        return;
    }
    auto value = core::json::to_value(parsed.root);
    check_writer(value);
    check_headers(value);
    auto incoming = protocol::classify(value);
    if (auto* response = std::get_if<protocol::Incoming::Response>(&incoming.kind)) {
        check_numbers(response->id);
        if (!response->reply) check_error(response->reply.error());
    } else if (auto* request = std::get_if<protocol::Incoming::Request>(&incoming.kind)) {
        check_answer(request->message);
    }
    if (value.is_object() && value.contains("error"))
        check_error(protocol::rpc_error(value["error"]));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    for (std::size_t from = 0; from <= text.size();) {
        auto end = text.find('\n', from);
        if (end == std::string_view::npos) end = text.size();
        line(text.substr(from, end - from));
        from = end + 1;
    }
    return 0;
}
