/*
 * Turns a prepared chat body into the event sequence of one model call. invocation() makes the
 * JSON text and checks its size at once but sends nothing; the request goes out in start(). A
 * failure from either stage travels as an error value and ends up in the same place, a Completion
 * that carries the error.
 */
#include "providers/ollama/invoke.hpp"

#include <utility>

#include "providers/common/invocation.hpp"
#include "providers/common/request_limit.hpp"
#include "providers/ollama/http.hpp"
#include "providers/ollama/stream.hpp"

namespace ollama {

namespace {

using core::session::Event;

class Invocation final : public provider_common::invocation::Sequence {
  public:
    Invocation(const Ollama& provider, const core::provider::ModelInfo& model,
               Outcome<std::string> body, core::provider::CancellationCheck cancelled)
        : Sequence(Event::Invocation{std::string(provider_id), model.name, model.variant}),
          provider_(provider),
          body_(std::move(body)),
          cancelled_(std::move(cancelled)) {}

  private:
    std::expected<core::IteratorPtr<Event>, Event::Completion> start() override {
        auto started = send_request();
        if (!started) return std::unexpected(Event::Completion{{}, {}, std::move(started).error()});
        return std::move(*started);
    }

    Outcome<core::IteratorPtr<Event>> send_request() {
        // A body that could not be built or was too large shows up here, before anything is sent.
        if (!body_) return std::unexpected(std::move(body_).error());
        auto request = provider_.request("POST", "api/chat");
        request.headers.add("Content-Type", "application/json");
        // The body is moved out, so one object can send one request.
        request.body = std::move(*body_);
        request.interrupted = cancelled_;
        auto response = TRY(http::send(provider_.client(), std::move(request)));
        // Has to be taken before the next statement moves the response into the line reader.
        auto progress = response.progress();
        return std::make_unique<stream::Stream>(stream::lines(std::move(response)),
                                                std::move(progress));
    }

    // A copy, so the sequence does not depend on the caller's provider object living until
    // start().
    Ollama provider_;
    Outcome<std::string> body_;
    core::provider::CancellationCheck cancelled_;
};

}  // namespace

core::IteratorPtr<Event> invocation(const Ollama& provider, const core::provider::ModelInfo& model,
                                    Outcome<request::Body> body,
                                    core::provider::CancellationCheck cancelled) {
    Outcome<std::string> text = body ? Outcome<std::string>(request::text(*body))
                                     : std::unexpected(std::move(body).error());
    if (text) {
        // The limit applies to the size of the finished JSON text, so quotes and escapes count as
        // well. A refusal replaces the text and is reported like a body that failed to build.
        if (auto refused = provider_common::request_limit::check(
                text->size(), provider_common::request_limit::fallback))
            text = std::unexpected(std::move(*refused));
    }
    return std::make_unique<Invocation>(provider, model, std::move(text), std::move(cancelled));
}

}  // namespace ollama
