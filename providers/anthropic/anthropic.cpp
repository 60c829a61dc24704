/*
 * Talks to Anthropic's HTTP API: lists models, streams replies and checks a key at login. The base
 * address is settled once, when the provider is built, while the key is loaded from the store for
 * each request made through `request`. Errors travel as values, so each step returns early with
 * the first one it meets. Listing and login share request_with and the same endpoint.
 */
#include "providers/anthropic/anthropic.hpp"

#include <utility>

#include <fmt/format.h>

#include "core/json/utf8.hpp"
#include "core/text.hpp"
#include "platform/env.hpp"
#include "providers/anthropic/body.hpp"
#include "providers/anthropic/invoke.hpp"
#include "providers/anthropic/send.hpp"
#include "providers/common/api_key.hpp"
#include "providers/common/base_url.hpp"
#include "providers/common/cancellation.hpp"
#include "providers/common/model_client.hpp"
#include "providers/common/retry.hpp"
#include "providers/common/text.hpp"

namespace anthropic {

namespace {

namespace http = provider_common::http;
using core::provider::ModelInfo;

constexpr provider_common::auth::ApiKey api_key("anthropic", "Anthropic");
constexpr std::string_view public_endpoint = "https://api.anthropic.com";
constexpr std::string_view api_version = "2023-06-01";
// Kept as text because it goes straight into the query.
constexpr std::string_view listing_page_size = "1000";

// Gives one entry per variant, all with the same name and limits, so a model with two variants
// yields two entries. A blank id yields none.
std::vector<ModelInfo> entries(const Model& model) {
    std::string name(core::text::trim(model.id));
    if (name.empty()) return {};
    bool fast = fast_mode(name).has_value();
    std::vector<ModelInfo> infos;
    for (std::string_view variant : model.variants())
        infos.push_back(
            {name, std::string(variant), model.max_input_tokens, model.max_tokens, fast, false});
    return infos;
}

}  // namespace

// Returns a shared pointer copied under the lock, so the model stays valid for the caller even if
// an insert replaces it right afterwards.
std::shared_ptr<const Model> ModelCache::find(const std::string& name) const {
    std::lock_guard lock(mutex_);
    auto it = models_.find(name);
    return it == models_.end() ? nullptr : it->second;
}

// A name already present gets the new model; holders of the old pointer keep the old one.
void ModelCache::insert(const std::string& name, std::shared_ptr<const Model> model) {
    std::lock_guard lock(mutex_);
    models_.insert_or_assign(name, std::move(model));
}

std::expected<Anthropic, ModelProviderError> Anthropic::from_env(
    std::shared_ptr<core::store::Store> store) {
    auto configured = platform::env::get("ANTHROPIC_BASE_URL");
    // An unset, blank or non-UTF-8 variable falls back to the public endpoint. One that is
    // readable but no proper address does not: it goes on to with_base, which reports it as an
    // error.
    bool usable =
        configured && core::json::utf8::valid(*configured) && !core::text::is_blank(*configured);
    return with_base(usable ? std::move(*configured) : std::string(public_endpoint),
                     std::move(store));
}

// Normalises first and parses the result, so the message quotes the address as it was normalised,
// which may differ from what was set.
std::expected<Anthropic, ModelProviderError> Anthropic::with_base(
    std::string base, std::shared_ptr<core::store::Store> store) {
    auto normalised = http::base_url(std::move(base), "Anthropic base URL");
    if (!normalised) return std::unexpected(std::move(normalised).error());
    auto url = BaseUrl::parse(*normalised);
    if (!url)
        return std::unexpected<ModelProviderError>(ModelProviderError::Config{
            fmt::format("invalid Anthropic base URL `{}`", *normalised)});

    auto client = http::model_client("korvel/0.0.87");
    if (!client) return std::unexpected(std::move(client).error());
    return Anthropic(std::move(*url), std::move(*client), std::move(store));
}

// Callable on an rvalue only and returns the provider by move, so the settings can be chained
// while it is being built; the object it was called on is moved from.
Anthropic Anthropic::with_account(std::optional<std::string> account) && {
    account_ = std::move(account);
    return std::move(*this);
}

Anthropic Anthropic::with_request_limit(std::uint64_t bytes) && {
    request_limit_ = bytes;
    return std::move(*this);
}

std::string Anthropic::url(const std::vector<std::string>& segments,
                           const QueryPairs& query) const {
    return base_.join(segments, query);
}

std::expected<net::http::Request, ModelProviderError> Anthropic::request(std::string method,
                                                                         std::string url) const {
    // Loaded anew each time, so a key stored or changed after the provider was built is used by
    // the next request.
    auto key = api_key.load(*store_, account_);
    if (!key) return std::unexpected(std::move(key).error());
    return request_with(std::move(method), std::move(url), *key);
}

// Takes the key as an argument instead of loading it, which lets login try a key that is not in
// the store yet.
net::http::Request Anthropic::request_with(std::string method, std::string url,
                                           const std::string& key) const {
    net::http::Request request;
    request.method = std::move(method);
    request.url = std::move(url);
    request.headers.add("x-api-key", key);
    request.headers.add("anthropic-version", std::string(api_version));
    return request;
}

// Collects all pages into one list. An error on a later page discards the models gathered before
// it.
std::expected<std::vector<ModelInfo>, ModelProviderError> Anthropic::list_models() {
    std::vector<ModelInfo> models;
    std::optional<std::string> cursor;
    for (;;) {
        QueryPairs query{{"limit", std::string(listing_page_size)}};
        // The first request has no cursor; each later one asks for what follows the last id of the
        // page before.
        if (cursor) query.emplace_back("after_id", *cursor);
        auto request = this->request("GET", url({"v1", "models"}, query));
        if (!request) return std::unexpected(std::move(request).error());
        auto response = send(client_, std::move(*request));
        if (!response) return std::unexpected(std::move(response).error().error);
        auto text = response->read_to_end();
        if (!text) return std::unexpected(provider_common::retry::transport::error(text.error()));
        auto page = read_model_page(*text);
        if (!page)
            return std::unexpected<ModelProviderError>(ModelProviderError::Response{
                fmt::format("invalid Anthropic response: {}", page.error().render())});

        for (const Model& model : page->data) {
            auto infos = entries(model);
            models.insert(models.end(), infos.begin(), infos.end());
        }
        // A page that makes no progress ends the listing rather than asking for it forever.
        bool more = page->has_more.value_or(false) && page->last_id && !page->data.empty() &&
                    page->last_id != cursor;
        if (!more) return models;
        // Moved only after the comparison above. A page whose last id equals the cursor that asked
        // for it has already ended the loop, even if it claims to have more.
        cursor = std::move(page->last_id);
    }
}

// The body is built before the stream is returned, and its result is handed on without being
// examined here. The cancellation check goes both to the invocation and to the stream wrapped
// around it.
core::IteratorPtr<core::session::Event> Anthropic::invoke(
    const ModelInfo& model, const core::session::Session& session,
    const std::optional<std::string>& system,
    const std::vector<core::extension::tool::ToolInfo>& tools,
    core::provider::CancellationCheck cancelled) {
    auto built = build(model.name, session, system, tools, request_limit_, replays_.get());
    return provider_common::cancellation::stream(
        invocation(*this, model, std::move(built), cancelled), cancelled);
}

std::vector<core::provider::LoginMethodInfo> Anthropic::login_methods() {
    return api_key.login_methods();
}

std::expected<core::IteratorPtr<core::provider::LoginItem>, ModelProviderError> Anthropic::login(
    const std::string& method, core::provider::LoginMethod input) {
    auto key = api_key.parse(method, std::move(input));
    if (!key) return std::unexpected(std::move(key).error());
    // The check keeps its own copy of the provider, so it does not depend on this instance.
    auto check = [provider =
                      *this](const std::string& key) -> std::expected<void, ModelProviderError> {
        // Asks for a single model, a small request that still needs the key to be accepted.
        auto request =
            provider.request_with("GET", provider.url({"v1", "models"}, {{"limit", "1"}}), key);
        auto response = send(provider.client(), std::move(request));
        if (!response) return std::unexpected(std::move(response).error().error);
        // The reply's body is not read; that `send` gave a response is enough.
        return {};
    };
    // Parsing came first, so input that holds no usable key fails before any request is made.
    return api_key.verify(store_, account_, std::move(*key), std::move(check));
}

// The account is set after from_env, which is early enough because building the provider loads no
// key.
std::expected<std::unique_ptr<core::provider::ModelProvider>, ModelProviderError> create(
    std::shared_ptr<core::store::Store> store, std::optional<std::string> account) {
    auto provider = Anthropic::from_env(std::move(store));
    if (!provider) return std::unexpected(std::move(provider).error());
    return std::make_unique<Anthropic>(std::move(*provider).with_account(std::move(account)));
}

}  // namespace anthropic
