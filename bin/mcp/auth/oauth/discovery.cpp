/*
 * Finds the metadata of an authorization server by trying well-known locations in order, and
 * refuses a document that does not belong to the server asked about. `discover` reads the
 * endpoint's challenge, looks for protected-resource metadata, and follows its first authorization
 * server through `issuer_metadata`; without such a document it tries the endpoint's own origin.
 * `discover_issuer` enters at `issuer_metadata` with an issuer already known. One `Trying` is
 * shared by the lookups of a discovery, so its set of requested URLs carries over from the
 * resource search to the issuer search. Metadata passes `validate` before it is returned.
 */
#include "bin/mcp/auth/oauth/discovery.hpp"

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "bin/mcp/auth/oauth/challenge.hpp"
#include "bin/mcp/auth/oauth/scope.hpp"

namespace korvel::mcp::auth::oauth::discovery {

namespace {

constexpr std::string_view metadata_label = "OAuth metadata discovery";

// For URLs put together in this file only: a failed parse ends the process, so text received from
// a server must go through `secure_url` instead.
Url parsed(const std::string& text) {
    auto url = Url::parse(text);
    // Built from the parts of a URL that parsed.
    if (!url) std::abort();
    return std::move(*url);
}

// What a list of metadata locations gave: a document, a failure, or nothing.
template <class T>
struct Found {
    // Both members can be set, when an earlier location failed and a later one answered. Callers
    // therefore look at the document before the failure.
    std::optional<T> document;
    std::optional<std::string> failure;
};

// The URLs already requested in one discovery, so that none is requested twice.
class Trying {
  public:
    explicit Trying(const Client& client) : client_(client) {}

    // The first document of the list; the failure remembered is the last one.
    template <class K>
    Found<typename K::Value> first(const std::vector<Url>& urls, const K& kind) {
        Found<typename K::Value> found;
        for (const auto& url : urls) {
            // A repeated URL is skipped without recording a failure. A list made up only of URLs
            // already tried gives an empty result, the same as one where nothing was published.
            if (!tried_.insert(url.text()).second) continue;
            auto response = client_.get(url.text());
            if (!response) {
                found.failure = transport_error(metadata_label, response.error());
                continue;
            }
            auto status = response->status();
            // These statuses mean that nothing is published at this location, so they leave no
            // failure behind. Other failed statuses, such as 500, are remembered by way of
            // `checked_json`, and the search still goes on.
            if (status == 404 || status == 405 || status == 410) continue;
            auto document = checked_json(*response, metadata_label, kind);
            if (document) {
                found.document = std::move(*document);
                return found;
            }
            found.failure = document.error().message();
        }
        return found;
    }

  private:
    // Held by reference: the client must outlive this object.
    const Client& client_;
    std::set<std::string> tried_;
};

// An absent list allows every name, while a list that is present but empty allows none.
bool allows(const std::optional<Names>& list, std::string_view name) {
    return !list || std::find(list->begin(), list->end(), name) != list->end();
}

core::Result<Metadata> issuer_metadata(Trying& trying, std::string_view issuer) {
    auto url = TRY(issuer_url(issuer));
    auto found = trying.first(issuer_candidates(url), metadata_form);
    if (!found.document) {
        if (found.failure) return core::fail(*found.failure);
        return core::fail(
            "OAuth authorization server does not publish supported metadata; use --token instead");
    }
    if (found.document->issuer != issuer)
        return core::fail(
            "OAuth authorization metadata issuer does not match the discovered issuer");
    TRY_VOID(validate(*found.document));
    return std::move(*found.document);
}

}  // namespace

Url well_known(const Url& url, std::string_view name, bool insert_path) {
    std::string path = insert_path && url.path() != "/" ? url.path() : "";
    return parsed(fmt::format("{}/.well-known/{}{}", url.origin(), name, path));
}

std::vector<Url> issuer_candidates(const Url& issuer) {
    std::vector<Url> urls{well_known(issuer, "oauth-authorization-server", true),
                          well_known(issuer, "openid-configuration", true)};
    std::string_view path = issuer.path();
    while (!path.empty() && path.back() == '/')
        path.remove_suffix(1);
    auto appended =
        parsed(fmt::format("{}{}/.well-known/openid-configuration", issuer.origin(), path));
    // For an issuer without a path, the appended form is the same URL as the second entry, and the
    // list stays at two.
    if (appended != urls[0] && appended != urls[1]) urls.push_back(std::move(appended));
    return urls;
}

core::Result<Url> issuer_url(std::string_view issuer) {
    auto url = TRY(secure_url(issuer, "OAuth issuer"));
    if (url.query()) return core::fail("OAuth issuer URL must not have a query");
    return url;
}

core::Result<void> validate(const Metadata& metadata) {
    TRY_VOID(issuer_url(metadata.issuer));
    TRY_VOID(secure_url(metadata.authorization_endpoint, "OAuth authorization endpoint"));
    TRY_VOID(secure_url(metadata.token_endpoint, "OAuth token endpoint"));
    if (metadata.registration_endpoint)
        TRY_VOID(secure_url(*metadata.registration_endpoint, "OAuth registration endpoint"));
    auto unsupported = [](std::string_view what) {
        return core::fail(
            fmt::format("OAuth server does not support {}; use --token instead", what));
    };
    if (!allows(metadata.code_challenge_methods_supported, "S256")) return unsupported("PKCE S256");
    if (!allows(metadata.response_types_supported, "code"))
        return unsupported("authorization code responses");
    if (!allows(metadata.grant_types_supported, "authorization_code"))
        return unsupported("authorization code grants");
    // One usable method in the list is enough. An absent list passes here, like the lists tested
    // by `allows`.
    if (const auto& methods = metadata.token_endpoint_auth_methods_supported) {
        bool usable = std::any_of(methods->begin(), methods->end(), [](const std::string& method) {
            return method == "client_secret_basic" || method == "client_secret_post" ||
                   method == "none";
        });
        if (!usable)
            return core::fail(
                "OAuth server requires an unsupported client authentication method; use --token "
                "instead");
    }
    return {};
}

core::Result<Metadata> discover_issuer(const Client& client, std::string_view issuer) {
    Trying trying(client);
    return issuer_metadata(trying, issuer);
}

core::Result<Metadata> discover(const Client& client, const Url& endpoint) {
    std::optional<Challenge> challenge;
    {
        auto response = client.get(endpoint.text());
        if (!response) return core::fail(transport_error("MCP OAuth discovery", response.error()));
        // Only the headers count: the body may be an endless event stream.
        response->close();
        // The answer's status is not looked at: a server that replies 200 without a challenge
        // simply gives no hints. A challenge that cannot be read ends discovery here, before a
        // metadata request is made.
        challenge = TRY(read_challenges(response->headers().all("WWW-Authenticate")));
    }

    // The location named by the challenge comes first, then the one for the endpoint's path, then
    // the one for the whole origin. Duplicates, as for an endpoint whose path is "/", are left to
    // `Trying` to skip.
    std::vector<Url> resource_urls;
    if (challenge->resource_metadata)
        resource_urls.push_back(
            TRY(secure_url(*challenge->resource_metadata, "protected resource metadata")));
    resource_urls.push_back(well_known(endpoint, "oauth-protected-resource", true));
    resource_urls.push_back(well_known(endpoint, "oauth-protected-resource", false));

    Trying trying(client);
    auto resource = trying.first(resource_urls, resource_metadata_form);
    if (resource.document) {
        auto named = TRY(secure_url(resource.document->resource, "metadata resource"));
        // Compared as parsed URLs. This ties the document to the endpoint that was asked for, so
        // metadata describing another resource cannot choose the authorization server.
        if (named != endpoint)
            return core::fail("OAuth protected resource metadata does not match the MCP endpoint");
        if (resource.document->authorization_servers.empty())
            return core::fail(
                "OAuth protected resource metadata has no authorization server; use --token "
                "instead");
        // Only the first listed server is used; if its metadata fails, the others are not tried
        // and the origin fallback below is not reached.
        auto metadata =
            TRY(issuer_metadata(trying, resource.document->authorization_servers.front()));
        metadata.scope = TRY(select_scope(challenge->scope, resource.document->scopes_supported,
                                          metadata.scopes_supported));
        return metadata;
    }

    // Without protected-resource metadata the MCP server's origin is its authorization server.
    auto origin = parsed(endpoint.origin() + "/");
    auto found = trying.first(issuer_candidates(origin), metadata_form);
    if (found.failure && !found.document) return core::fail(*found.failure);
    if (!found.document) {
        // A failure from the resource search surfaces only here, once the origin has given neither
        // a document nor a failure of its own.
        if (resource.failure) return core::fail(*resource.failure);
        return core::fail(
            "MCP server does not publish supported OAuth metadata; use --token instead");
    }
    auto issuer = TRY(issuer_url(found.document->issuer));
    if (issuer != origin)
        return core::fail("OAuth authorization metadata issuer does not match the resource origin");
    TRY_VOID(validate(*found.document));
    // No resource document exists on this path, so the scope is chosen from the challenge and the
    // authorization server's list alone.
    found.document->scope =
        TRY(select_scope(challenge->scope, std::nullopt, found.document->scopes_supported));
    return std::move(*found.document);
}

}  // namespace korvel::mcp::auth::oauth::discovery
