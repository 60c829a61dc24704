// Fuzzes the input of `korvel mcp serve`: each input line is handed to the JSON-RPC server, over
// a toolbox of one tool, `echo`, that answers with its arguments.
//
// Invariants:
// - no crash, no hang, no exception: every line gives a response or none, as a value;
// - the response can be written, and it reads back as itself: a JSON-RPC 2.0 object with an
//   "id" and exactly one of "result" and "error" (an error with an integer code and a message);
// - a request (an object with a string "method" and an "id") always gets a response to its own
//   id; a line that is readable JSON but not an object, or not JSON at all, gets one with a null
//   id; a notification (a string "method" without an "id") and a response get none;
// - the response is bounded by the line: at most 4 bytes per byte (and a kilobyte).

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "bin/mcp/serve/protocol.hpp"
#include "core/json/any.hpp"
#include "core/json/parse.hpp"

namespace {

using nlohmann::json;
namespace protocol = korvel::mcp::serve::protocol;

class Echo final : public protocol::Toolbox {
  public:
    std::optional<std::string> instructions() const override { return "use echo"; }
    std::vector<json> list() const override {
        return {{{"name", "echo"}, {"inputSchema", {{"type", "object"}}}}};
    }
    std::optional<json> call(std::string_view name, const json& arguments,
                             std::stop_token) override {
        if (name != "echo") return std::nullopt;
        return json{{"content", json::array()}, {"structuredContent", arguments}};
    }
};

[[noreturn]] void broken(const char* what, std::string_view line, const std::string& response) {
    std::fprintf(stderr, "%s\nline: %.*s\nresponse: %s\n", what, static_cast<int>(line.size()),
                 line.data(), response.c_str());
    std::abort();
}

void check(protocol::Server& server, std::string_view line) {
    auto response = server.handle_line(line);

    // What the line is, read as the server reads it: blanks (form feeds too) around it are
    // dropped.
    constexpr std::string_view blanks = " \t\n\f\r";
    bool blank = line.find_first_not_of(blanks) == std::string_view::npos;
    std::string_view trimmed =
        blank ? std::string_view() : line.substr(line.find_first_not_of(blanks));
    trimmed = trimmed.substr(0, trimmed.find_last_not_of(blanks) + 1);
    auto parsed = core::json::parse(trimmed);
    bool readable = !parsed.syntax && !parsed.trailing;
    std::optional<json> id;
    bool request = false, notification = false, object = false;
    if (readable) {
        auto message = core::json::to_value(parsed.root);
        object = message.is_object();
        if (object) {
            if (auto found = message.find("id"); found != message.end()) id = *found;
            auto method = message.find("method");
            request = method != message.end() && method->is_string() && id;
            notification = method != message.end() && !id;
        }
    }

    if (!response) {
        if (blank || notification || (object && !request)) return;
        broken("no response", line, "");
    }
    std::string written = response->dump();  // throws on text that cannot be written
    if (written.size() > 4 * line.size() + 1024) broken("a response too long", line, written);
    auto again = core::json::parse(written);
    if (again.syntax || again.trailing) broken("a response that cannot be read", line, written);
    auto read = core::json::to_value(again.root);
    if (read != *response) broken("a response that reads back otherwise", line, written);
    if (!read.is_object() || read.value("jsonrpc", "") != "2.0" || !read.contains("id") ||
        read.contains("result") == read.contains("error"))
        broken("a response that is no JSON-RPC response", line, written);
    if (read.contains("error")) {
        const auto& error = read["error"];
        if (!error.is_object() || !error.contains("code") || !error["code"].is_number_integer() ||
            !error.contains("message") || !error["message"].is_string())
            broken("an error without an integer code and a message", line, written);
    }
    if (blank || notification) broken("a response to a notification", line, written);
    if (request && read["id"] != *id) broken("a response to another id", line, written);
    if ((!readable || !object) && !read["id"].is_null())
        broken("a response to an unreadable line with an id", line, written);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    protocol::Server server(std::make_unique<Echo>());
    for (std::size_t from = 0; from <= text.size();) {
        auto end = text.find('\n', from);
        if (end == std::string_view::npos) end = text.size();
        check(server, text.substr(from, end - from));
        from = end + 1;
    }
    return 0;
}
