/*
 * Runs one generation against the Gemini API and yields it as a stream of session events. invoke
 * builds the request body at once, while the session is at hand, and gives it to an Invocation.
 * Its start then looks up, if need be, whether the model thinks, writes the body out, checks its
 * size, posts it and hands the response to a Stream. A failure at one of these steps becomes a
 * Completion that carries the error.
 */
#include <utility>

#include <fmt/format.h>

#include "core/result.hpp"
#include "providers/common/cancellation.hpp"
#include "providers/common/invocation.hpp"
#include "providers/common/request_limit.hpp"
#include "providers/common/sse.hpp"
#include "providers/google/google.hpp"
#include "providers/google/request.hpp"
#include "providers/google/stream.hpp"

namespace google {

namespace {

using core::session::Event;

class Invocation final : public provider_common::invocation::Sequence {
  public:
    Invocation(Google provider, const core::provider::ModelInfo& model, Outcome<Body> body,
               core::provider::CancellationCheck cancelled)
        : Sequence(Event::Invocation{std::string(provider_id), model.name, model.variant}),
          provider_(std::move(provider)),
          model_(model.name),
          variant_(model.variant),
          body_(std::move(body)),
          cancelled_(std::move(cancelled)) {}

  private:
    std::expected<core::IteratorPtr<Event>, Event::Completion> start() override {
        auto started = send_request();
        if (!started) return std::unexpected(Event::Completion{{}, {}, std::move(started).error()});
        return std::move(*started);
    }

    Outcome<core::IteratorPtr<Event>> send_request() {
        if (!body_) return std::unexpected(std::move(body_).error());
        // A model before Gemini 3 shows its thoughts only when asked, and only if it has any.
        auto major = major_version(model_);
        // A name without a version is looked up too. "gemini-2.5-flash" (major 2) may cost a GET
        // here, "gemini-3-flash" does not. Variants other than "default" already have
        // includeThoughts from build, and the assignment below would overwrite their
        // thinkingLevel.
        if (variant_ == "default" && (!major || *major < 3)) {
            bool thinks = TRY(provider_.thinking(model_));
            if (thinks)
                body_->fields["generationConfig"] = {
                    {"thinkingConfig", {{"includeThoughts", true}}}};
        }
        auto request = TRY(provider_.request(
            "POST", fmt::format("models/{}:streamGenerateContent", identifier(model_))));
        request.url += "?alt=sse";
        request.headers.add("Accept", "text/event-stream");
        request.headers.add("Content-Type", "application/json");
        request.body = text(*body_);
        // Measured on the final text, generationConfig included, so this has to come after text()
        // and before the request is sent.
        if (auto refused = provider_common::request_limit::check(
                request.body.size(), provider_common::request_limit::google))
            return std::unexpected(std::move(*refused));
        request.interrupted = cancelled_;
        auto response = TRY(send(provider_, std::move(request)));
        // Taken before the response is moved from; as an argument of the call below it could be
        // evaluated after the move.
        auto progress = response.progress();
        return std::make_unique<Stream>(
            provider_common::http::sse::events(std::move(response), "Gemini"), std::move(progress));
    }

    Google provider_;
    std::string model_;
    std::string variant_;
    // May hold the failure of build, which invoke cannot return; send_request reports it before
    // doing anything else.
    Outcome<Body> body_;
    core::provider::CancellationCheck cancelled_;
};

}  // namespace

core::IteratorPtr<Event> Google::invoke(const core::provider::ModelInfo& model,
                                        const core::session::Session& session,
                                        const std::optional<std::string>& system,
                                        const std::vector<core::extension::tool::ToolInfo>& tools,
                                        core::provider::CancellationCheck cancelled) {
    auto built = build(model, session, system, tools, provider_common::request_limit::google,
                       replays_.get());
    // The iterator gets its own copy of the provider, which shares the thinking cache. The
    // cancellation check is copied here because the next line moves it.
    auto events = std::make_unique<Invocation>(*this, model, std::move(built), cancelled);
    return provider_common::cancellation::stream(std::move(events), std::move(cancelled));
}

}  // namespace google
