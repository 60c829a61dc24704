/*
 * Sends the HTTP requests of a chat-completions provider and turns their failures into classified
 * provider errors. `request` loads the saved key and hands it to `request_with`, and `send` lets
 * through responses with a 2xx status. `invoke` builds the body at once but wraps it in an
 * Invocation, which sends it when its `start` runs and then gives way to a Stream over the
 * response. Login goes through the same `request_with` and `send`, with the key under test in
 * place of the saved one.
 */
#include "providers/common/chat/service.hpp"

#include <chrono>
#include <utility>

#include <fmt/format.h>

#include "providers/common/api_key.hpp"
#include "providers/common/base_url.hpp"
#include "providers/common/cancellation.hpp"
#include "providers/common/chat/body.hpp"
#include "providers/common/chat/stream.hpp"
#include "providers/common/error_body.hpp"
#include "providers/common/invocation.hpp"
#include "providers/common/model_client.hpp"
#include "providers/common/request_id.hpp"
#include "providers/common/retry.hpp"
#include "providers/common/sse.hpp"
#include "providers/common/status.hpp"

namespace provider_common::chat {

namespace {

using core::session::Event;

constexpr std::string_view user_agent = "korvel/0.0.87";

auth::ApiKey api_key(const Policy& policy) {
    return auth::ApiKey(policy.id, policy.name);
}

// One model call that has not been sent yet. It holds its own copy of the Service, so the caller's
// may go away before the events are read, and it may hold a body that failed to build, which is
// reported at `start`.
class Invocation final : public invocation::Sequence {
  public:
    // The base is initialised before the members, so `service` is still whole when its policy id
    // is read, although it is moved into `service_` afterwards.
    Invocation(Service service, const core::provider::ModelInfo& model, Outcome<Body> body,
               std::string session_id, core::provider::CancellationCheck cancelled)
        : Sequence(Event::Invocation{std::string(service.policy().id), model.name, model.variant}),
          service_(std::move(service)),
          body_(std::move(body)),
          session_id_(std::move(session_id)),
          cancelled_(std::move(cancelled)) {}

  private:
    // A failure becomes the error of a Completion with empty info and usage, so the reader of the
    // events gets it as an event and not as an exception or a missing answer.
    std::expected<core::IteratorPtr<Event>, Event::Completion> start() override {
        auto started = send_request();
        if (!started) return std::unexpected(Event::Completion{{}, {}, std::move(started).error()});
        return std::move(*started);
    }

    // Meant to run once: it moves the body's text, or its error, out of `body_`.
    Outcome<core::IteratorPtr<Event>> send_request() {
        if (!body_) return std::unexpected(std::move(body_).error());
        const Policy& policy = service_.policy();
        // The key is loaded here and not in `invoke`, so a key that cannot be loaded is also
        // reported through the events.
        auto request = service_.request("POST", body_->path);
        if (!request) return std::unexpected(std::move(request).error());
        request->headers.add("Accept", "text/event-stream");
        request->headers.add("Content-Type", "application/json");
        // The client refuses a value with a line break or NUL, so an id cannot forge headers.
        if (policy.session_header && !session_id_.empty())
            request->headers.add(std::string(*policy.session_header), session_id_);
        request->body = std::move(body_->text);
        request->interrupted = cancelled_;
        auto response = service_.send(std::move(*request));
        if (!response) return std::unexpected(std::move(response).error());
        // The request id and the progress handle are taken before the response is moved into the
        // event reader.
        auto id = http::request_id(response->headers(), policy.request_id_header);
        auto progress = response->progress();
        return std::make_unique<Stream>(policy,
                                        http::sse::events(std::move(*response), policy.name),
                                        std::move(id), std::move(progress));
    }

    Service service_;
    Outcome<Body> body_;
    std::string session_id_;
    core::provider::CancellationCheck cancelled_;
};

}  // namespace

// The way to get a Service from outside, as the constructor is private. The base URL is checked
// first, and either failure is returned without a Service. The account stays unset until
// `with_account`.
Outcome<Service> Service::create(const Policy& policy, std::shared_ptr<core::store::Store> store,
                                 std::string base_url) {
    auto base = http::base_url(std::move(base_url), fmt::format("{} base URL", policy.name));
    if (!base) return std::unexpected(std::move(base).error());
    auto client = http::model_client(std::string(user_agent));
    if (!client) return std::unexpected(std::move(client).error());
    return Service(policy, std::move(*base), std::move(*client), std::move(store));
}

// Keeps the address of the policy, so the policy has to outlive the Service, its copies and the
// streams made from them. The replays are behind a shared pointer, so a copy made for an
// invocation adds to the same kept state.
Service::Service(const Policy& policy, std::string base_url, net::http::Client client,
                 std::shared_ptr<core::store::Store> store)
    : policy_(&policy),
      base_url_(std::move(base_url)),
      client_(std::move(client)),
      store_(std::move(store)),
      replays_(std::make_shared<Replays>()) {}

// Consumes the object it is called on, for chaining after `create`; passing no account clears one
// set before.
Service Service::with_account(std::optional<std::string> account) && {
    account_ = std::move(account);
    return std::move(*this);
}

// A failure to load the key is returned as it is, and no request is made.
Outcome<net::http::Request> Service::request(std::string method, std::string_view path) const {
    auto key = api_key(*policy_).load(*store_, account_);
    if (!key) return std::unexpected(std::move(key).error());
    return request_with(std::move(method), path, *key);
}

net::http::Request Service::request_with(std::string method, std::string_view path,
                                         const std::string& key) const {
    net::http::Request request;
    request.method = std::move(method);
    // The slash is added here, so `path` comes without a leading one: "models", not "/models".
    request.url = fmt::format("{}/{}", base_url_, path);
    // The client refuses a value with a line break or NUL, so a key cannot forge headers.
    request.headers.add("Authorization", fmt::format("Bearer {}", key));
    return request;
}

Outcome<net::http::Response> Service::send(net::http::Request request) const {
    auto response = client_.send(std::move(request));
    if (!response) return std::unexpected(transport_error(response.error()));
    std::uint16_t status = response->status();
    // A status outside the range, a redirect such as 301 included, goes on to the error path
    // below.
    if (status >= 200 && status <= 299) return std::move(*response);

    // The id and the retry hints come from the headers, so they are read before `error_detail`
    // takes the response over for its body.
    auto id = http::request_id(response->headers(), policy_->request_id_header);
    auto hints = retry::http::hints(response->headers(), status, std::chrono::system_clock::now());
    auto detail = http::error_detail(std::move(*response), http::standard_message);
    std::string message =
        http::status_message(fmt::format("{} API", policy_->name), status, detail.detail, id);
    // The message shows the extracted detail, while the classification looks at the body and the
    // status.
    return std::unexpected(retry::http::classify(
        ModelProviderError::Api{status, std::move(message)}, status, detail.body, hints));
}

std::vector<core::provider::LoginMethodInfo> Service::login_methods() const {
    return api_key(*policy_).login_methods();
}

Outcome<core::IteratorPtr<core::provider::LoginItem>> Service::login(
    const std::string& method, core::provider::LoginMethod input,
    std::string_view check_path) const {
    auto identity = api_key(*policy_);
    auto key = identity.parse(method, std::move(input));
    if (!key) return std::unexpected(std::move(key).error());
    // The check owns copies of the Service and the path, because `check_path` is a view and the
    // check may run after this method has returned. It uses `request_with`, as the new key is not
    // in the store yet, and ignores the body of a good response.
    auth::KeyCheck check =
        [service = *this, path = std::string(check_path)](const std::string& key) -> Outcome<void> {
        auto response = service.send(service.request_with("GET", path, key));
        if (!response) return std::unexpected(std::move(response).error());
        return {};
    };
    return identity.verify(store_, account_, std::move(*key), std::move(check));
}

// The history, system prompt and tools are turned into the body during this call; sending waits
// until the events are pulled. A failed build is passed on in `built` and not reported here.
core::IteratorPtr<Event> Service::invoke(const core::provider::ModelInfo& model,
                                         const core::session::Session& session,
                                         const std::optional<std::string>& system,
                                         const std::vector<core::extension::tool::ToolInfo>& tools,
                                         core::provider::CancellationCheck cancelled) const {
    auto built = body(*policy_, model, session, system, tools, replays_.get());
    // `cancelled` is copied here and moved in the return below: the copy interrupts the HTTP
    // request, the other stops the event stream around it.
    auto events =
        std::make_unique<Invocation>(*this, model, std::move(built), session.id, cancelled);
    return cancellation::stream(std::move(events), std::move(cancelled));
}

ModelProviderError transport_error(const net::http::Failure& failure) {
    return retry::transport::error(failure);
}

}  // namespace provider_common::chat
