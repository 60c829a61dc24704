/*
 * Puts DeepSeek behind the ModelProvider interface by wrapping the shared chat service, set up
 * with DeepSeek's policy. The factories narrow down to with_base_url, the one place where the
 * service is built, so its errors reach the caller from there. Requests, turns and logins are then
 * handed to the service, while model listing goes to its own function, which calls back through
 * request and send.
 */
#include "providers/deepseek/deepseek.hpp"

#include <utility>

#include "core/json/utf8.hpp"
#include "platform/env.hpp"
#include "providers/deepseek/models.hpp"
#include "providers/deepseek/policy.hpp"

namespace deepseek {

Outcome<DeepSeek> DeepSeek::from_env(std::shared_ptr<core::store::Store> store) {
    auto configured = platform::env::get("DEEPSEEK_BASE_URL");
    // A variable that is unset or not valid UTF-8 falls back to the default URL. One that is set
    // but empty is still passed on, and ends as an error about an empty base URL.
    if (configured && core::json::utf8::valid(*configured))
        return with_base_url(std::move(store), std::move(*configured));
    return with_defaults(std::move(store));
}

Outcome<DeepSeek> DeepSeek::with_defaults(std::shared_ptr<core::store::Store> store) {
    return with_base_url(std::move(store), std::string(default_base_url));
}

Outcome<DeepSeek> DeepSeek::with_base_url(std::shared_ptr<core::store::Store> store,
                                          std::string base_url) {
    auto service =
        provider_common::chat::Service::create(policy(), std::move(store), std::move(base_url));
    if (!service) return std::unexpected(std::move(service).error());
    return DeepSeek(std::move(*service));
}

// Callable only on an rvalue, as in std::move(provider).with_account(account): the object is moved
// through the call, and the old one must not be used afterwards.
DeepSeek DeepSeek::with_account(std::optional<std::string> account) && {
    service_ = std::move(service_).with_account(std::move(account));
    return std::move(*this);
}

Outcome<net::http::Request> DeepSeek::request(std::string method, std::string_view path) const {
    return service_.request(std::move(method), path);
}

net::http::Request DeepSeek::request_with(std::string method, std::string_view path,
                                          const std::string& key) const {
    return service_.request_with(std::move(method), path, key);
}

Outcome<std::vector<core::provider::ModelInfo>> DeepSeek::list_models() {
    // The namespace must be spelled out, since a plain list_models would find this member instead
    // of the free function.
    return deepseek::list_models(*this);
}

core::IteratorPtr<core::session::Event> DeepSeek::invoke(
    const core::provider::ModelInfo& model, const core::session::Session& session,
    const std::optional<std::string>& system,
    const std::vector<core::extension::tool::ToolInfo>& tools,
    core::provider::CancellationCheck cancelled) {
    return service_.invoke(model, session, system, tools, std::move(cancelled));
}

std::vector<core::provider::LoginMethodInfo> DeepSeek::login_methods() {
    return service_.login_methods();
}

Outcome<core::IteratorPtr<core::provider::LoginItem>> DeepSeek::login(
    const std::string& method, core::provider::LoginMethod input) {
    // "models" is the path requested to try out the key, the same one the listing uses.
    return service_.login(method, std::move(input), "models");
}

Outcome<net::http::Response> send(const DeepSeek& provider, net::http::Request request) {
    return provider.service().send(std::move(request));
}

ModelProviderError transport_error(const net::http::Failure& failure) {
    return provider_common::chat::transport_error(failure);
}

Outcome<std::unique_ptr<core::provider::ModelProvider>> create(
    std::shared_ptr<core::store::Store> store, std::optional<std::string> account) {
    auto provider = DeepSeek::from_env(std::move(store));
    // A set-up error is passed on before the account is applied, so a provider is put on the heap
    // only once it is complete.
    if (!provider) return std::unexpected(std::move(provider).error());
    return std::make_unique<DeepSeek>(std::move(*provider).with_account(std::move(account)));
}

}  // namespace deepseek
