/*
 * Implements the LM Studio provider: setting it up from the environment or defaults, probing for a
 * running server, listing models and invoking them. `invoke` builds the request body at once but
 * sends nothing; an `Invocation` sends it when its first event has been pulled. Failures after
 * that point reach the caller as a completion event rather than as a return value. Copies of a
 * provider share one replay store.
 */
#include "providers/lmstudio/lmstudio.hpp"

#include <utility>

#include <fmt/format.h>

#include "core/json/utf8.hpp"
#include "core/text.hpp"
#include "platform/env.hpp"
#include "providers/common/base_url.hpp"
#include "providers/common/cancellation.hpp"
#include "providers/common/invocation.hpp"
#include "providers/common/sse.hpp"
#include "providers/lmstudio/http.hpp"
#include "providers/lmstudio/models.hpp"
#include "providers/lmstudio/request.hpp"
#include "providers/lmstudio/stream.hpp"

namespace lmstudio {

namespace {

using core::session::Event;

constexpr std::string_view base_url_variable = "LMSTUDIO_BASE_URL";

// A value that is not valid UTF-8 counts as unset. An empty one is returned as it is, so callers
// must deal with it.
std::optional<std::string> utf8_variable(std::string_view name) {
    auto value = platform::env::get(name);
    if (!value || !core::json::utf8::valid(*value)) return std::nullopt;
    return value;
}

// The Invocation event; once pulled past it, the streamed answer or the one Completion that
// reports why there is none.
class Invocation final : public provider_common::invocation::Sequence {
  public:
    Invocation(const LmStudio& provider, const core::provider::ModelInfo& model,
               Outcome<std::string> body, core::provider::CancellationCheck cancelled)
        : Sequence(Event::Invocation{std::string(provider_id), model.name, model.variant}),
          provider_(provider),
          body_(std::move(body)),
          cancelled_(std::move(cancelled)) {}

  private:
    // Any failure, from building the body to the status of the answer, becomes the error of the
    // single completion that ends the sequence.
    std::expected<core::IteratorPtr<Event>, Event::Completion> start() override {
        auto started = send_request();
        if (!started) return std::unexpected(Event::Completion{{}, {}, std::move(started).error()});
        return std::move(*started);
    }

    Outcome<core::IteratorPtr<Event>> send_request() {
        // A body that could not be built ends here, before any request is made. Both this line and
        // the one that fills the request move `body_` out, so this can run only once per
        // invocation.
        if (!body_) return std::unexpected(std::move(body_).error());
        auto request = provider_.request("POST", request::chat_path);
        request.headers.add("Accept", "text/event-stream");
        request.headers.add("Content-Type", "application/json");
        request.body = std::move(*body_);
        // Gives the HTTP client the same cancellation check, so that it can also be consulted
        // during the exchange.
        request.interrupted = cancelled_;
        auto response = TRY(http::send(provider_.client(), std::move(request)));
        // Must be taken before the response is moved into the event reader on the lines below.
        auto progress = response.progress();
        return std::make_unique<stream::Stream>(
            provider_common::http::sse::events(std::move(response), "LM Studio"),
            std::move(progress));
    }

    // A copy rather than a reference, so the sequence can still send its request after the
    // provider it came from is gone.
    LmStudio provider_;
    Outcome<std::string> body_;
    core::provider::CancellationCheck cancelled_;
};

}  // namespace

// The replay store is held by shared pointer, so the copy inside each `Invocation` refers to the
// same store as the provider.
LmStudio::LmStudio(std::string base_url, net::http::Client client)
    : base_url_(std::move(base_url)),
      client_(std::move(client)),
      replays_(std::make_shared<provider_common::chat::Replays>()) {}

Outcome<LmStudio> LmStudio::from_env() {
    // Only an absent or invalid variable falls back to the default; an empty one goes on to
    // `with_base` as an empty URL.
    std::string base = utf8_variable(base_url_variable).value_or(std::string(default_base_url));
    auto provider = TRY(with_base(std::move(base)));
    return std::move(provider).with_api_token(utf8_variable(token_variable));
}

Outcome<LmStudio> LmStudio::with_defaults() {
    return with_base(std::string(default_base_url));
}

// Both ways of creating a provider come through here, so a base URL is always normalised before it
// is stored. The client gets the limit for full requests, not the shorter-lived purpose of the
// probe.
Outcome<LmStudio> LmStudio::with_base(std::string base) {
    auto normalised = TRY(provider_common::http::base_url(std::move(base), "LM Studio base URL"));
    auto client = TRY(http::client(request_time_limit));
    return LmStudio(std::move(normalised), std::move(client));
}

// The old token is cleared first, so none or a blank value leaves the provider without one: " abc
// " is stored as "abc", "  " as nothing. It works on an expiring provider and moves it into the
// result.
LmStudio LmStudio::with_api_token(std::optional<std::string> token) && {
    api_token_.reset();
    if (token) {
        std::string trimmed(core::text::trim(*token));
        if (!trimmed.empty()) api_token_ = std::move(trimmed);
    }
    return std::move(*this);
}

Outcome<bool> LmStudio::is_configured() {
    // Setting the variable to an empty value switches the provider off: the answer is no, without
    // a probe. An unset variable still leads to a probe of the default URL.
    if (auto configured = platform::env::get(base_url_variable); configured && configured->empty())
        return false;
    auto provider = TRY(from_env());
    // The probe has its own client with its own time limit. A failed connection gives false, while
    // a bad base URL or a client that cannot be made is an error.
    auto probe = TRY(http::client(probe_time_limit));
    net::http::Request request;
    request.method = "GET";
    request.url = fmt::format("{}/api/v1/models", provider.base_url());
    // Any answer means a server runs, even one that refuses us without a token.
    return probe.send(std::move(request)).has_value();
}

// The slash is put in here, so the path must not start with one: "api/v1/models" gives
// "{base}/api/v1/models". Without a token there is no Authorization header at all.
net::http::Request LmStudio::request(std::string method, std::string_view path) const {
    net::http::Request request;
    request.method = std::move(method);
    request.url = fmt::format("{}/{}", base_url_, path);
    if (api_token_) request.headers.add("Authorization", fmt::format("Bearer {}", *api_token_));
    return request;
}

Outcome<std::vector<core::provider::ModelInfo>> LmStudio::list_models() {
    return models::list(*this);
}

core::IteratorPtr<Event> LmStudio::invoke(const core::provider::ModelInfo& model,
                                          const core::session::Session& session,
                                          const std::optional<std::string>& system,
                                          const std::vector<core::extension::tool::ToolInfo>& tools,
                                          core::provider::CancellationCheck cancelled) {
    // A failure here is not returned but kept in the `Invocation`, so the caller still sees the
    // invocation event first. The replay store is lent as a plain pointer and stays owned by the
    // provider.
    auto body = request::body(model, session, system, tools, replays_.get());
    // The check is needed both by the sequence and by the wrapper around it, so it is passed to
    // each without being moved.
    return provider_common::cancellation::stream(
        std::make_unique<Invocation>(*this, model, std::move(body), cancelled), cancelled);
}

std::vector<core::provider::LoginMethodInfo> LmStudio::login_methods() {
    return {};
}

// With no methods on offer, each login is refused, and the message says how to start the server
// and where a token goes.
Outcome<core::IteratorPtr<core::provider::LoginItem>> LmStudio::login(const std::string&,
                                                                      core::provider::LoginMethod) {
    return std::unexpected<ModelProviderError>(ModelProviderError::Config{
        fmt::format("LM Studio needs no login; start its server with `{}`, and set {} when it "
                    "requires authentication",
                    start_command, token_variable)});
}

Outcome<std::unique_ptr<core::provider::ModelProvider>> create() {
    auto provider = TRY(LmStudio::from_env());
    return std::make_unique<LmStudio>(std::move(provider));
}

Outcome<bool> is_configured() {
    return LmStudio::is_configured();
}

}  // namespace lmstudio
