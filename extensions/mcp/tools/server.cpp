/*
 * Turns the tools that an MCP server lists into tools offered to the model, and runs the calls to
 * them. A listed element goes through `parse`, which gives a definition or a warning, and
 * `exposed_name` picks a name that is unique among those the caller keeps in `TakenNames`.
 * `invoke` runs `call` on a thread, joined to the task's cancellation by a shared flag. `call`
 * sends the name as the server listed it, not the exposed one, and its result passes through
 * `outcome` and then `capped`.
 */
#include "extensions/mcp/tools/server.hpp"

#include <algorithm>
#include <atomic>

#include <fmt/format.h>

#include "extensions/common/threaded.hpp"
#include "extensions/common/tool.hpp"
#include "extensions/mcp/tools/tools.hpp"

namespace mcp::tools::server {

namespace {

using core::session::Content;
using core::session::ToolOutcome;
using nlohmann::json;

constexpr std::size_t longest_name = 64;
// What one tool may add to every request; real tools stay far below.
constexpr std::size_t longest_description = 32 * 1024;
constexpr std::size_t largest_schema = 128 * 1024;

// A tool's name as far as an exposed name goes: its first 64 characters.
std::string_view shortened(std::string_view name) {
    std::size_t characters = 0;
    // Bytes of the form 10xxxxxx continue a character and are not counted. The count stands at 64
    // when the 65th character starts, so the cut falls just before that character and not inside
    // one.
    for (std::size_t i = 0; i < name.size(); ++i)
        if ((static_cast<unsigned char>(name[i]) & 0xC0) != 0x80 && characters++ == longest_name)
            return name.substr(0, i);
    return name;
}

bool has_visible(const std::string& text) {
    return text.find_first_not_of(" \t\n\r\f\v") != std::string::npos;
}

// A string member with something besides white space in it.
const std::string* described(const json& value) {
    if (!value.is_string()) return nullptr;
    const auto& text = value.get_ref<const std::string&>();
    return has_visible(text) ? &text : nullptr;
}

// The warning for a tool that is left out: a definition that the providers refuse, or that
// would weigh on every request, would fail or burden every request that offers the tool.
core::Result<Definition> excluded(std::string_view name, std::string_view fault) {
    return core::fail(fmt::format("tool `{}` was excluded: {}", shortened(name), fault));
}

// `outcome` reads `text` as a string reference without a further check, so a block may pass only
// when that member exists and is a string.
bool is_text_block(const json& block) {
    if (!block.is_object()) return false;
    auto type = block.find("type");
    auto text = block.find("text");
    return type != block.end() && *type == "text" && text != block.end() && text->is_string();
}

}  // namespace

core::Result<Definition> Definition::parse(const json& listed, bool mirror_headers) {
    auto name = listed.is_object() ? listed.find("name") : listed.end();
    if (!listed.is_object() || name == listed.end() || !name->is_string() ||
        name->get_ref<const std::string&>().empty())
        return core::fail("a tool without a name was skipped");
    // Without an `inputSchema` the schema stays an empty object, which the defaults below complete
    // to {"type": "object", "properties": {}}.
    Definition definition{name->get<std::string>(), {}, {}, json::object()};
    if (auto schema = listed.find("inputSchema"); schema != listed.end())
        definition.schema = *schema;
    // Reads the schema as the server listed it, before defaults are filled in; a fault in it
    // leaves out the whole tool, not just the header.
    if (mirror_headers) {
        auto headers = protocol::headers::param_headers(definition.schema);
        if (!headers) return excluded(definition.name, headers.error());
        definition.headers = std::move(*headers);
    }
    const std::string* description = nullptr;
    // The first of these with visible text wins, so a description of blanks falls back to the
    // title. `contains` comes first because `at` throws on a missing path. The pointer found
    // refers into `listed`; the text is copied only after its size is checked.
    for (const char* pointer : {"/description", "/title", "/annotations/title"}) {
        json::json_pointer at(pointer);
        if (listed.contains(at) && (description = described(listed.at(at)))) break;
    }
    if (description && description->size() > longest_description)
        return excluded(definition.name, fmt::format("its description is longer than {} bytes",
                                                     longest_description));
    definition.description = description ? *description
                                         : fmt::format("Calls the `{}` tool of this MCP server.",
                                                       shortened(definition.name));
    auto& schema = definition.schema;
    if (!schema.is_object())
        return excluded(definition.name, "its input schema is not an object schema");
    if (!schema.contains("type")) schema["type"] = "object";
    // Only the string "object" passes: a list of types such as ["object", "null"] is refused as
    // well.
    if (schema["type"] != "object")
        return excluded(definition.name, "its input schema is not an object schema");
    if (!schema.contains("properties")) schema["properties"] = json::object();
    if (!schema["properties"].is_object())
        return excluded(definition.name,
                        "its input schema has `properties` that are not an object");
    // A missing `required` is fine and an empty list passes, but null counts as present and is
    // refused.
    if (auto required = schema.find("required");
        required != schema.end() &&
        (!required->is_array() ||
         !std::ranges::all_of(*required, [](const json& item) { return item.is_string(); })))
        return excluded(definition.name,
                        "its input schema has a `required` that is not a list of strings");
    // Measured as compact JSON with the defaults included. The `replace` handler keeps `dump` from
    // throwing on text that is not valid UTF-8.
    if (schema.dump(-1, ' ', false, json::error_handler_t::replace).size() > largest_schema)
        return excluded(definition.name,
                        fmt::format("its input schema is larger than {} bytes", largest_schema));
    return definition;
}

std::string exposed_name(std::string_view server, std::string_view tool, TakenNames& taken) {
    std::string full;
    // Server "my.srv" and tool "né" give "my_srv_n_": the first byte of "é" adds the underscore
    // and the second adds nothing. The result is plain ASCII, so the cuts below may count bytes as
    // characters.
    for (unsigned char c : fmt::format("{}_{}", server, tool)) {
        bool allowed =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
        if (allowed)
            full += static_cast<char>(c);
        else if ((c & 0xC0) != 0x80)  // one "_" per scalar: continuation bytes add nothing
            full += '_';
    }
    std::string base = full.substr(0, longest_name);
    std::string candidate = base;
    // Different sources can meet in one name: "a.b" and "a_b", both with a tool "c", give "a_b_c".
    // The second becomes "a_b_c_2", and the next number for that name is then 3.
    if (taken.names.contains(candidate)) {
        // the suffixed candidates depend on the cut name alone, and those below `next` are taken
        auto& next = taken.next_suffix.try_emplace(base, 2).first->second;
        for (;; ++next) {
            std::string suffix = fmt::format("_{}", next);
            // The full name is cut again to make room for the suffix: a name of 64 characters or
            // more keeps 62 of them before "_2" and 61 before "_10".
            candidate = full.substr(0, longest_name - suffix.size()) + suffix;
            if (!taken.names.contains(candidate)) break;
        }
        // The number just used is passed over, so the next clash on this name starts after it.
        ++next;
    }
    taken.names.insert(candidate);
    return candidate;
}

core::extension::tool::ToolInfo McpTool::info() const {
    return {name_, definition_->description, definition_->schema, false};
}

std::unique_ptr<core::extension::tool::ToolTask> McpTool::invoke(const json& arguments,
                                                                 const core::session::Session&) {
    // The call waits on a thread of its own, so that an interrupt of the turn reaches it while
    // the server has not answered.
    auto interrupted = std::make_shared<std::atomic<bool>>(false);
    // The worker gets copies and shared pointers instead of `this` or a reference to `arguments`,
    // so it does not depend on how long this tool or the caller's JSON lives. It builds a tool of
    // its own from them to run `call`.
    return extension_common::threaded::call(
        {"mcp call", "MCP call"},
        extension_common::tool::Title::from_text(std::nullopt,
                                                 title(server_, definition_->name, arguments)),
        {},
        [client = client_, definition = definition_, server = server_, name = name_, arguments,
         interrupted] {
            McpTool tool(client, server, definition, name);
            return extension_common::threaded::Ended{
                tool.call(arguments, [interrupted] { return interrupted->load(); })};
        },
        [interrupted] { interrupted->store(true); });
}

ToolOutcome McpTool::call(const json& arguments, const transport::Interrupted& interrupted) const {
    // A model may call a tool without arguments; null is sent as an empty object, while an array
    // or a plain value is refused before anything goes to the server.
    json sent = arguments.is_null() ? json::object() : arguments;
    if (!sent.is_object()) return ToolOutcome::Failure{"MCP tool arguments must be a JSON object"};
    auto result = client_->call_tool(definition_->name, sent, definition_->headers, interrupted);
    if (!result) return capped(ToolOutcome::Failure{result.error().display()});
    return capped(outcome(*result));
}

ToolOutcome outcome(const json& result) {
    // A result that is no object carries nothing a call could have answered.
    if (!result.is_object()) return ToolOutcome::Failure{"the server returned an invalid result"};
    // Stands in when `content` is missing or not an array. Being a const lvalue like the other
    // operand, it lets `blocks` refer to either one without a copy.
    static const json none = json::array();
    auto content = result.is_object() ? result.find("content") : result.end();
    const json& blocks =
        result.is_object() && content != result.end() && content->is_array() ? *content : none;
    // The loop stops at the first block that is not text and leaves `joined` incomplete, so
    // `joined` counts only while `all_text` holds.
    bool all_text = true;
    std::string joined;
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        if (!is_text_block(blocks[i])) {
            all_text = false;
            break;
        }
        if (i > 0) joined += '\n';
        joined += blocks[i]["text"].get_ref<const std::string&>();
    }
    // Only the boolean true marks an error; a string "true" or a number 1 does not.
    bool is_error = result.is_object() && result.value("isError", json()) == json(true);
    if (is_error) {
        if (blocks.empty()) return ToolOutcome::Failure{"tool call failed"};
        if (all_text && has_visible(joined)) return ToolOutcome::Failure{std::move(joined)};
        // Blank text or mixed blocks would make a poor message, so the blocks themselves are shown
        // as JSON.
        return ToolOutcome::Failure{blocks.dump()};
    }
    ToolOutcome::Output output;
    if (blocks.empty()) {
        // Structured content is used only when there are no blocks. With neither, an empty text
        // keeps the output from having no contents at all.
        auto structured = result.is_object() ? result.find("structuredContent") : result.end();
        if (result.is_object() && structured != result.end())
            output.contents.emplace_back(Content::Json{*structured});
        else
            output.contents.emplace_back(Content::Text{""});
    } else if (all_text) {
        output.contents.emplace_back(Content::Text{std::move(joined)});
    } else {
        std::size_t files = 0;
        // Only blocks that became files count: one that `from_block` already turned into a note
        // uses up nothing. With a limit of 20, the 21st file is replaced by a note, and texts
        // after it are still added.
        for (const auto& block : blocks) {
            auto content = from_block(block);
            if (const auto* file = std::get_if<core::session::File>(&content.kind);
                file && ++files > max_files)
                content =
                    unsent(*file, fmt::format("a result hands over at most {} files", max_files));
            output.contents.push_back(std::move(content));
        }
    }
    return output;
}

std::string title(std::string_view server, std::string_view tool, const json& arguments) {
    std::string text = fmt::format("Call {}/{}", server, tool);
    if (!arguments.is_object() || arguments.empty()) return text;
    std::string members;
    // Strings appear without quotes and other values as JSON, in key order: server "s", tool "t"
    // and {"path": "a", "n": 2} give "Call s/t n: 2, path: a".
    for (const auto& [key, value] : arguments.items()) {
        if (!members.empty()) members += ", ";
        members +=
            fmt::format("{}: {}", key, value.is_string() ? value.get<std::string>() : value.dump());
    }
    return text + " " + members;
}

}  // namespace mcp::tools::server
