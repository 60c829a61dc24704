/*
 * Runs one model invocation against the Messages API as a sequence of events. Invocation::start
 * takes the body built beforehand, gets the model's details from the shared cache or the service,
 * lets apply_model add the settings that depend on them, checks the final size and posts the text.
 * The streamed answer is handed to Stream, which supplies the events that follow. A failure before
 * that point becomes a Completion with the error, so the caller meets it as an event of the
 * sequence.
 */
#include "providers/anthropic/invoke.hpp"

#include <algorithm>
#include <string_view>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "providers/anthropic/send.hpp"
#include "providers/anthropic/stream.hpp"
#include "providers/common/invocation.hpp"
#include "providers/common/json_text.hpp"
#include "providers/common/retry.hpp"
#include "providers/common/sse.hpp"

namespace anthropic {

namespace {

using core::session::Event;
namespace http = provider_common::http;

// Used only when neither the service's details nor the configured model gives an output limit.
constexpr std::uint64_t fallback_max_tokens = 4096;
constexpr std::uint64_t min_thinking_budget = 1024;

// Every variant other than "low" and "medium" gets the largest cap.
std::uint64_t budget_cap(std::string_view variant) {
    if (variant == "low") return 4096;
    if (variant == "medium") return 16384;
    return 32768;
}

// The request id is present only when the failure came with one; the other response details are
// left empty.
Event::Completion failure_completion(std::optional<std::string> request_id,
                                     ModelProviderError error) {
    return Event::Completion{
        core::session::ResponseInfo{std::nullopt, std::nullopt, std::move(request_id)},
        {},
        std::move(error)};
}

// The model's details, from the cache or from the service.
std::expected<std::shared_ptr<const Model>, Failure> details(
    const Anthropic& provider, const std::string& name,
    const core::provider::CancellationCheck& cancelled) {
    if (auto cached = provider.cache().find(name)) return cached;

    // No lock is held during the request, so two invocations that both miss the cache may both
    // fetch the same model.
    auto request = provider.request("GET", provider.url({"v1", "models", name}));
    if (!request) return std::unexpected(Failure{std::nullopt, std::move(request).error()});
    // Cancelling the invocation can thus also stop this preliminary request.
    request->interrupted = cancelled;
    auto response = send(provider.client(), std::move(*request));
    if (!response) return std::unexpected(std::move(response).error());
    auto text = response->read_to_end();
    if (!text)
        return std::unexpected(
            Failure{std::nullopt, provider_common::retry::transport::error(text.error())});
    auto model = read_model(*text);
    if (!model)
        return std::unexpected(
            Failure{std::nullopt, ModelProviderError::Response{fmt::format(
                                      "invalid Anthropic response: {}", model.error().render())}});
    auto shared = std::make_shared<const Model>(std::move(*model));
    // Stored only after the details were read successfully, so a failed fetch is tried again by
    // the next invocation. The shared pointer stays valid for its holder even if the entry is
    // replaced.
    provider.cache().insert(name, shared);
    return shared;
}

class Invocation final : public provider_common::invocation::Sequence {
  public:
    // The base class is initialised before the members, so it copies the name and variant while
    // `model` is still intact. `body` may hold an error, which is reported once the sequence
    // starts.
    Invocation(Anthropic provider, core::provider::ModelInfo model,
               std::expected<Body, ModelProviderError> body,
               core::provider::CancellationCheck cancelled)
        : Sequence(Event::Invocation{"anthropic", model.name, model.variant}),
          provider_(std::move(provider)),
          model_(std::move(model)),
          body_(std::move(body)),
          cancelled_(std::move(cancelled)) {}

  private:
    std::expected<core::IteratorPtr<Event>, Event::Completion> start() override {
        auto started = send_request();
        if (!started)
            return std::unexpected(failure_completion(std::move(started.error().request_id),
                                                      std::move(started.error().error)));
        return std::move(*started);
    }

    // Sends the request and hands its answer to the decoder.
    std::expected<core::IteratorPtr<Event>, Failure> send_request() {
        // A body that could not be built ends the invocation before anything is sent. Otherwise it
        // is moved out, so this method can do its work only once.
        if (!body_) return std::unexpected(Failure{std::nullopt, std::move(body_).error()});
        Body body = std::move(*body_);

        auto found = details(provider_, model_.name, cancelled_);
        if (!found) return std::unexpected(std::move(found).error());
        // Must come before the body is turned into text, because it adds members to the fields.
        // The flag it returns decides on the beta header.
        auto beta = apply_model(body.fields, **found, model_);
        if (!beta) return std::unexpected(Failure{std::nullopt, std::move(beta).error()});

        auto request = provider_.request("POST", provider_.url({"v1", "messages"}));
        if (!request) return std::unexpected(Failure{std::nullopt, std::move(request).error()});
        request->headers.add("accept", "text/event-stream");
        request->headers.add("content-type", "application/json");
        if (*beta) request->headers.add("anthropic-beta", "fast-mode-2026-02-01");
        request->body = text(body);
        // The history was cut before the model's settings were added, so the limit is checked
        // again on the exact bytes to be sent.
        if (auto refused = provider_common::request_limit::check(request->body.size(),
                                                                 provider_.request_limit()))
            return std::unexpected(Failure{std::nullopt, std::move(*refused)});
        request->interrupted = cancelled_;
        auto response = send(provider_.client(), std::move(*request));
        if (!response) return std::unexpected(std::move(response).error());

        // Both are read before the response is moved into the event reader. Inside the call below,
        // the order in which arguments are evaluated is not fixed, and the response could already
        // be moved from.
        auto id = request_id(response->headers());
        auto progress = response->progress();
        return std::make_unique<Stream>(http::sse::events(std::move(*response), "Anthropic"),
                                        std::move(id), std::move(progress));
    }

    Anthropic provider_;
    core::provider::ModelInfo model_;
    std::expected<Body, ModelProviderError> body_;
    core::provider::CancellationCheck cancelled_;
};

}  // namespace

std::expected<bool, ModelProviderError> apply_model(nlohmann::json& body, const Model& details,
                                                    const core::provider::ModelInfo& model) {
    // The service's own limit wins over the configured one.
    std::uint64_t max_tokens =
        details.max_tokens.value_or(model.max_output_tokens.value_or(fallback_max_tokens));
    body["max_tokens"] = max_tokens;

    // The default variant sends neither effort nor thinking settings and is not checked against
    // the model's list.
    if (model.variant != default_variant) {
        auto accepted = details.variants();
        if (std::find(accepted.begin(), accepted.end(), model.variant) == accepted.end())
            return std::unexpected<ModelProviderError>(ModelProviderError::Request{fmt::format(
                "model `{}` does not support variant `{}`", model.name, model.variant)});
        if (!details.efforts().empty()) body["output_config"] = {{"effort", model.variant}};
        // Adaptive thinking is preferred when the model supports both kinds; only the other kind
        // needs a token budget.
        if (details.supports_thinking("adaptive")) {
            body["thinking"] = {{"type", "adaptive"}, {"display", "summarized"}};
        } else if (details.supports_thinking("enabled")) {
            // Half of the output limit, held between the minimum and the variant's cap: with 64000
            // tokens, "low" gives min(32000, 4096) = 4096; with 1500, half is 750 and is raised to
            // 1024.
            std::uint64_t budget =
                std::max(min_thinking_budget, std::min(max_tokens / 2, budget_cap(model.variant)));
            body["thinking"] = {{"type", "enabled"}, {"budget_tokens", budget}};
        }
    }

    // False means that no beta header is needed. A model without a fast mode is sent at normal
    // speed instead of failing; for the others the result tells whether fast mode needs the
    // header.
    if (!model.fast) return false;
    auto beta = fast_mode(model.name);
    if (!beta) return false;
    body["speed"] = "fast";
    return *beta;
}

// Creating the sequence sends nothing; the requests are made when it is started.
core::IteratorPtr<Event> invocation(Anthropic provider, core::provider::ModelInfo model,
                                    std::expected<Body, ModelProviderError> body,
                                    core::provider::CancellationCheck cancelled) {
    return std::make_unique<Invocation>(std::move(provider), std::move(model), std::move(body),
                                        std::move(cancelled));
}

}  // namespace anthropic
