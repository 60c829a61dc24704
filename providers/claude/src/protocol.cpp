#include "providers/claude/src/protocol.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "core/json/any.hpp"
#include "core/json/parse.hpp"
#include "platform/env.hpp"
#include "providers/claude/src/environment.hpp"
#include "providers/common/retry.hpp"

namespace claude::protocol {

namespace {

using core::provider::ModelProviderError;

ModelProviderError response(std::string message) {
    return ModelProviderError(ModelProviderError::Response{std::move(message)});
}

const nlohmann::json* member(const nlohmann::json& value, std::string_view key) {
    if (!value.is_object()) return nullptr;
    auto found = value.find(key);
    return found == value.end() ? nullptr : &*found;
}

std::optional<std::string> string_at(const nlohmann::json& value, std::string_view key) {
    auto* found = member(value, key);
    if (found && found->is_string()) return found->get<std::string>();
    return std::nullopt;
}

const nlohmann::json& at_or_null(const nlohmann::json& value, std::string_view key) {
    static const nlohmann::json null;
    auto* found = member(value, key);
    return found ? *found : null;
}

std::optional<std::uint64_t> unsigned_at(const nlohmann::json& value, std::string_view key) {
    auto* found = member(value, key);
    if (found && found->is_number_unsigned()) return found->get<std::uint64_t>();
    if (found && found->is_number_integer() && found->get<std::int64_t>() >= 0)
        return static_cast<std::uint64_t>(found->get<std::int64_t>());
    return std::nullopt;
}

bool equal_ascii_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// Variables that would change how the model thinks or caches behind the program's back.
bool withheld(std::string_view name) {
    constexpr std::array exact = {
        std::string_view("CLAUDE_CODE_EFFORT_LEVEL"),
        std::string_view("CLAUDE_CODE_MAX_OUTPUT_TOKENS"),
        std::string_view("MAX_THINKING_TOKENS"),
        std::string_view("CLAUDE_CODE_DISABLE_THINKING"),
        std::string_view("CLAUDE_CODE_DISABLE_ADAPTIVE_THINKING"),
        std::string_view("CLAUDECODE"),
        std::string_view("CLAUDE_CODE_ENTRYPOINT"),
        std::string_view("CLAUDE_CODE_SSE_PORT"),
    };
    for (auto candidate : exact)
        if (equal_ascii_case(name, candidate)) return true;
    constexpr std::string_view caching = "DISABLE_PROMPT_CACHING";
    return name.size() >= caching.size() &&
           equal_ascii_case(name.substr(0, caching.size()), caching);
}

bool is_progress(const nlohmann::json& message) {
    auto type = string_at(message, "type");
    if (type == "assistant") {
        auto* content = member(at_or_null(message, "message"), "content");
        return content && content->is_array();
    }
    if (type != "stream_event") return false;
    const auto& event = at_or_null(message, "event");
    auto kind = string_at(event, "type");
    if (kind == "message_start" || kind == "message_delta" || kind == "message_stop" ||
        kind == "content_block_start" || kind == "content_block_stop")
        return true;
    if (kind != "content_block_delta") return false;
    auto delta = string_at(at_or_null(event, "delta"), "type");
    return delta == "text_delta" || delta == "thinking_delta" || delta == "signature_delta" ||
           delta == "input_json_delta";
}

nlohmann::json completed_assistant(nlohmann::json message, std::uint64_t line) {
    bool tool_use = false;
    if (auto* content = member(message, "content"); content && content->is_array())
        for (const auto& block : *content)
            if (string_at(block, "type") == "tool_use") tool_use = true;
    message["id"] = fmt::format("history_{}", line);
    message["type"] = "message";
    message["stop_reason"] = tool_use ? "tool_use" : "end_turn";
    message["stop_sequence"] = nullptr;
    if (auto* usage = member(message, "usage"); !usage || usage->is_null())
        message["usage"] = {{"input_tokens", 0}, {"output_tokens", 0}};
    return message;
}

}  // namespace

std::vector<std::string> arguments(bool tools, const std::optional<Model>& model) {
    std::vector<std::string> list = {
        "--print",
        "--input-format",
        "stream-json",
        "--output-format",
        "stream-json",
        "--verbose",
        "--include-partial-messages",
        "--no-session-persistence",
        "--tools",
        "",
        "--setting-sources",
        "",
        "--strict-mcp-config",
        "--disable-slash-commands",
        "--no-chrome",
        "--settings",
        R"({"disableAllHooks":true,"autoMemoryEnabled":false})",
        "--thinking-display",
        "summarized",
    };
    if (tools) {
        list.insert(list.end(),
                    {"--mcp-config", R"({"mcpServers":{"korvel":{"type":"sdk","name":"korvel"}}})",
                     "--allowedTools", fmt::format("{}*", tools::prefix)});
    }
    if (model) {
        list.push_back(fmt::format("--model={}", model->name));
        if (model->variant != "default") list.push_back(fmt::format("--effort={}", model->variant));
    }
    return list;
}

std::string line_uuid(std::uint64_t line) {
    return fmt::format("00000000-0000-4000-8000-{:012x}", line);
}

Connection::Connection(scratch::Folder workdir, process::Process process, std::string system_prompt,
                       tools::Tools tools, const config::Config& config)
    : workdir_(std::move(workdir)),
      process_(std::move(process)),
      system_prompt_(std::move(system_prompt)),
      tools_(std::move(tools)),
      startup_timeout_(config.startup_timeout),
      read_timeout_(config.read_timeout),
      clock_(config.clock),
      activity_(config.clock()) {}

Result<Connection> Connection::start(const config::Config& config,
                                     const std::optional<Model>& model, std::string system_prompt,
                                     tools::Tools tools, process::Cancel cancel) {
    auto workdir = scratch::Folder::create();
    if (!workdir)
        return std::unexpected(ModelProviderError(ModelProviderError::Config{fmt::format(
            "cannot create a Claude Code working directory: {}", workdir.error().message())}));
    auto command = config.command();
    command.directory = workdir->path();
    command.arguments = arguments(!tools.empty(), model);
    environment::detach(command);
    for (auto& name : platform::env::names())
        if (withheld(name)) command.environment.emplace_back(std::move(name), std::nullopt);
    for (auto [name, value] : {std::pair{"CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC", "1"},
                               {"ENABLE_TOOL_SEARCH", "false"},
                               {"DISABLE_AUTO_COMPACT", "1"},
                               {"CLAUDE_CODE_DISABLE_ATTACHMENTS", "1"},
                               {"CLAUDE_CODE_MAX_RETRIES", "2"},
                               {"CLAUDE_CODE_DISABLE_NONSTREAMING_FALLBACK", "1"},
                               {"CLAUDE_CODE_DISABLE_REFUSAL_FALLBACK", "1"},
                               {"FORCE_PROMPT_CACHING_5M", "1"}})
        command.environment.emplace_back(name, value);
    auto child = process::Process::start(std::move(command), true, config.clock, std::move(cancel));
    if (!child) return std::unexpected(child.error());
    return Connection(std::move(*workdir), std::move(*child), std::move(system_prompt),
                      std::move(tools), config);
}

Result<void> Connection::check(core::Duration limit) const {
    if (clock_() - activity_ >= limit.chrono())
        return std::unexpected(
            ModelProviderError(ModelProviderError::Transport{"timed out waiting for Claude Code"}));
    return {};
}

Result<void> Connection::write(const nlohmann::json& value, core::Duration limit) {
    if (auto ok = check(limit); !ok) return ok;
    return process_.write(value, activity_, limit);
}

Result<nlohmann::json> Connection::read(core::Duration limit) {
    if (auto ok = check(limit); !ok) return std::unexpected(ok.error());
    auto line = process_.read(activity_, limit);
    if (!line) return std::unexpected(line.error());
    if (!*line)
        return std::unexpected(response(fmt::format(
            "Claude Code exited before completing the response: {}", process_.diagnostic())));
    auto parsed = core::json::parse(**line);
    if (parsed.syntax)
        return std::unexpected(
            response(fmt::format("invalid Claude Code JSON output: {}", parsed.syntax->render())));
    if (parsed.trailing)
        return std::unexpected(response(
            fmt::format("invalid Claude Code JSON output: {}", parsed.trailing->render())));
    return core::json::to_value(parsed.root);
}

Result<nlohmann::json> Connection::request(std::string_view id, nlohmann::json body) {
    activity_ = clock_();
    nlohmann::json line = {
        {"type", "control_request"}, {"request_id", id}, {"request", std::move(body)}};
    if (auto ok = write(line, startup_timeout_); !ok) return std::unexpected(ok.error());
    for (;;) {
        auto message = read(startup_timeout_);
        if (!message) return message;
        auto handled = control(*message, startup_timeout_);
        if (!handled) return std::unexpected(handled.error());
        if (*handled) continue;
        auto type = string_at(*message, "type");
        if (type == "result") return std::unexpected(result_error(*message));
        if (type != "control_response") continue;
        const auto& answer = at_or_null(*message, "response");
        if (string_at(answer, "request_id") == id) return answer;
    }
}

Result<nlohmann::json> Connection::initialize() {
    auto answer =
        request("initialize", {{"subtype", "initialize"}, {"systemPrompt", system_prompt_}});
    if (!answer) return answer;
    if (string_at(*answer, "subtype") == "success") return at_or_null(*answer, "response");
    return std::unexpected(
        response(fmt::format("Claude Code initialization failed: {}", protocol::message(*answer))));
}

Result<std::optional<std::uint64_t>> Connection::context_window() {
    auto answer = request("context", {{"subtype", "get_context_usage"}});
    if (!answer) return std::unexpected(answer.error());
    const auto& usage = at_or_null(*answer, "response");
    auto window = unsigned_at(usage, "rawMaxTokens");
    if (!window) window = unsigned_at(usage, "maxTokens");
    if (window == 0u) return std::nullopt;
    return window;
}

Result<void> Connection::begin(std::vector<nlohmann::json> messages) {
    if (messages.empty() || string_at(messages.back(), "role") != "user")
        return std::unexpected(ModelProviderError(ModelProviderError::Request{
            "Claude Code requires a user prompt or tool result after the conversation"}));
    history_.assign(std::make_move_iterator(messages.begin()),
                    std::make_move_iterator(messages.end()));
    activity_ = clock_();
    return feed();
}

Result<void> Connection::feed() {
    while (!history_.empty()) {
        auto message = std::move(history_.front());
        history_.pop_front();
        ++line_count_;
        auto role = string_at(message, "role").value_or("");
        if (role == "assistant") message = completed_assistant(std::move(message), line_count_);
        auto uuid = line_uuid(line_count_);
        bool last = history_.empty();
        nlohmann::json line = {{"type", role},
                               {"message", std::move(message)},
                               {"parent_tool_use_id", nullptr},
                               {"session_id", ""},
                               {"uuid", uuid},
                               {"shouldQuery", last},
                               {"client_composed", true}};
        if (auto ok = write(line, startup_timeout_); !ok) return ok;
        if (role == "user") {
            if (!last) pending_ = std::move(uuid);
            return {};
        }
    }
    return {};
}

Result<nlohmann::json> Connection::next() {
    for (;;) {
        auto limit = pending_ ? startup_timeout_ : read_timeout_;
        auto message = read(limit);
        if (!message) return message;
        auto handled = control(*message, limit);
        if (!handled) return std::unexpected(handled.error());
        if (*handled) continue;
        auto type = string_at(*message, "type");
        if (type == "tool_progress") continue;
        if (!pending_) {
            if (is_progress(*message)) activity_ = clock_();
            return message;
        }
        if (type == "error") return std::unexpected(result_error(*message));
        if (type == "result") {
            auto* is_error = member(*message, "is_error");
            auto* turns = member(*message, "num_turns");
            bool acknowledges = !(is_error && is_error->is_boolean() && is_error->get<bool>()) &&
                                string_at(*message, "subtype") == "success" && turns &&
                                turns->is_number_integer() && turns->get<std::int64_t>() == 0;
            if (!acknowledges)
                return std::unexpected(
                    response("Claude Code did not acknowledge history without generating a "
                             "response; update to a supported CLI version"));
            auto acknowledged = string_at(*message, "user_message_uuid");
            if (acknowledged && acknowledged != pending_)
                return std::unexpected(
                    response("Claude Code acknowledged the wrong history message"));
            pending_.reset();
            activity_ = clock_();
            if (auto ok = feed(); !ok) return std::unexpected(ok.error());
            continue;
        }
        if (type == "assistant" || type == "stream_event")
            return std::unexpected(
                response("Claude Code generated a response while replaying history"));
    }
}

Result<bool> Connection::control(const nlohmann::json& message, core::Duration limit) {
    auto type = string_at(message, "type");
    if (type == "control_cancel_request") return true;
    if (type != "control_request") return false;
    const auto& request = at_or_null(message, "request");
    auto subtype = string_at(request, "subtype");
    if (subtype == "can_use_tool")
        return std::unexpected(
            response(fmt::format("Claude Code requested permission for an unavailable tool: {}",
                                 at_or_null(request, "tool_name").dump())));
    if (subtype == "mcp_message" && string_at(request, "server_name") == "korvel") {
        const auto& mcp = at_or_null(request, "message");
        auto method = string_at(mcp, "method");
        auto answer = [&](nlohmann::json result) -> Result<bool> {
            nlohmann::json body = {{"mcp_response",
                                    {{"jsonrpc", "2.0"},
                                     {"id", at_or_null(mcp, "id")},
                                     {"result", std::move(result)}}}};
            if (auto ok = reply(message, std::move(body), limit); !ok)
                return std::unexpected(ok.error());
            return true;
        };
        if (method == "initialize") {
            auto version = string_at(at_or_null(mcp, "params"), "protocolVersion");
            return answer({{"protocolVersion", version.value_or("2024-11-05")},
                           {"capabilities", {{"tools", nlohmann::json::object()}}},
                           {"serverInfo", {{"name", "korvel"}, {"version", "1"}}}});
        }
        if (method == "tools/list") return answer({{"tools", tools_.list()}});
        if (method == "ping") return answer(nlohmann::json::object());
        if (method == "notifications/initialized" || method == "notifications/cancelled") {
            if (auto ok = reply(message, nlohmann::json::object(), limit); !ok)
                return std::unexpected(ok.error());
            return true;
        }
        if (method == "tools/call") {
            auto name = string_at(at_or_null(mcp, "params"), "name");
            if (!name)
                return std::unexpected(response("Claude Code requested an unnamed MCP tool"));
            if (auto tool = tools_.mcp(*name); !tool) return std::unexpected(tool.error());
            return true;
        }
        return std::unexpected(response(fmt::format("unsupported Claude Code MCP request: {}",
                                                    at_or_null(mcp, "method").dump())));
    }
    return std::unexpected(response(fmt::format("unsupported Claude Code control request: {}",
                                                at_or_null(request, "subtype").dump())));
}

Result<void> Connection::reply(const nlohmann::json& request, nlohmann::json answer,
                               core::Duration limit) {
    if (auto ok = check(limit); !ok) return ok;
    nlohmann::json line = {{"type", "control_response"},
                           {"response",
                            {{"subtype", "success"},
                             {"request_id", at_or_null(request, "request_id")},
                             {"response", std::move(answer)}}}};
    return process_.write(line, activity_, limit);
}

std::string message(const nlohmann::json& value) {
    if (auto* errors = member(value, "errors"); errors && errors->is_array()) {
        std::string joined;
        for (const auto& error : *errors) {
            if (!error.is_string()) continue;
            if (!joined.empty()) joined += "; ";
            joined += error.get<std::string>();
        }
        if (!joined.empty()) return joined;
    }
    for (auto key : {"message", "error", "result", "subtype"})
        if (auto text = string_at(value, key); text && !text->empty()) return *text;
    return "unspecified subprocess failure";
}

ModelProviderError result_error(const nlohmann::json& value) {
    auto text = message(value);
    auto status = unsigned_at(value, "api_error_status");
    if (!status || *status >= 65'536) return response(std::move(text));
    if (*status == 401 || *status == 403)
        return ModelProviderError(ModelProviderError::Config{fmt::format(
            "{}; log in again with `korvel auth login --provider {}`", text, "claude")});
    auto code = static_cast<std::uint16_t>(*status);
    return provider_common::retry::http::classify(
        ModelProviderError(ModelProviderError::Api{code, std::move(text)}), code, value, {});
}

}  // namespace claude::protocol
