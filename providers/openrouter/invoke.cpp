#include "providers/openrouter/invoke.hpp"

#include <utility>

#include "providers/common/sse.hpp"
#include "providers/openrouter/send.hpp"
#include "providers/openrouter/stream.hpp"

namespace openrouter {

namespace {

using core::session::Event;

Event failure_completion(ModelProviderError error) {
    return Event::Completion{{}, {}, std::move(error)};
}

class Invocation final : public core::Iterator<Event> {
  public:
    Invocation(OpenRouter provider, core::provider::ModelInfo model, Outcome<std::string> body,
               core::provider::CancellationCheck cancelled)
        : provider_(std::move(provider)),
          model_(std::move(model)),
          body_(std::move(body)),
          cancelled_(std::move(cancelled)) {}

    std::optional<Event> next() override {
        switch (state_) {
            case State::Created:
                state_ = State::Invoked;
                return Event::Invocation{std::string(provider_id), model_.name, model_.variant};
            case State::Invoked: {
                auto started = start();
                if (!started) {
                    state_ = State::Finished;
                    return failure_completion(std::move(started).error());
                }
                stream_ = std::move(*started);
                state_ = State::Streaming;
                return next();
            }
            case State::Streaming:
                if (auto event = stream_->next()) return event;
                stream_.reset();
                state_ = State::Finished;
                return std::nullopt;
            case State::Finished:
                return std::nullopt;
        }
        return std::nullopt;
    }

  private:
    enum class State { Created, Invoked, Streaming, Finished };

    // Sends the request once and hands its answer to the stream.
    Outcome<core::IteratorPtr<Event>> start() {
        if (!body_) return std::unexpected(std::move(body_).error());
        auto request = TRY(provider_.request("POST", "chat/completions"));
        request.headers.add("Accept", "text/event-stream");
        request.headers.add("Content-Type", "application/json");
        request.body = std::move(*body_);
        request.interrupted = cancelled_;
        auto response = TRY(send(provider_.client(), std::move(request)));
        auto id = request_id(response.headers());
        return std::make_unique<Stream>(
            provider_common::http::sse::events(std::move(response), "OpenRouter"), std::move(id));
    }

    OpenRouter provider_;
    core::provider::ModelInfo model_;
    Outcome<std::string> body_;
    core::provider::CancellationCheck cancelled_;
    State state_ = State::Created;
    core::IteratorPtr<Event> stream_;
};

}  // namespace

core::IteratorPtr<Event> invocation(OpenRouter provider, core::provider::ModelInfo model,
                                    Outcome<std::string> body,
                                    core::provider::CancellationCheck cancelled) {
    return std::make_unique<Invocation>(std::move(provider), std::move(model), std::move(body),
                                        std::move(cancelled));
}

}  // namespace openrouter
