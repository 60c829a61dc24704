/*
 * Keeps MCP servers as rows of a name and a JSON text, with their secrets sealed inside that text.
 * Saving turns a server into its stored form with `to_stored`, seals credential, environment and
 * headers in `write`, and wraps both steps in `encode`; `from_row` undoes this when reading. A
 * secret part of a row may be a JSON string, which is sealed text, or plain JSON, and both are
 * read. Nothing is kept between calls, and a `bool` result tells whether a row was changed.
 */
#include "stores/local/mcp.hpp"

#include <fmt/core.h>

#include <limits>

#include "core/json/utf8.hpp"
#include "stores/local/time.hpp"

namespace local::mcp {

namespace {

using core::store::mcp::McpCredential;
using core::store::mcp::McpOAuth;
using core::store::mcp::McpServer;
using core::store::mcp::McpTransport;
using core::store::mcp::ProtocolEra;

// Fractions are dropped, so 1'999'999'999 becomes 1 and an expiry after the epoch comes back up to
// a second early, not late. A time before the epoch becomes 0, since the stored field is unsigned.
std::uint64_t whole_seconds(core::Time time) {
    auto since = local::time::encode(time);
    return since < 0 ? 0 : static_cast<std::uint64_t>(since / 1'000'000'000);
}

StoredCredential to_stored(const McpCredential& credential) {
    if (auto* bearer = std::get_if<McpCredential::Bearer>(&credential.kind)) {
        return StoredBearer{bearer->resource, bearer->token};
    }
    const auto& oauth = std::get<McpOAuth>(credential.kind);
    std::optional<std::uint64_t> expires;
    if (oauth.expires_at) expires = whole_seconds(*oauth.expires_at);
    // Filled by position: several neighbours are plain strings, so a change in the order of the
    // fields would compile and swap values silently.
    return StoredOAuth{oauth.resource,      oauth.access_token,
                       oauth.refresh_token, expires,
                       oauth.client_id,     oauth.client_secret,
                       oauth.issuer,        oauth.token_endpoint,
                       oauth.scope,         oauth.token_endpoint_auth_method};
}

Result<McpCredential> from_stored(StoredCredential credential) {
    if (auto* bearer = std::get_if<StoredBearer>(&credential)) {
        return McpCredential::Bearer{std::move(bearer->resource), std::move(bearer->token)};
    }
    auto& oauth = std::get<StoredOAuth>(credential);
    std::optional<core::Time> expires;
    if (oauth.expires_at) {
        // The limit is 9'223'372'036 seconds. One second more, counted in nanoseconds, no longer
        // fits a signed 64-bit integer, so such a value is refused before it is added to a time.
        constexpr std::uint64_t latest = std::numeric_limits<std::int64_t>::max() / 1'000'000'000;
        if (*oauth.expires_at > latest) {
            return fail(
                fmt::format("the expiry {} lies beyond the supported times", *oauth.expires_at));
        }
        expires = core::Time{} + std::chrono::seconds(*oauth.expires_at);
    }
    return McpOAuth{std::move(oauth.resource),      std::move(oauth.access_token),
                    std::move(oauth.refresh_token), expires,
                    std::move(oauth.client_id),     std::move(oauth.client_secret),
                    std::move(oauth.issuer),        std::move(oauth.token_endpoint),
                    std::move(oauth.scope),         std::move(oauth.token_endpoint_auth_method)};
}

// Plain pairs pass through unchanged; a string is unsealed and the result read as JSON pairs. Read
// errors hide strings, as these may be secrets.
Result<Pairs> unsealed(SecretPairs pairs, const seal::Sealer& sealer) {
    auto* sealed = std::get_if<std::string>(&pairs);
    if (!sealed) return std::get<Pairs>(std::move(pairs));
    auto text = sealer.unseal(*sealed);
    if (!text) return fail(text.error().render());
    auto read = json::read_text(pairs_form, *text, json::Reader::Strings::Hidden);
    if (!read) return fail(read.error().render());
    return std::move(*read);
}

// Empty pairs stay plain, which `unsealed` accepts, and pairs that are already sealed are not
// sealed twice.
core::Result<void> seal_pairs(SecretPairs& pairs, const seal::Sealer& sealer) {
    auto* plain = std::get_if<Pairs>(&pairs);
    if (!plain || plain->empty()) return {};
    auto text = TRY(json::write_text(pairs_form, *plain));
    // `plain` points into `pairs` and dangles after this assignment, which is why the text is
    // written out first.
    pairs = TRY(sealer.seal(text));
    return {};
}

// The server that a row holds, or the message that names what is wrong with it.
Result<McpServer> from_row(std::string name, std::string_view text, const seal::Sealer& sealer) {
    // Its environment, headers and credential may hold secrets: strings are never quoted.
    auto stored = json::read_text(form, text, json::Reader::Strings::Hidden);
    if (!stored) return fail(stored.error().render());
    std::optional<McpCredential> credential;
    // A credential can be absent, sealed or plain; the last two both end up in `plain` and share
    // the expiry check of `from_stored`.
    if (stored->credential) {
        StoredCredential plain;
        if (auto* sealed = std::get_if<std::string>(&*stored->credential)) {
            auto unsealed = sealer.unseal(*sealed);
            if (!unsealed) return fail(unsealed.error().render());
            auto read = json::read_text(credential_form, *unsealed, json::Reader::Strings::Hidden);
            if (!read) return fail(read.error().render());
            plain = std::move(*read);
        } else {
            plain = std::get<StoredCredential>(std::move(*stored->credential));
        }
        credential = TRY(from_stored(std::move(plain)));
    }
    McpTransport transport = McpTransport::Http{};
    if (auto* stdio = std::get_if<StoredStdio>(&stored->transport)) {
        std::optional<std::filesystem::path> cwd;
        if (stdio->cwd) cwd = std::filesystem::path(*stdio->cwd);
        auto env = TRY(unsealed(std::move(stdio->env), sealer));
        transport = McpTransport::Stdio{std::move(stdio->command), std::move(stdio->args),
                                        std::move(env), std::move(cwd)};
    } else {
        auto& http = std::get<StoredHttp>(stored->transport);
        auto headers = TRY(unsealed(std::move(http.headers), sealer));
        transport = McpTransport::Http{std::move(http.url), std::move(headers)};
    }
    // The cast goes by number, so both era enums must keep the same values; a mismatch would
    // compile and change the meaning of saved rows.
    return McpServer{std::move(name), std::move(transport),
                     static_cast<ProtocolEra>(stored->protocol_era),
                     core::Duration::from_millis(stored->timeout_ms), std::move(credential)};
}

}  // namespace

// The JSON kind alone tells the two forms apart: a string is sealed text, anything else is left to
// `pairs_form` to read or reject.
json::Read<SecretPairs> read_secret_pairs(const json::Node& node, const json::Reader& reader) {
    if (node.kind == json::Node::Kind::String) return SecretPairs(node.text);
    auto plain = pairs_form.read(node, reader);
    if (!plain) return std::unexpected(std::move(plain).error());
    return SecretPairs(std::move(*plain));
}

// Seals nothing itself: plain pairs come out readable, so sealing has to be done before, as
// `write` does.
void write_secret_pairs(const SecretPairs& pairs, json::Writer& writer) {
    if (auto* sealed = std::get_if<std::string>(&pairs)) {
        writer.string(*sealed);
    } else {
        pairs_form.write(std::get<Pairs>(pairs), writer);
    }
}

// A string is taken as sealed without being unsealed here, so text that does not unseal shows up
// later, in `from_row`.
json::Read<CredentialMember> read_credential_member(const json::Node& node,
                                                    const json::Reader& reader) {
    if (node.kind == json::Node::Kind::String) return CredentialMember(node.text);
    auto plain = credential_form.read(node, reader);
    if (!plain) return std::unexpected(std::move(plain).error());
    return CredentialMember(std::move(*plain));
}

void write_credential_member(const CredentialMember& member, json::Writer& writer) {
    if (auto* sealed = std::get_if<std::string>(&member)) {
        writer.string(*sealed);
    } else {
        credential_form.write(std::get<StoredCredential>(member), writer);
    }
}

// The result still holds secrets in plain form and has to go through `write` before it is stored.
Stored to_stored(const McpServer& server) {
    Stored stored;
    if (auto* stdio = std::get_if<McpTransport::Stdio>(&server.transport.kind)) {
        std::optional<std::string> cwd;
        if (stdio->cwd) cwd = stdio->cwd->string();
        stored.transport = StoredStdio{stdio->command, stdio->args, stdio->env, std::move(cwd)};
    } else {
        const auto& http = std::get<McpTransport::Http>(server.transport.kind);
        stored.transport = StoredHttp{http.url, http.headers};
    }
    stored.protocol_era = static_cast<StoredProtocolEra>(server.protocol_era);
    stored.timeout_ms = server.timeout.millis();
    if (server.credential) stored.credential = to_stored(*server.credential);
    return stored;
}

core::Result<std::string> write(Stored stored, const seal::Sealer& sealer) {
    if (auto* stdio = std::get_if<StoredStdio>(&stored.transport)) {
        // A path on disk may hold bytes that are not UTF-8, JSON text may not, so such a folder is
        // refused rather than altered.
        if (stdio->cwd && !json::utf8::valid(*stdio->cwd)) {
            return core::fail("path contains invalid UTF-8 characters");
        }
        TRY_VOID(seal_pairs(stdio->env, sealer));
    } else {
        TRY_VOID(seal_pairs(std::get<StoredHttp>(stored.transport).headers, sealer));
    }
    if (stored.credential) {
        // A credential that is already sealed is kept. As in `seal_pairs`, the text is written
        // before the assignment destroys what `plain` points to.
        if (auto* plain = std::get_if<StoredCredential>(&*stored.credential)) {
            auto text = TRY(json::write_text(credential_form, *plain));
            stored.credential = TRY(sealer.seal(text));
        }
    }
    return json::write_text(form, stored);
}

Result<std::string> encode(const McpServer& server, const seal::Sealer& sealer) {
    auto text = write(to_stored(server), sealer);
    if (!text) {
        return fail(
            fmt::format("cannot encode MCP server `{}`: {}", server.name, text.error().render()));
    }
    return std::move(*text);
}

// One row that cannot be read fails the whole list, with an error that names it; the servers read
// so far are dropped.
Result<std::vector<McpServer>> list(sqlite::Connection& db, const seal::Sealer& sealer) {
    auto statement = TRY(db.prepare("SELECT name, server FROM mcp_servers ORDER BY name"));
    std::vector<McpServer> servers;
    while (TRY(statement.step())) {
        auto name = TRY(statement.text(0));
        auto text = TRY(statement.text(1));
        auto server = from_row(name, text, sealer);
        if (!server) {
            return fail(fmt::format("invalid MCP server `{}`: {}", name, server.error().text()));
        }
        servers.push_back(std::move(*server));
    }
    return servers;
}

// Encoding comes first, so a server that cannot be encoded touches no row. If the name is taken,
// the insert changes 0 rows and the result is false, with the old row intact.
Result<bool> create(sqlite::Connection& db, const McpServer& server, const seal::Sealer& sealer) {
    auto text = TRY(encode(server, sealer));
    auto changed = TRY(db.run(
        "INSERT INTO mcp_servers (name, server) VALUES (?1, ?2) ON CONFLICT (name) DO NOTHING",
        {server.name, std::move(text)}));
    return changed > 0;
}

Result<bool> update(sqlite::Connection& db, const std::string& name, const McpServer& server,
                    const seal::Sealer& sealer) {
    // A row that does not read keeps its text: it is not replaced by what was made without it.
    auto existing = db.read_text("SELECT server FROM mcp_servers WHERE name = ?1", {name});
    // A missing row is not an error here: the update below then changes 0 rows and gives false.
    if (!existing && !existing.error().no_rows()) return std::unexpected(existing.error());
    if (existing) {
        if (auto read = from_row(name, *existing, sealer); !read) {
            return fail(fmt::format("invalid MCP server `{}`: {}", name, read.error().text()));
        }
    }
    auto text = TRY(encode(server, sealer));
    auto changed = db.run("UPDATE mcp_servers SET name = ?2, server = ?3 WHERE name = ?1",
                          {name, server.name, std::move(text)});
    if (!changed) {
        // Renaming `a` to `b` while a row `b` exists breaks the uniqueness of the name and ends
        // here, with both rows unchanged.
        if (changed.error().primary() == sqlite::constraint) {
            return fail(fmt::format("an MCP server named `{}` exists", server.name));
        }
        return std::unexpected(std::move(changed).error());
    }
    return *changed > 0;
}

// False means that no row had this name.
Result<bool> remove(sqlite::Connection& db, const std::string& name) {
    auto changed = TRY(db.run("DELETE FROM mcp_servers WHERE name = ?1", {name}));
    return changed > 0;
}

}  // namespace local::mcp
