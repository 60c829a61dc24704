#include "stores/local/legacy.hpp"

#include <fmt/core.h>

#include <filesystem>
#include <utility>

#include "core/text.hpp"
#include "stores/local/schema.hpp"
#include "stores/local/settings.hpp"

namespace local::schema::legacy {

namespace {

template <class T>
json::Read<T> read_whole(const json::Node& node, const json::Reader& reader, const auto& record,
                         std::string_view length_text) {
    if (node.kind == json::Node::Kind::Array && node.complete && node.items.size() < record.count) {
        return std::unexpected(reader.invalid_length(node.items.size(), length_text, node));
    }
    return record.read(node, reader);
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// A command text that names an existing file as a whole: an absolute path, or one relative to
// the server's own working directory (never to this process's).
bool names_file(const std::string& command, const std::optional<std::string>& cwd) {
    std::filesystem::path path(command);
    std::error_code ec;
    if (path.is_absolute()) return std::filesystem::is_regular_file(path, ec);
    if (!cwd) return false;
    return std::filesystem::is_regular_file(std::filesystem::path(*cwd) / path, ec);
}

std::optional<mcp::StoredStdio> stdio(Legacy& old) {
    std::vector<std::string> args;
    std::string command;
    if (names_file(*old.command, old.cwd)) {
        command = *old.command;
    } else {
        auto words = split_command(*old.command);
        if (words.empty() || core::text::trim(words.front()).empty()) return std::nullopt;
        command = std::move(words.front());
        args.assign(std::make_move_iterator(words.begin() + 1),
                    std::make_move_iterator(words.end()));
    }
    args.insert(args.end(), std::make_move_iterator(old.args.begin()),
                std::make_move_iterator(old.args.end()));
    return mcp::StoredStdio{std::move(command), std::move(args), std::move(old.env),
                            std::move(old.cwd)};
}

// A bearer token given as the first "authorization" header, which then leaves the headers.
std::optional<mcp::StoredCredential> bearer(std::map<std::string, std::string>& headers,
                                            const std::string& resource) {
    for (auto it = headers.begin(); it != headers.end(); ++it) {
        if (!equals_ignoring_case(it->first, "authorization")) continue;
        auto value = core::text::trim(it->second);
        auto blank = value.find(' ');
        if (blank == std::string_view::npos) return std::nullopt;
        auto token = core::text::trim(value.substr(blank + 1));
        if (!equals_ignoring_case(value.substr(0, blank), "bearer") || token.empty()) {
            return std::nullopt;
        }
        mcp::StoredBearer credential{resource, std::string(token)};
        headers.erase(it);
        return credential;
    }
    return std::nullopt;
}

mcp::StoredHttp http(Legacy& old, std::optional<mcp::CredentialMember>& credential) {
    if (old.oauth) {
        auto& o = *old.oauth;
        credential = mcp::StoredCredential(mcp::StoredOAuth{
            std::move(o.resource), std::move(o.access_token), std::move(o.refresh_token),
            o.expires_at, std::move(o.client_id), std::move(o.client_secret), std::move(o.issuer),
            std::move(o.token_endpoint), std::move(o.scope),
            std::move(o.token_endpoint_auth_method)});
    } else if (old.tokenResource) {
        if (auto found = bearer(old.headers, *old.tokenResource)) credential = std::move(*found);
    }
    return mcp::StoredHttp{std::move(*old.url), std::move(old.headers)};
}

}  // namespace

json::Read<LegacyOAuth> read_oauth(const json::Node& node, const json::Reader& reader) {
    return read_whole<LegacyOAuth>(node, reader, oauth_record,
                                   "struct LegacyOAuth with 10 elements");
}

json::Read<Legacy> read_legacy(const json::Node& node, const json::Reader& reader) {
    return read_whole<Legacy>(node, reader, legacy_record, "struct Legacy with 11 elements");
}

std::vector<std::string> split_command(std::string_view text) {
    std::vector<std::string> words;
    std::string word;
    bool started = false;
    bool quoted = false;
    std::size_t i = 0;
    while (i < text.size()) {
        char c = text[i];
        if ((c == ' ' || c == '\t') && !quoted) {
            if (started) words.push_back(std::exchange(word, {}));
            started = false;
            ++i;
        } else if (c == '\\') {
            std::size_t run = text.find_first_not_of('\\', i);
            if (run == std::string_view::npos) run = text.size();
            std::size_t count = run - i;
            started = true;
            if (run < text.size() && text[run] == '"') {
                word.append(count / 2, '\\');
                if (count % 2 == 0) {
                    quoted = !quoted;
                } else {
                    word += '"';
                }
                i = run + 1;
            } else {
                word.append(count, '\\');
                i = run;
            }
        } else if (c == '"') {
            quoted = !quoted;
            started = true;
            ++i;
        } else {
            word += c;
            started = true;
            ++i;
        }
    }
    if (started) words.push_back(std::move(word));
    return words;
}

std::optional<mcp::Stored> convert(std::string_view config) {
    auto read = json::read_text(legacy_form, config);
    if (!read) return std::nullopt;
    Legacy& old = *read;
    bool is_stdio;
    if (!old.type) {
        if (old.command) {
            is_stdio = true;
        } else if (old.url) {
            is_stdio = false;
        } else {
            return std::nullopt;
        }
    } else if (*old.type == "stdio") {
        is_stdio = true;
    } else if (*old.type == "http" || *old.type == "streamable-http" ||
               *old.type == "streamableHttp") {
        is_stdio = false;
    } else {
        return std::nullopt;
    }
    if (is_stdio ? (!old.command || old.url) : (old.command || !old.url)) return std::nullopt;

    mcp::Stored stored;
    if (!old.protocolEra || *old.protocolEra == "auto") {
        stored.protocol_era = mcp::StoredProtocolEra::Auto;
    } else if (*old.protocolEra == "legacy") {
        stored.protocol_era = mcp::StoredProtocolEra::Legacy;
    } else if (*old.protocolEra == "modern") {
        stored.protocol_era = mcp::StoredProtocolEra::Modern;
    } else {
        return std::nullopt;
    }
    if (old.timeout == 0u) return std::nullopt;
    stored.timeout_ms = old.timeout.value_or(60000);

    if (is_stdio) {
        auto transport = stdio(old);
        if (!transport) return std::nullopt;
        stored.transport = std::move(*transport);
    } else {
        stored.transport = http(old, stored.credential);
    }
    return stored;
}

Result<void> settings(sqlite::Connection& db) {
    std::optional<local::settings::StoredModel> model;
    if (auto value = db.read_text("SELECT value FROM settings WHERE key = 'model'")) {
        std::string_view text = *value;
        auto slash = text.find('/');
        if (slash != std::string_view::npos) {
            auto provider = text.substr(0, slash);
            auto rest = text.substr(slash + 1);
            auto colon = rest.rfind(':');
            if (colon != std::string_view::npos) {
                auto name = rest.substr(0, colon);
                auto variant = rest.substr(colon + 1);
                if (!provider.empty() && !name.empty() && !variant.empty()) {
                    model = local::settings::StoredModel{std::string(provider), std::nullopt,
                                                         std::string(name), std::string(variant),
                                                         false};
                }
            }
        }
    }
    TRY_VOID(db.execute("DROP TABLE settings; " + definition::settings));
    if (!model) return {};
    auto text = local::settings::encode({std::move(model)});
    if (!text) return fail(text.error().render());
    TRY(db.run("INSERT INTO settings (id, settings) VALUES (1, ?1)", {std::move(*text)}));
    return {};
}

Result<void> mcp_servers(sqlite::Connection& db, const seal::Sealer& sealer) {
    std::vector<std::pair<std::string, std::string>> rows;
    {
        auto statement = TRY(db.prepare("SELECT name, config FROM mcp_servers"));
        while (TRY(statement.step())) {
            auto name = TRY(statement.text(0));
            auto config = TRY(statement.text(1));
            rows.emplace_back(std::move(name), std::move(config));
        }
    }
    TRY_VOID(db.execute("DROP TABLE mcp_servers; " + definition::mcp_servers));
    for (auto& [name, config] : rows) {
        auto stored = convert(config);
        if (!stored) continue;
        auto text = mcp::write(std::move(*stored), sealer);
        if (!text) return fail(text.error().render());
        TRY(db.run("INSERT INTO mcp_servers (name, server) VALUES (?1, ?2)",
                   {std::move(name), std::move(*text)}));
    }
    return {};
}

}  // namespace local::schema::legacy
