/*
 * Checks scope strings and picks the scope that a login asks for. The candidates come from one
 * source, the first present of challenge, resource and server. Each is then held against the
 * metadata lists, duplicates are dropped, and the rest are joined in their first order. The first
 * bad candidate ends the choice with an error, so no partial scope is returned.
 */
#include "bin/mcp/auth/oauth/scope.hpp"

#include <algorithm>

namespace korvel::mcp::auth::oauth::discovery {

namespace {

bool scope_char(char c) {
    auto byte = static_cast<unsigned char>(c);
    return byte == 0x21 || (byte >= 0x23 && byte <= 0x5B) || (byte >= 0x5D && byte <= 0x7E);
}

// Keeps empty pieces: "a  b" gives "a", "" and "b", and an empty text gives one empty piece.
// validate_scope relies on this to refuse leading, trailing and doubled spaces.
std::vector<std::string> split_at_spaces(std::string_view text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (;;) {
        auto space = text.find(' ', start);
        out.emplace_back(text.substr(start, space - start));
        if (space == std::string_view::npos) return out;
        start = space + 1;
    }
}

bool listed(const std::vector<std::string>& list, const std::string& name) {
    return std::find(list.begin(), list.end(), name) != list.end();
}

}  // namespace

core::Result<void> validate_scope(std::string_view scope) {
    if (scope.empty()) return core::fail("invalid OAuth scope");
    for (const auto& name : split_at_spaces(scope))
        if (name.empty() || !std::all_of(name.begin(), name.end(), scope_char))
            return core::fail("invalid OAuth scope");
    return {};
}

core::Result<std::optional<std::string>> select_scope(
    const std::optional<std::string>& challenge,
    const std::optional<std::vector<std::string>>& resource_scopes,
    const std::optional<std::vector<std::string>>& server_scopes) {
    std::vector<std::string> candidates;
    if (challenge) {
        // Checked whole, before the split, so that an empty challenge fails instead of counting as
        // no scope.
        TRY_VOID(validate_scope(*challenge));
        candidates = split_at_spaces(*challenge);
    } else if (resource_scopes) {
        // A list that is present but empty ends in no scope; the server's list is not tried.
        candidates = *resource_scopes;
    } else if (server_scopes) {
        for (const char* name : {"openid", "offline_access"})
            if (listed(*server_scopes, name)) candidates.emplace_back(name);
    }
    std::vector<std::string> chosen;
    for (const auto& candidate : candidates) {
        // This accepts "a b" as two names, so a metadata entry needs the separate test for a
        // space.
        TRY_VOID(validate_scope(candidate));
        if (candidate.find(' ') != std::string::npos)
            return core::fail("invalid OAuth scope metadata");
        // A missing server list allows every name, an empty one allows none.
        bool supported = !server_scopes || listed(*server_scopes, candidate);
        if (challenge && resource_scopes)
            supported = supported && listed(*resource_scopes, candidate);
        if (!supported)
            return core::fail(
                "OAuth requested scopes are not supported by the discovered metadata");
        if (!listed(chosen, candidate)) chosen.push_back(candidate);
    }
    if (chosen.empty()) return std::optional<std::string>();
    std::string scope = chosen.front();
    for (std::size_t i = 1; i < chosen.size(); ++i)
        scope += " " + chosen[i];
    return std::optional<std::string>(std::move(scope));
}

}  // namespace korvel::mcp::auth::oauth::discovery
