#include "providers/xai/xai.hpp"

#include <utility>

#include "core/json/utf8.hpp"
#include "platform/env.hpp"
#include "providers/xai/models.hpp"
#include "providers/xai/policy.hpp"

namespace xai {

Outcome<Xai> Xai::from_env(std::shared_ptr<core::store::Store> store) {
    auto configured = platform::env::get("XAI_BASE_URL");
    if (configured && core::json::utf8::valid(*configured))
        return with_base_url(std::move(store), std::move(*configured));
    return with_defaults(std::move(store));
}

Outcome<Xai> Xai::with_defaults(std::shared_ptr<core::store::Store> store) {
    return with_base_url(std::move(store), std::string(default_base_url));
}

Outcome<Xai> Xai::with_base_url(std::shared_ptr<core::store::Store> store, std::string base_url) {
    auto service =
        provider_common::chat::Service::create(policy(), std::move(store), std::move(base_url));
    if (!service) return std::unexpected(std::move(service).error());
    return Xai(std::move(*service));
}

Xai Xai::with_account(std::optional<std::string> account) && {
    service_ = std::move(service_).with_account(std::move(account));
    return std::move(*this);
}

Outcome<net::http::Request> Xai::request(std::string method, std::string_view path) const {
    return service_.request(std::move(method), path);
}

net::http::Request Xai::request_with(std::string method, std::string_view path,
                                     const std::string& key) const {
    return service_.request_with(std::move(method), path, key);
}

Outcome<std::vector<core::provider::ModelInfo>> Xai::list_models() {
    return xai::list_models(*this);
}

core::IteratorPtr<core::session::Event> Xai::invoke(
    const core::provider::ModelInfo& model, const core::session::Session& session,
    const std::optional<std::string>& system,
    const std::vector<core::extension::tool::ToolInfo>& tools,
    core::provider::CancellationCheck cancelled) {
    return service_.invoke(model, session, system, tools, std::move(cancelled));
}

std::vector<core::provider::LoginMethodInfo> Xai::login_methods() {
    return service_.login_methods();
}

Outcome<core::IteratorPtr<core::provider::LoginItem>> Xai::login(
    const std::string& method, core::provider::LoginMethod input) {
    return service_.login(method, std::move(input), "language-models");
}

Outcome<net::http::Response> send(const Xai& provider, net::http::Request request) {
    return provider.service().send(std::move(request));
}

ModelProviderError transport_error(const net::http::Failure& failure) {
    return provider_common::chat::transport_error(failure);
}

Outcome<std::unique_ptr<core::provider::ModelProvider>> create(
    std::shared_ptr<core::store::Store> store, std::optional<std::string> account) {
    auto provider = Xai::from_env(std::move(store));
    if (!provider) return std::unexpected(std::move(provider).error());
    return std::make_unique<Xai>(std::move(*provider).with_account(std::move(account)));
}

}  // namespace xai
