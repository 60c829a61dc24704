#include "providers/google/request.hpp"

#include <utility>
#include <variant>

#include <fmt/format.h>

#include "core/base64.hpp"
#include "core/text.hpp"
#include "providers/common/history.hpp"
#include "providers/common/json_text.hpp"

namespace google {

namespace {

using core::session::Event;
using core::session::ModelResponse;
using core::session::ToolOutcome;
using Error = core::provider::ModelProviderError;

constexpr std::string_view continue_prompt = "Continue from where you stopped.";
constexpr std::string_view made_up_prefix = "gemini-call-";

nlohmann::json text_part(std::string text) {
    return {{"text", std::move(text)}};
}

nlohmann::json signed_empty_part(std::string signature) {
    return {{"text", ""}, {"thoughtSignature", std::move(signature)}};
}

// The arguments as one JSON value; an empty object when they are empty or not one value.
// The service takes only an object: a call that came with other arguments was not run, and is
// sent back with none.
nlohmann::json arguments_value(std::string_view text) {
    auto parsed = provider_common::json_text::parse(text);
    return parsed && parsed->is_object() ? std::move(*parsed) : nlohmann::json::object();
}

// One pass over the replayed events.
class Conversion {
  public:
    explicit Conversion(std::string_view model) {
        auto major = major_version(model);
        pre3_ = major && *major < 3;
    }

    std::expected<void, Error> handle(const Event& event) {
        return std::visit([&](const auto& kind) { return on(kind, event); }, event.kind);
    }

    nlohmann::json finish() && {
        continue_response(contents_);
        nlohmann::json list = nlohmann::json::array();
        for (Entry& entry : contents_)
            list.push_back({{"parts", std::move(entry.parts)}, {"role", std::move(entry.role)}});
        return list;
    }

  private:
    using Outcome = std::expected<void, Error>;

    Outcome on(const Event::Prompt& prompt, const Event&) {
        turn_.reset();
        if (!prompt.text.empty() || prompt.attachments.empty())
            push(contents_, "user", text_part(prompt.text));
        for (const core::session::File& file : prompt.attachments)
            push(contents_, "user", {{"inlineData", inline_data(file)}});
        return {};
    }

    Outcome on(const Event::ToolResult& result, const Event&) {
        if (skipped_.contains(result.id)) return {};
        auto name = names_.find(result.id);
        if (name == names_.end())
            return std::unexpected(Error::Request{
                fmt::format("tool result `{}` has no matching tool call", result.id)});
        turn_.reset();
        nlohmann::json answer = {{"name", name->second},
                                 {"response", function_response(result.outcome)}};
        push(contents_, "user",
             {{"functionResponse",
               with_call_id(std::move(answer), result.id, ids_.result(result.id))}});
        return {};
    }

    Outcome on(const Event::Interrupt&, const Event&) {
        if (!turn_) return {};
        Recorded turn = std::move(*turn_);
        turn_.reset();
        replay_interrupted(turn, !pre3_, contents_, skipped_, ids_);
        return {};
    }

    Outcome on(const Event::Compaction& compaction, const Event&) {
        turn_.reset();
        push(contents_, "user", text_part(provider_common::history::summary(compaction.summary)));
        return {};
    }

    Outcome on(const Event::Invocation&, const Event&) {
        continue_response(contents_);
        skipped_.clear();
        turn_.emplace();
        return {};
    }

    Outcome on(const Event::Response&, const Event& event) {
        if (turn_) turn_->push_back(std::cref(event));
        return {};
    }

    Outcome on(const Event::Completion& completion, const Event&) {
        if (!turn_) return {};
        Recorded turn = std::move(*turn_);
        turn_.reset();
        if (!completion.error) {
            auto parts = model_parts(turn, names_, false, ids_);
            if (!pre3_) sign_first_call(parts);
            for (auto& part : parts)
                push(contents_, "model", std::move(part));
            return {};
        }
        const auto& stop = completion.info.stop_reason;
        if (!stop || stop->kind != core::session::StopReason::Kind::MaxTokens) return {};
        // The text cut off at the output limit goes back, so that the model can go on from it.
        std::string text;
        for (const Event& event : turn) {
            const auto& item = std::get<Event::Response>(event.kind).response.kind;
            if (const auto* piece = std::get_if<ModelResponse::Text>(&item)) text += piece->text;
        }
        if (!text.empty()) push(contents_, "model", text_part(std::move(text)));
        return {};
    }

    template <class Other>
    Outcome on(const Other&, const Event&) {
        return {};
    }

    // The service refuses an unsigned first call of a turn from a Gemini 3 model.
    static void sign_first_call(std::vector<nlohmann::json>& parts) {
        for (auto& part : parts) {
            if (!part.contains("functionCall")) continue;
            if (!part.contains("thoughtSignature")) part["thoughtSignature"] = skip_signature;
            return;
        }
    }

    bool pre3_ = false;
    Contents contents_;
    CallNames names_;
    std::set<std::string, std::less<>> skipped_;
    provider_common::call_ids::Wire ids_{provider_common::call_ids::plain};
    std::optional<Recorded> turn_;
};

}  // namespace

void push(Contents& contents, std::string_view role, nlohmann::json part) {
    if (contents.empty() || contents.back().role != role)
        contents.push_back({std::string(role), {}});
    contents.back().parts.push_back(std::move(part));
}

void continue_response(Contents& contents) {
    if (!contents.empty() && contents.back().role == "model")
        push(contents, "user", text_part(std::string(continue_prompt)));
}

nlohmann::json with_call_id(nlohmann::json object, const std::string& id, std::string wire) {
    if (!id.empty() && !id.starts_with(made_up_prefix)) object["id"] = std::move(wire);
    return object;
}

nlohmann::json function_response(const ToolOutcome& outcome) {
    if (const auto* failure = std::get_if<ToolOutcome::Failure>(&outcome.kind))
        return {{"error", failure->message}};
    if (const auto* not_run = std::get_if<ToolOutcome::NotRun>(&outcome.kind))
        return {{"error", not_run->reason}};
    const auto& contents = std::get<ToolOutcome::Output>(outcome.kind).contents;
    if (contents.size() == 1)
        if (const auto* json = std::get_if<core::session::Content::Json>(&contents[0].kind))
            return json->value.is_object() ? json->value : nlohmann::json{{"result", json->value}};
    std::string text;
    for (std::size_t i = 0; i < contents.size(); ++i) {
        if (i > 0) text += '\n';
        text += content_text(contents[i]);
    }
    return {{"result", std::move(text)}};
}

std::string content_text(const core::session::Content& content) {
    if (const auto* text = std::get_if<core::session::Content::Text>(&content.kind))
        return text->text;
    if (const auto* json = std::get_if<core::session::Content::Json>(&content.kind))
        return json->value.is_string() ? json->value.get<std::string>()
                                       : provider_common::json_text::compact(json->value);
    const auto& file = std::get<core::session::File>(content.kind);
    return fmt::format(
        "[{} file of {} bytes, which the Gemini API does not accept in tool results]",
        file.media_type, file.data.size());
}

nlohmann::json inline_data(const core::session::File& file) {
    return {{"data", core::base64::encode(file.data)}, {"mimeType", file.media_type}};
}

std::vector<nlohmann::json> model_parts(std::span<const std::reference_wrapper<const Event>> events,
                                        CallNames& names, bool replay,
                                        provider_common::call_ids::Wire& ids) {
    struct Call {
        std::string id;
        std::size_t part;
        std::string arguments;
    };
    std::vector<nlohmann::json> parts;
    std::optional<std::string> signature;  // waiting for the next part
    bool merge = false;                    // the last part is unsigned text that may grow
    std::vector<Call> calls;
    std::string thinking;

    auto flush_thinking = [&] {
        if (thinking.empty()) return;
        parts.push_back(text_part(provider_common::history::interrupted::thinking(thinking)));
        thinking.clear();
        merge = false;
    };

    for (const Event& event : events) {
        const auto* response = std::get_if<Event::Response>(&event.kind);
        if (response == nullptr) continue;
        const ModelResponse::Kind& item = response->response.kind;
        if (const auto* thought = std::get_if<ModelResponse::Thinking>(&item)) {
            if (replay) thinking += thought->text;
            continue;
        }
        if (replay) flush_thinking();
        if (const auto* text = std::get_if<ModelResponse::Text>(&item)) {
            if (!signature && merge) {
                parts.back()["text"].get_ref<std::string&>() += text->text;
            } else {
                nlohmann::json part = text_part(text->text);
                if (signature) part["thoughtSignature"] = *signature;
                merge = !signature;
                parts.push_back(std::move(part));
            }
            signature.reset();
        } else if (const auto* state = std::get_if<ModelResponse::ProviderState>(&item)) {
            if (state->provider != provider_id || state->state.empty()) continue;
            if (signature) {
                parts.push_back(signed_empty_part(std::move(*signature)));
                merge = false;
            }
            signature = state->state;
        } else if (const auto* call = std::get_if<ModelResponse::ToolCall>(&item)) {
            names[call->id] = call->name;
            calls.push_back({call->id, parts.size(), ""});
            nlohmann::json part = {{"functionCall", with_call_id({{"name", call->name}}, call->id,
                                                                 ids.call(call->id))}};
            if (signature) part["thoughtSignature"] = std::move(*signature);
            parts.push_back(std::move(part));
            signature.reset();
            merge = false;
        } else if (const auto* piece = std::get_if<ModelResponse::ToolArguments>(&item)) {
            for (auto it = calls.rbegin(); it != calls.rend(); ++it) {
                if (it->id != piece->id) continue;
                it->arguments += piece->arguments;
                break;
            }
        }
    }
    if (replay) flush_thinking();
    if (signature) parts.push_back(signed_empty_part(std::move(*signature)));
    for (const Call& call : calls)
        parts[call.part]["functionCall"]["args"] = arguments_value(call.arguments);
    return parts;
}

Outcome<nlohmann::json> contents(const core::session::Session& session, std::string_view model,
                                 std::optional<std::uint64_t> room) {
    Conversion conversion(model);
    for (const auto& entry : provider_common::history::view(session, room)) {
        auto handled = conversion.handle(entry.event.get());
        if (!handled) return std::unexpected(std::move(handled).error());
    }
    return std::move(conversion).finish();
}

Outcome<nlohmann::json> body(const core::provider::ModelInfo& model,
                             const core::session::Session& session,
                             const std::optional<std::string>& system,
                             const std::vector<core::extension::tool::ToolInfo>& tools,
                             std::uint64_t limit) {
    auto list =
        contents(session, model.name, provider_common::request_limit::room(limit, system, tools));
    if (!list) return std::unexpected(std::move(list).error());
    if (list->empty())
        return std::unexpected(
            Error::Request{"cannot invoke a Gemini model with an empty session"});
    nlohmann::json body = {{"contents", std::move(*list)}};
    if (system && !core::text::is_blank(*system))
        body["systemInstruction"] = {{"parts", nlohmann::json::array({text_part(*system)})}};
    if (!tools.empty()) {
        nlohmann::json declarations = nlohmann::json::array();
        for (const auto& tool : tools)
            declarations.push_back({{"description", tool.description},
                                    {"name", tool.name},
                                    {"parametersJsonSchema", tool.parameters}});
        body["tools"] =
            nlohmann::json::array({{{"functionDeclarations", std::move(declarations)}}});
    }
    if (model.variant != "default")
        body["generationConfig"] = {
            {"thinkingConfig", {{"includeThoughts", true}, {"thinkingLevel", model.variant}}}};
    return body;
}

}  // namespace google
