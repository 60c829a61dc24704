/*
 * Wraps one model call in a sequence that opens with the Invocation event and sends the request in
 * `start`. An error in the body, the request or the sending becomes a Completion event, so the
 * consumer meets it as part of the sequence.
 */
#include "providers/openrouter/invoke.hpp"

#include <utility>

#include "providers/common/invocation.hpp"
#include "providers/common/sse.hpp"
#include "providers/openrouter/send.hpp"
#include "providers/openrouter/stream.hpp"

namespace openrouter {

namespace {

using core::session::Event;

class Invocation final : public provider_common::invocation::Sequence {
  public:
    // The base is initialized first, so it copies the name and variant before `model` is moved
    // into its member.
    Invocation(OpenRouter provider, core::provider::ModelInfo model, Outcome<std::string> body,
               core::provider::CancellationCheck cancelled)
        : Sequence(Event::Invocation{std::string(provider_id), model.name, model.variant}),
          provider_(std::move(provider)),
          model_(std::move(model)),
          body_(std::move(body)),
          cancelled_(std::move(cancelled)) {}

  private:
    std::expected<core::IteratorPtr<Event>, Event::Completion> start() override {
        auto started = send_request();
        if (!started) return std::unexpected(Event::Completion{{}, {}, std::move(started).error()});
        return std::move(*started);
    }

    // Sends the request and hands its answer to the stream.
    Outcome<core::IteratorPtr<Event>> send_request() {
        // A body that could not be built is reported here, after the Invocation event and before
        // anything is sent.
        if (!body_) return std::unexpected(std::move(body_).error());
        auto request = TRY(provider_.request("POST", "chat/completions"));
        request.headers.add("Accept", "text/event-stream");
        request.headers.add("Content-Type", "application/json");
        // The body is moved out, so this object can send its request only once.
        request.body = std::move(*body_);
        request.interrupted = cancelled_;
        auto response = TRY(send(provider_.client(), std::move(request)));
        // The id and the progress are taken in statements of their own because the call below
        // moves the response away, and the order in which arguments are evaluated is not fixed.
        auto id = request_id(response.headers());
        auto progress = response.progress();
        return std::make_unique<Stream>(
            provider_common::http::sse::events(std::move(response), "OpenRouter"), std::move(id),
            std::move(progress));
    }

    OpenRouter provider_;
    core::provider::ModelInfo model_;
    Outcome<std::string> body_;
    core::provider::CancellationCheck cancelled_;
};

}  // namespace

core::IteratorPtr<Event> invocation(OpenRouter provider, core::provider::ModelInfo model,
                                    Outcome<std::string> body,
                                    core::provider::CancellationCheck cancelled) {
    return std::make_unique<Invocation>(std::move(provider), std::move(model), std::move(body),
                                        std::move(cancelled));
}

}  // namespace openrouter
