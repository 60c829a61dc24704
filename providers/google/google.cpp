/*
 * Connects to the Gemini API: sets up the client, attaches the API key to requests, verifies
 * logins and turns failed answers into provider errors. The factories end in with_base_url, which
 * checks the URL before it makes the client. Requests for normal use load the key from the store,
 * while a login tries a key that is not saved yet; both check the key's characters and go through
 * the same send function. Copies of a provider share the thinking cache and the replays through
 * shared pointers.
 */
#include "providers/google/google.hpp"

#include <charconv>
#include <chrono>
#include <utility>

#include <fmt/format.h>

#include "core/json/utf8.hpp"
#include "core/result.hpp"
#include "platform/env.hpp"
#include "providers/common/api_key.hpp"
#include "providers/common/base_url.hpp"
#include "providers/common/error_body.hpp"
#include "providers/common/model_client.hpp"
#include "providers/common/retry.hpp"
#include "providers/common/status.hpp"
#include "providers/google/request.hpp"

namespace google {

namespace http = provider_common::http;

namespace {

constexpr std::string_view user_agent = "korvel/0.0.87";
constexpr std::string_view key_header = "x-goog-api-key";
constexpr provider_common::auth::ApiKey identity(provider_id, "Gemini");

// Control characters would break the header; bytes from 0x80 up are left to the service.
std::expected<void, ModelProviderError> check_key(std::string_view key) {
    // The byte must be unsigned: as a signed char, 0x80 and above would be negative and fall under
    // the 0x20 test. A tab is allowed, a line break or 0x7f is not.
    for (unsigned char byte : key)
        if ((byte < 0x20 && byte != '\t') || byte == 0x7f)
            return std::unexpected(
                ModelProviderError::Config{"Gemini API key contains invalid characters"});
    return {};
}

}  // namespace

// std::nullopt means that nothing is recorded for the model, which is different from a recorded
// false. The value is copied out under the lock, so no reference into the map escapes.
std::optional<bool> ThinkingCache::find(const std::string& model) const {
    std::lock_guard lock(mutex_);
    auto found = thinks_.find(model);
    if (found == thinks_.end()) return std::nullopt;
    return found->second;
}

void ThinkingCache::set(const std::string& model, bool thinks) {
    std::lock_guard lock(mutex_);
    thinks_[model] = thinks;
}

// The cache holds a mutex and so can be neither copied nor moved; behind a shared_ptr it leaves
// the provider free to be both, and copies keep using one cache.
Google::Google(std::string base_url, net::http::Client client,
               std::shared_ptr<core::store::Store> store)
    : base_url_(std::move(base_url)),
      client_(std::move(client)),
      store_(std::move(store)),
      cache_(std::make_shared<ThinkingCache>()),
      replays_(std::make_shared<Replays>()) {}

Outcome<Google> Google::from_env(std::shared_ptr<core::store::Store> store) {
    auto configured = platform::env::get("GOOGLE_BASE_URL");
    // Text that is not valid UTF-8 counts as unset and gives the default URL, while an empty value
    // is passed on to the URL check.
    if (configured && core::json::utf8::valid(*configured))
        return with_base_url(std::move(store), std::move(*configured));
    return with_defaults(std::move(store));
}

Outcome<Google> Google::with_defaults(std::shared_ptr<core::store::Store> store) {
    return with_base_url(std::move(store), std::string(default_base_url));
}

Outcome<Google> Google::with_base_url(std::shared_ptr<core::store::Store> store,
                                      std::string base_url) {
    auto base = TRY(http::base_url(std::move(base_url), "Gemini base URL"));
    auto client = TRY(http::model_client(std::string(user_agent)));
    return Google(std::move(base), std::move(client), std::move(store));
}

Google Google::with_account(std::optional<std::string> account) && {
    account_ = std::move(account);
    return std::move(*this);
}

Outcome<net::http::Request> Google::request(std::string method, std::string_view path) const {
    // The key is loaded anew for each request, so a change in the store takes effect at once. It
    // is checked here too, since a stored key need not have come through login.
    auto key = TRY(identity.load(*store_, account_));
    TRY_VOID(check_key(key));
    return request_with(std::move(method), path, key);
}

// Does not check the key, so callers must run check_key first, as request and login do. The path
// has no leading slash, because the slash is added here.
net::http::Request Google::request_with(std::string method, std::string_view path,
                                        const std::string& key) const {
    net::http::Request request;
    request.method = std::move(method);
    request.url = fmt::format("{}/{}", base_url_, path);
    request.headers.add(std::string(key_header), key);
    return request;
}

std::vector<core::provider::LoginMethodInfo> Google::login_methods() {
    return identity.login_methods();
}

Outcome<core::IteratorPtr<core::provider::LoginItem>> Google::login(
    const std::string& method, core::provider::LoginMethod input) {
    auto key = TRY(identity.parse(method, std::move(input)));
    TRY_VOID(check_key(key));
    // The check captures a copy of the provider, since the login iterator may run it after this
    // object is gone. The key comes in as an argument and is not read from the store, where it is
    // not saved yet.
    provider_common::auth::KeyCheck check = [provider =
                                                 *this](const std::string& key) -> Outcome<void> {
        auto request = provider.request_with("GET", "models", key);
        // Only the status matters for the check, so one model per page keeps the answer small.
        request.url += "?pageSize=1";
        // The response is dropped: send has already turned a status outside 200 to 299 into an
        // error.
        TRY_VOID(send(provider, std::move(request)));
        return {};
    };
    return identity.verify(store_, account_, std::move(key), std::move(check));
}

Outcome<net::http::Response> send(const Google& provider, net::http::Request request) {
    auto response = provider.client().send(std::move(request));
    if (!response) return std::unexpected(transport_error(response.error()));
    std::uint16_t status = response->status();
    if (status >= 200 && status <= 299) return std::move(*response);

    // The hints must be taken before the response is moved into error_detail below, as its headers
    // cannot be relied on after that.
    auto hints = provider_common::retry::http::hints(response->headers(), status,
                                                     std::chrono::system_clock::now());
    auto detail = http::error_detail(std::move(*response), http::standard_message);
    std::string message = http::status_message("Gemini API", status, detail.detail, std::nullopt);
    return std::unexpected(provider_common::retry::http::classify(
        ModelProviderError::Api{status, std::move(message)}, status, detail.body, hints));
}

ModelProviderError transport_error(const net::http::Failure& failure) {
    return provider_common::retry::transport::error(failure);
}

// The result is a view into the argument, so it must not outlive the caller's string.
std::string_view identifier(std::string_view model) {
    if (model.starts_with("models/")) model.remove_prefix(7);
    return model;
}

// "models/gemini-2.5-pro" gives 2, because the digits stop at the dot. "gemini-pro" has no digit
// after the prefix and gives none.
std::optional<std::uint32_t> major_version(std::string_view model) {
    std::string_view rest = identifier(model);
    if (!rest.starts_with("gemini-")) return std::nullopt;
    rest.remove_prefix(7);
    std::size_t digits = 0;
    while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9')
        ++digits;
    std::uint32_t version = 0;
    auto [end, error] = std::from_chars(rest.data(), rest.data() + digits, version);
    // A number too large for 32 bits, such as 5000000000, makes from_chars report an error and
    // also gives none, not a wrapped value.
    if (digits == 0 || error != std::errc()) return std::nullopt;
    return version;
}

Outcome<std::unique_ptr<core::provider::ModelProvider>> create(
    std::shared_ptr<core::store::Store> store, std::optional<std::string> account) {
    auto provider = TRY(Google::from_env(std::move(store)));
    return std::make_unique<Google>(std::move(provider).with_account(std::move(account)));
}

}  // namespace google
