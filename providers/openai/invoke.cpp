/*
 * Runs one model invocation against the "responses" endpoint and hands out its events as a
 * cancellable stream. OpenAi::invoke prepares the request from the session straight away, but
 * stores a failure to do so in Invocation instead of returning it. start then calls send, which
 * gets a token, looks up the model, checks the request, posts it and wraps the answer in a Stream.
 * An error that send returns becomes a completion carrying that error.
 */
#include <utility>

#include <fmt/format.h>

#include "providers/common/cancellation.hpp"
#include "providers/common/invocation.hpp"
#include "providers/common/request_limit.hpp"
#include "providers/common/retry.hpp"
#include "providers/common/sse.hpp"
#include "providers/openai/body.hpp"
#include "providers/openai/input.hpp"
#include "providers/openai/oauth.hpp"
#include "providers/openai/openai.hpp"
#include "providers/openai/stream.hpp"

namespace openai {

namespace {

namespace http = provider_common::http;
using core::session::Event;

// The events of one invocation. It borrows the provider.
class Invocation final : public provider_common::invocation::Sequence {
  public:
    Invocation(const OpenAi& provider, core::provider::ModelInfo model, Outcome<Request> prepared,
               core::provider::CancellationCheck cancelled)
        : Sequence(Event::Invocation{std::string(provider_id), model.name, model.variant}),
          provider_(provider),
          model_(std::move(model)),
          prepared_(std::move(prepared)),
          cancelled_(std::move(cancelled)) {}

  private:
    std::expected<core::IteratorPtr<Event>, Event::Completion> start() override {
        auto answer = send();
        if (!answer) return std::unexpected(Event::Completion{{}, {}, std::move(answer).error()});
        return std::move(*answer);
    }

    // The order of the checks decides which error is reported: credentials first, since the model
    // lookup needs them, then the model, its variant and its instructions, and only then a failure
    // stored in prepared_. The invocation is not posted before all of them pass.
    Outcome<core::IteratorPtr<Event>> send() {
        auto token = oauth::access_token(provider_);
        if (!token) return std::unexpected(std::move(token).error());
        auto auth = Auth::from_token(std::move(*token));
        if (!auth) return std::unexpected(std::move(auth).error());

        auto record = provider_.model(model_.name, *auth, cancelled_);
        // An error means that the lookup itself failed; an empty result means that it worked but
        // found no such model.
        if (!record) return std::unexpected(std::move(record).error());
        if (!*record)
            return std::unexpected(
                request_error(fmt::format("unknown OpenAI model `{}`", model_.name)));
        if (!(*record)->supports_variant(model_.variant))
            return std::unexpected(request_error(fmt::format(
                "model `{}` does not support variant `{}`", model_.name, model_.variant)));
        const std::string* instructions = (*record)->instructions();
        if (instructions == nullptr)
            return std::unexpected(response_error(
                fmt::format("model `{}` did not provide invocation instructions", model_.name)));
        // From here on prepared_ holds a request, which post relies on when it reads the session
        // id without a check.
        if (!prepared_) return std::unexpected(std::move(prepared_).error());

        // Built once: a resend after a refreshed token carries the same bytes.
        std::string body = request_text(model_, **record, *instructions, *prepared_);
        // Measures the complete body, so an oversized request is refused before anything is
        // posted.
        if (auto refused = provider_common::request_limit::check(
                body.size(), provider_common::request_limit::fallback))
            return std::unexpected(std::move(*refused));
        // A failure here means that the exchange gave no response. Error statuses arrive as
        // responses and are handled below.
        auto response = post(*auth, body);
        if (!response)
            return std::unexpected(provider_common::retry::transport::error(response.error()));
        if (response->status() == 401) {
            // A 401 gets one refresh and one resend. When the refresh yields no new token, the
            // first response stays and checked_response turns its 401 into the error; a second 401
            // after the resend ends the same way.
            auto refreshed = oauth::refresh(provider_, auth->access_token);
            if (!refreshed) return std::unexpected(std::move(refreshed).error());
            if (*refreshed) {
                { auto refused = std::move(*response); }  // closes the refused exchange
                auto renewed = Auth::from_token(std::move(**refreshed));
                if (!renewed) return std::unexpected(std::move(renewed).error());
                *auth = std::move(*renewed);
                response = post(*auth, body);
                if (!response)
                    return std::unexpected(
                        provider_common::retry::transport::error(response.error()));
            }
        }
        auto accepted = checked_response(std::move(*response));
        if (!accepted) return std::unexpected(std::move(accepted).error());

        // Both are read before the response is moved into the event reader. Written inside the
        // Stream call they could come too late, as C++ does not fix the order in which function
        // arguments are evaluated.
        auto id = request_id(accepted->headers());
        auto progress = accepted->progress();
        return std::make_unique<Stream>(http::sse::events(std::move(*accepted), "OpenAI"),
                                        std::move(id), std::move(progress));
    }

    // Can run twice for one invocation, so it copies the body and the cancellation check into the
    // request and leaves the originals for a resend.
    std::expected<net::http::Response, net::http::Failure> post(const Auth& auth,
                                                                const std::string& body) {
        net::http::Request request = provider_.request(auth, "POST", "responses");
        request.headers.add("accept", "text/event-stream");
        request.headers.add("OpenAI-Beta", "responses=experimental");
        if (!prepared_->session_id.empty())
            request.headers.add("session-id", prepared_->session_id);
        request.headers.add("Content-Type", "application/json");
        request.body = body;
        request.interrupted = cancelled_;
        return provider_.client().send(std::move(request));
    }

    // A reference, so the provider must outlive the stream that invoke returns.
    const OpenAi& provider_;
    core::provider::ModelInfo model_;
    Outcome<Request> prepared_;
    core::provider::CancellationCheck cancelled_;
};

}  // namespace

core::IteratorPtr<Event> OpenAi::invoke(const core::provider::ModelInfo& model,
                                        const core::session::Session& session,
                                        const std::optional<std::string>& system,
                                        const std::vector<core::extension::tool::ToolInfo>& tools,
                                        core::provider::CancellationCheck cancelled) {
    auto prepared = prepare_request(session, system, tools,
                                    provider_common::request_limit::fallback, replays_.get());
    // The cancellation check is copied here and moved only on the next line, because the
    // invocation and the stream around it both need one.
    auto events = std::make_unique<Invocation>(*this, model, std::move(prepared), cancelled);
    return provider_common::cancellation::stream(std::move(events), std::move(cancelled));
}

}  // namespace openai
