/*
 * Decides in what form an interrupted answer goes back to the service. It normalises the recorded
 * events, finds the details that can be replayed, and from these and the two model names works out
 * which calls stay calls. A last pass builds the items, turning the other calls into text and
 * leaving out provider states where they must go. The order matters: the check for stray
 * signatures needs the finished list of calls and can still empty it.
 */
#include "providers/openrouter/replay.hpp"

#include <algorithm>
#include <optional>
#include <utility>
#include <variant>

#include "providers/common/history.hpp"

namespace openrouter {

namespace {

using core::session::Event;
using core::session::ModelResponse;

constexpr std::string_view gemini_format = "google-gemini-v1";
constexpr std::string_view encrypted = "reasoning.encrypted";

const ModelResponse::Kind* item_of(const Event& event) {
    const auto* response = std::get_if<Event::Response>(&event.kind);
    return response != nullptr ? &response->response.kind : nullptr;
}

std::string_view without_tildes(std::string_view name) {
    while (name.starts_with('~'))
        name.remove_prefix(1);
    return name;
}

bool has_text(const nlohmann::json& detail, std::string_view key, std::string_view value) {
    if (!detail.is_object()) return false;
    auto it = detail.find(key);
    return it != detail.end() && it->is_string() && it->get_ref<const std::string&>() == value;
}

bool gemini_signature(const nlohmann::json& detail) {
    return has_text(detail, "format", gemini_format) && has_text(detail, "type", encrypted);
}

// The details that a lenient push would keep: the last readable state decides.
std::optional<std::vector<nlohmann::json>> lenient_details(const Items& recorded) {
    // An unreadable state is passed over and keeps the earlier result, but a readable one that
    // cannot be replayed clears it. A good state followed by an unreadable one still gives the
    // good one's details.
    std::optional<std::vector<nlohmann::json>> details;
    for (const Event& event : recorded) {
        const auto* kind = item_of(event);
        const auto* state = kind ? std::get_if<ModelResponse::ProviderState>(kind) : nullptr;
        if (state == nullptr) continue;
        auto read = read_details(state->state);
        if (!read) continue;
        if (replayable_details(*read))
            details = std::move(*read);
        else
            details.reset();
    }
    return details;
}

}  // namespace

Replay replay(const Items& recorded, std::string_view model, const LastInvocation& last) {
    provider_common::history::interrupted::Response normalized(recorded);

    // has_state also counts states that cannot be read, so that a state without usable details can
    // be told from no state at all.
    bool has_state = false, has_thinking = false;
    for (const Event& event : recorded) {
        const auto* kind = item_of(event);
        if (kind == nullptr) continue;
        has_state = has_state || std::holds_alternative<ModelResponse::ProviderState>(*kind);
        if (const auto* thinking = std::get_if<ModelResponse::Thinking>(kind))
            has_thinking = has_thinking || !thinking->text.empty();
    }
    auto details = lenient_details(recorded);
    auto any_detail = [&](auto&& test) {
        return details && std::any_of(details->begin(), details->end(), test);
    };

    std::string_view invoked = last.model;
    std::string_view bare_model = without_tildes(model), bare_invoked = without_tildes(invoked);
    // The format in the details can reveal a Gemini answer even when neither name does, as after a
    // routed model.
    bool gemini =
        any_detail([](const nlohmann::json& d) { return has_text(d, "format", gemini_format); }) ||
        bare_model.starts_with("google/gemini-") || bare_invoked.starts_with("google/gemini-");
    bool same_model = last.provider == provider_id && invoked == model;
    bool routed = model.starts_with("openrouter/") || model.starts_with("~");
    // Gemini calls need a signature each, except when both names begin with "google/gemini-2.".
    bool signatures_per_call = gemini && !(model.starts_with("google/gemini-2.") &&
                                           invoked.starts_with("google/gemini-2."));
    bool anthropic_thinking =
        has_thinking && (model.starts_with("anthropic/") || invoked.starts_with("anthropic/"));
    bool same_gemini = same_model && bare_model.starts_with("google/gemini-");

    std::vector<std::string> staying;
    for (const auto& [id, name] : normalized.calls) {
        // The first case that fits decides. A routed model gets no calls back, and where Gemini is
        // involved they need the same model and provider as before. Recorded state or Anthropic
        // thinking without usable details also rules them out.
        bool stays;
        if (routed)
            stays = false;
        else if (gemini && !same_gemini)
            stays = false;
        else if ((has_state || anthropic_thinking) && !details)
            stays = false;
        else if (signatures_per_call)
            stays = any_detail([&id = id](const nlohmann::json& d) {
                return gemini_signature(d) && has_text(d, "id", id);
            });
        else
            stays = true;
        if (stays) staying.push_back(id);
    }

    bool drop_states = false;
    if (gemini) {
        // A signature that belongs to no call sent back would make the service refuse them all.
        bool stray_signature = any_detail([&](const nlohmann::json& d) {
            if (!gemini_signature(d)) return false;
            auto it = d.find("id");
            // A signature without a string id cannot be matched to a call, so it counts as stray.
            if (it == d.end() || !it->is_string()) return true;
            return std::find(staying.begin(), staying.end(), it->get<std::string>()) ==
                   staying.end();
        });
        // This is all or nothing: if a and c are signed but only a stays, c's signature is stray,
        // so a becomes text too and the states are left out.
        if (!same_gemini || stray_signature) {
            staying.clear();
            drop_states = true;
        }
    }

    Replay result;
    for (std::size_t i = 0; i < normalized.events.size(); ++i) {
        Event& event = normalized.events[i];
        const auto* kind = item_of(event);
        if (drop_states && std::holds_alternative<ModelResponse::ProviderState>(*kind)) continue;
        if (const auto* call = std::get_if<ModelResponse::ToolCall>(kind)) {
            bool stays = std::find(staying.begin(), staying.end(), call->id) != staying.end();
            if (!stays) {
                // A replayed call is always followed by its complete arguments.
                std::string arguments;
                // The arguments come from the next event, which is then skipped so that it is not
                // sent a second time without its call. If another kind of event follows, they stay
                // empty.
                if (i + 1 < normalized.events.size()) {
                    if (const auto* next = std::get_if<ModelResponse::ToolArguments>(
                            item_of(normalized.events[i + 1]))) {
                        arguments = next->arguments;
                        ++i;
                    }
                }
                result.items.push_back(
                    Event::Response{ModelResponse::Text{provider_common::history::interrupted::tool(
                                        call->id, call->name, arguments)},
                                    {}});
                continue;
            }
        }
        // A call that stays is moved over unchanged, and its arguments event follows in the next
        // round.
        result.items.push_back(std::move(event));
    }
    result.calls = std::move(staying);
    // Unlike calls, the ids are not narrowed down when a call turns into text.
    result.ids = std::move(normalized.ids);
    return result;
}

}  // namespace openrouter
