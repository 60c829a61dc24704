/*
 * Converts model answers, response facts, token usage and provider errors between their session
 * types and their JSON text. On the way out a `from` overload copies the session value into a
 * Stored record, and a write function passes that record to its form; on the way in a read
 * function fills the record from a parsed node and the other `from` overload moves its values out.
 * The forms are compile-time tables that pair each JSON key with a member, and they serve both
 * directions, so a key cannot differ between reading and writing. JSON faults surface while
 * reading; the `from` overloads here have no failure to report.
 */
#include "stores/local/event/response.hpp"

#include <array>

namespace local::event::response {

namespace json = core::json;
using core::provider::ModelProviderError;
using core::session::ModelResponse;
using core::session::StopReason;

namespace {

// The tags and keys are part of the stored text: renaming one here leaves records written under
// the earlier name unreadable. The alternatives stand in the order of StoredResponse::Kind, and
// the count in the index text, 5, has to follow when one is added.
constexpr auto response_form = json::family<StoredResponse>(
    "internally tagged enum StoredResponse", "variant index 0 <= i < 5",
    json::alternative("text", json::record<StoredResponse::Text>(
                                  "struct variant StoredResponse::Text",
                                  json::required("text", &StoredResponse::Text::text, json::text))),
    json::alternative("thinking",
                      json::record<StoredResponse::Thinking>(
                          "struct variant StoredResponse::Thinking",
                          json::required("text", &StoredResponse::Thinking::text, json::text))),
    json::alternative(
        "provider_state",
        json::record<StoredResponse::ProviderState>(
            "struct variant StoredResponse::ProviderState",
            json::required("provider", &StoredResponse::ProviderState::provider, json::text),
            json::required("state", &StoredResponse::ProviderState::state, json::text),
            json::optional("display", &StoredResponse::ProviderState::display, json::text))),
    json::alternative("tool_call",
                      json::record<StoredResponse::ToolCall>(
                          "struct variant StoredResponse::ToolCall",
                          json::required("id", &StoredResponse::ToolCall::id, json::text),
                          json::required("name", &StoredResponse::ToolCall::name, json::text))),
    json::alternative(
        "tool_arguments",
        json::record<StoredResponse::ToolArguments>(
            "struct variant StoredResponse::ToolArguments",
            json::required("id", &StoredResponse::ToolArguments::id, json::text),
            json::required("arguments", &StoredResponse::ToolArguments::arguments, json::text))));

// The plain reasons are strings; the provider's own reason is {"other": text}.
constexpr std::array<std::string_view, 8> stop_reason_names{
    "end_turn", "tool_use",       "stop_sequence", "max_tokens",
    "refusal",  "content_filter", "pause",         "other"};
// Both the place of "other" in the name table and the value of StoredStopReason::Kind::Other. A
// new plain reason put before it moves all three.
constexpr std::size_t other_reason = 7;

// The index found in the name table doubles as the enum value: "max_tokens" is entry 3 and becomes
// Kind::MaxTokens, also 3. That holds only while the table and the enum keep the same order.
json::Read<StoredStopReason> read_stop_reason(const json::Node& node, const json::Reader& reader) {
    auto choice = TRY(json::read_choice(node, reader, stop_reason_names, "enum StoredStopReason"));
    if (choice.index != other_reason) {
        // A plain reason has no text to keep, so only the success of this check matters, and
        // `other` stays empty.
        TRY_VOID(json::read_unit(choice, reader));
        return StoredStopReason{static_cast<StoredStopReason::Kind>(choice.index), {}};
    }
    // "other" without its text has no payload. This must be tested before the payload is
    // dereferenced below, and the fault is placed at the end of the node.
    if (choice.payload == nullptr)
        return std::unexpected(
            reader.fault("invalid type: unit variant, expected newtype variant", node.end));
    auto text = TRY(json::text.read(*choice.payload, reader));
    return StoredStopReason{StoredStopReason::Kind::Other, std::move(text)};
}

// The inverse of read_stop_reason: MaxTokens is written as the string "max_tokens", while Other
// with the text "paused by host" becomes an object whose single key "other" holds that text. For a
// plain reason, whatever `other` holds is not written.
void write_stop_reason(const StoredStopReason& reason, json::Writer& writer) {
    if (reason.kind != StoredStopReason::Kind::Other) {
        writer.string(stop_reason_names[static_cast<std::size_t>(reason.kind)]);
        return;
    }
    // When the object cannot be opened, nothing further is written, not even its end.
    if (!writer.begin_object()) return;
    writer.key("other");
    writer.string(reason.other);
    writer.end_object();
}

// A reason is a string or an object depending on its kind, which a record form does not describe,
// so the two functions above are wrapped to serve as a field type in info_form.
constexpr json::Custom<StoredStopReason> stop_reason_json{"enum StoredStopReason",
                                                          &read_stop_reason, &write_stop_reason};

constexpr auto info_form = json::record<StoredInfo>(
    "struct StoredInfo", json::optional("stop_reason", &StoredInfo::stop_reason, stop_reason_json),
    json::optional("model", &StoredInfo::model, json::text),
    json::optional("request_id", &StoredInfo::request_id, json::text));

// The five counts are defaulted where other records use required, so a record lacking one can
// still be read. The cost is optional instead, which keeps "no cost known" apart from a cost of 0.
constexpr auto usage_form = json::record<StoredUsage>(
    "struct StoredUsage", json::defaulted("input", &StoredUsage::input, json::u64),
    json::defaulted("output", &StoredUsage::output, json::u64),
    json::defaulted("cache_read", &StoredUsage::cache_read, json::u64),
    json::defaulted("cache_write", &StoredUsage::cache_write, json::u64),
    json::defaulted("reasoning", &StoredUsage::reasoning, json::u64),
    json::optional("cost", &StoredUsage::cost, json::f64));

// Nanoseconds of one second or more carry into the seconds.
const char* carry_nanos(core::Duration& wait) {
    constexpr std::uint32_t per_second = 1'000'000'000;
    // As nanos is a 32-bit value, at most 4 seconds carry. With secs 1 and nanos 2,500,000,000,
    // carried is 2 and the result is secs 3, nanos 500,000,000.
    std::uint64_t carried = wait.nanos / per_second;
    // Compares with the room left instead of adding first, because an unsigned sum would wrap to a
    // small number unnoticed. With secs at its maximum, nanos of 999,999,999 still passes and
    // 1,000,000,000 fails.
    if (wait.secs > UINT64_MAX - carried) return "overflow deserializing Duration";
    wait.secs += carried;
    // From here on nanos is below one second. The division above had to come first, since this
    // drops the whole seconds.
    wait.nanos %= per_second;
    // A null pointer means the value is accepted; otherwise the returned text names the fault.
    return nullptr;
}

// The only form here that refuses unknown keys. Both keys are required, and carry_nanos is
// attached as the check that normalizes the pair or rejects it.
constexpr auto duration_form =
    json::record<core::Duration>("struct Duration",
                                 json::required("secs", &core::Duration::secs, json::u64),
                                 json::required("nanos", &core::Duration::nanos, json::u32))
        .refusing_unknown()
        .with_length_text("struct Duration")
        .checked(&carry_nanos);

// Shared by the four error kinds whose sole member is `message`: config, request, transport and
// response. `text` is the name of the variant that the form carries, so each use passes its own.
template <class T>
constexpr auto message_variant(std::string_view text) {
    return json::record<T>(text, json::required("message", &T::message, json::text));
}

// A retryable error holds another error, and a constant cannot use itself in its own initializer.
// The nested field therefore goes through error_json, which points to read_error and write_error,
// and these come back to this form. For a retryable error around an api error with status 503,
// read_error runs twice: once for the outer object, once for the inner.
constexpr auto error_form = json::family<StoredError>(
    "internally tagged enum StoredError", "variant index 0 <= i < 6",
    json::alternative("config",
                      message_variant<StoredError::Config>("struct variant StoredError::Config")),
    json::alternative("request",
                      message_variant<StoredError::Request>("struct variant StoredError::Request")),
    json::alternative("transport", message_variant<StoredError::Transport>(
                                       "struct variant StoredError::Transport")),
    json::alternative("api",
                      json::record<StoredError::Api>(
                          "struct variant StoredError::Api",
                          json::required("status", &StoredError::Api::status, json::u16),
                          json::required("message", &StoredError::Api::message, json::text))),
    json::alternative(
        "response", message_variant<StoredError::Response>("struct variant StoredError::Response")),
    json::alternative("retryable",
                      json::record<StoredError::Retryable>(
                          "struct variant StoredError::Retryable",
                          json::required("error", &StoredError::Retryable::error,
                                         json::boxed<core::Box>(error_json)),
                          json::optional("after", &StoredError::Retryable::after, duration_form))));

}  // namespace

// The forms are local to this source, so these plain functions are what response_json and the
// other constants of the header can point to.
json::Read<StoredResponse> read_response(const json::Node& node, const json::Reader& reader) {
    return response_form.read(node, reader);
}
void write_response(const StoredResponse& value, json::Writer& writer) {
    response_form.write(value, writer);
}
json::Read<StoredInfo> read_info(const json::Node& node, const json::Reader& reader) {
    return info_form.read(node, reader);
}
void write_info(const StoredInfo& value, json::Writer& writer) {
    info_form.write(value, writer);
}
json::Read<StoredUsage> read_usage(const json::Node& node, const json::Reader& reader) {
    return usage_form.read(node, reader);
}
void write_usage(const StoredUsage& value, json::Writer& writer) {
    usage_form.write(value, writer);
}
// Also entered again for the error inside each retryable one, by way of error_json.
json::Read<StoredError> read_error(const json::Node& node, const json::Reader& reader) {
    return error_form.read(node, reader);
}
void write_error(const StoredError& value, json::Writer& writer) {
    error_form.write(value, writer);
}

// Copies every text, so the session's response stays usable after it is stored.
StoredResponse from(const ModelResponse& response) {
    return std::visit(
        [](const auto& item) -> StoredResponse {
            using T = std::decay_t<decltype(item)>;
            // The last branch has no test and stands for ToolArguments. An alternative added to
            // ModelResponse would land there, so give it its own branch.
            if constexpr (std::is_same_v<T, ModelResponse::Text>)
                return StoredResponse::Text{item.text};
            else if constexpr (std::is_same_v<T, ModelResponse::Thinking>)
                return StoredResponse::Thinking{item.text};
            else if constexpr (std::is_same_v<T, ModelResponse::ProviderState>)
                return StoredResponse::ProviderState{item.provider, item.state, item.display};
            else if constexpr (std::is_same_v<T, ModelResponse::ToolCall>)
                return StoredResponse::ToolCall{item.id, item.name};
            else
                return StoredResponse::ToolArguments{item.id, item.arguments};
        },
        response.kind);
}

// The parameter is this function's own value, so the visitor takes the item by non-const reference
// and moves its strings out. A caller that is done with its record should pass it with std::move
// to spare the copy.
ModelResponse from(StoredResponse response) {
    return std::visit(
        [](auto& item) -> ModelResponse {
            using T = std::decay_t<decltype(item)>;
            if constexpr (std::is_same_v<T, StoredResponse::Text>)
                return ModelResponse::Text{std::move(item.text)};
            else if constexpr (std::is_same_v<T, StoredResponse::Thinking>)
                return ModelResponse::Thinking{std::move(item.text)};
            else if constexpr (std::is_same_v<T, StoredResponse::ProviderState>)
                return ModelResponse::ProviderState{std::move(item.provider), std::move(item.state),
                                                    std::move(item.display)};
            else if constexpr (std::is_same_v<T, StoredResponse::ToolCall>)
                return ModelResponse::ToolCall{std::move(item.id), std::move(item.name)};
            else
                return ModelResponse::ToolArguments{std::move(item.id), std::move(item.arguments)};
        },
        response.kind);
}

// Both kinds list the eight reasons in the same order.
static_assert(static_cast<int>(StopReason::Kind::Other) ==
              static_cast<int>(StoredStopReason::Kind::Other));

// Casts by number, so the order of the two enums must match in full; the assertion above compares
// only the position of Other. `other` is copied whatever the kind.
StoredStopReason from(const StopReason& reason) {
    return {static_cast<StoredStopReason::Kind>(reason.kind), reason.other};
}

StopReason from(StoredStopReason reason) {
    return {static_cast<StopReason::Kind>(reason.kind), std::move(reason.other)};
}

// The stop reason needs a conversion of its own, so it starts out empty and is filled only when
// the session has one. An absent reason stays absent and does not turn into the default EndTurn.
StoredInfo from(const core::session::ResponseInfo& info) {
    StoredInfo stored{std::nullopt, info.model, info.request_id};
    if (info.stop_reason) stored.stop_reason = from(*info.stop_reason);
    return stored;
}

core::session::ResponseInfo from(StoredInfo info) {
    core::session::ResponseInfo restored{std::nullopt, std::move(info.model),
                                         std::move(info.request_id)};
    // Guarded because dereferencing an empty optional is undefined. The `from` called here is the
    // overload for stop reasons, not this one.
    if (info.stop_reason) restored.stop_reason = from(std::move(*info.stop_reason));
    return restored;
}

// The values are matched by position. The first five members share one type, so two of them
// swapped would still compile and store counts under the wrong keys.
StoredUsage from(const core::session::Usage& usage) {
    return {usage.input,       usage.output,    usage.cache_read,
            usage.cache_write, usage.reasoning, usage.cost};
}

// Depends on the member order of core::session::Usage, just as the overload above depends on that
// of StoredUsage.
core::session::Usage from(StoredUsage usage) {
    return {usage.input,       usage.output,    usage.cache_read,
            usage.cache_write, usage.reasoning, usage.cost};
}

// Recursive for a retryable error: the inner error passes through this same overload and is boxed
// anew, so the nesting is kept level by level. The recursion ends at the first error that is not
// retryable.
StoredError from(const ModelProviderError& error) {
    return std::visit(
        [](const auto& kind) -> StoredError {
            using T = std::decay_t<decltype(kind)>;
            if constexpr (std::is_same_v<T, ModelProviderError::Config>)
                return StoredError::Config{kind.message};
            else if constexpr (std::is_same_v<T, ModelProviderError::Request>)
                return StoredError::Request{kind.message};
            else if constexpr (std::is_same_v<T, ModelProviderError::Transport>)
                return StoredError::Transport{kind.message};
            else if constexpr (std::is_same_v<T, ModelProviderError::Api>)
                return StoredError::Api{kind.status, kind.message};
            else if constexpr (std::is_same_v<T, ModelProviderError::Response>)
                return StoredError::Response{kind.message};
            else
                return StoredError::Retryable{from(*kind.error), kind.after};
        },
        error.kind);
}

// Unwraps a retryable error by moving the inner record out of its box and converting it first. The
// wait in `after` is carried over as it is, since reading has already normalized it.
ModelProviderError from(StoredError error) {
    return std::visit(
        [](auto& kind) -> ModelProviderError {
            using T = std::decay_t<decltype(kind)>;
            if constexpr (std::is_same_v<T, StoredError::Config>)
                return ModelProviderError::Config{std::move(kind.message)};
            else if constexpr (std::is_same_v<T, StoredError::Request>)
                return ModelProviderError::Request{std::move(kind.message)};
            else if constexpr (std::is_same_v<T, StoredError::Transport>)
                return ModelProviderError::Transport{std::move(kind.message)};
            else if constexpr (std::is_same_v<T, StoredError::Api>)
                return ModelProviderError::Api{kind.status, std::move(kind.message)};
            else if constexpr (std::is_same_v<T, StoredError::Response>)
                return ModelProviderError::Response{std::move(kind.message)};
            else
                return ModelProviderError::Retryable{from(std::move(*kind.error)), kind.after};
        },
        error.kind);
}

}  // namespace local::event::response
