/*
 * Matches toggles against tools and sorts tools by where they come from. A tool's server is not
 * stored with it but recovered from its name: `server` compares the name with each configured
 * server's `exposed` form, and `group` builds its label on that result. `split` and `merge` are
 * inverse steps that take tools out of a list and put them back by recorded position.
 */
#include "bin/tools/toggles.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace korvel::tools::toggles {

namespace {

bool is_exposed_as_is(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

// Skips the continuation bytes of a UTF-8 sequence, so that one character becomes one `_`.
bool is_continuation(char c) {
    // Continuation bytes have the top bits 10. For `é`, the bytes C3 A9, C3 yields `_` and A9 is
    // dropped.
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

}  // namespace

Target Target::parse(std::string_view text) {
    constexpr std::string_view extension = "extension:";
    constexpr std::string_view mcp = "mcp:";
    if (text.starts_with(extension)) return Extension{std::string(text.substr(extension.size()))};
    if (text.starts_with(mcp)) return Server{std::string(text.substr(mcp.size()))};
    return Tool{std::string(text)};
}

// A null `origin` means the source is unknown; then only a target that names the tool itself can
// cover it.
bool Target::covers(std::string_view tool, const Origin* origin) const {
    if (auto* named = std::get_if<Tool>(&kind)) return named->name == tool;
    if (auto* extension = std::get_if<Extension>(&kind))
        return origin && origin->extension == extension->name;
    const auto& server = std::get<Server>(kind);
    return origin && origin->server && *origin->server == server.name;
}

std::string exposed(std::string_view server) {
    std::string out;
    out.reserve(server.size());
    for (char c : server) {
        if (is_exposed_as_is(c))
            out.push_back(c);
        else if (!is_continuation(c))
            out.push_back('_');
    }
    return out;
}

const std::string* server(std::string_view extension, std::string_view tool,
                          const std::vector<std::string>& servers) {
    if (extension != "mcp") return nullptr;
    const std::string* found = nullptr;
    for (const auto& name : servers) {
        // A server `my.db` has the prefix `my_db`, so `my_db_query` matches. A tool named just
        // `my_db` does not: the size test rejects it first, which also keeps the index in range.
        std::string prefix = exposed(name);
        bool matches =
            tool.size() > prefix.size() && tool.starts_with(prefix) && tool[prefix.size()] == '_';
        // With servers `a` and `a_b`, the tool `a_b_c` matches both and goes to `a_b`.
        if (matches && (!found || name.size() >= found->size())) found = &name;
    }
    return found;
}

std::string group(std::string_view extension, std::string_view tool,
                  const std::vector<std::string>& servers) {
    if (const auto* name = server(extension, tool, servers))
        return fmt::format("{} \u00b7 {}", "mcp", *name);
    return std::string(extension);
}

std::vector<Target> groups(const std::vector<std::string>& names,
                           const std::map<std::string, Origin>& origins) {
    std::vector<Target> extensions;
    std::vector<Target> servers;
    auto add = [](std::vector<Target>& list, Target target) {
        // The linear search keeps the targets in the order in which the names first led to them.
        if (std::find(list.begin(), list.end(), target) == list.end())
            list.push_back(std::move(target));
    };
    for (const auto& name : names) {
        auto origin = origins.find(name);
        if (origin == origins.end()) continue;
        add(extensions, Target::Extension{origin->second.extension});
        if (origin->second.server) add(servers, Target::Server{*origin->second.server});
    }
    extensions.insert(extensions.end(), servers.begin(), servers.end());
    return extensions;
}

Split split(agent::Tools tools, const std::set<std::string>& unavailable) {
    Split split;
    for (std::size_t position = 0; position < tools.size(); ++position) {
        // The name is looked up before the next line moves the tool away.
        bool held = unavailable.contains(tools[position]->info().name);
        (held ? split.held : split.enabled).push_back(std::move(tools[position]));
        (held ? split.held_at : split.enabled_at).push_back(position);
    }
    return split;
}

agent::Tools merge(Split split) {
    // The recorded positions cover each slot once. If B of A, B, C is held, `enabled_at` is 0, 2
    // and `held_at` is 1, which restores A, B, C.
    agent::Tools tools(split.enabled.size() + split.held.size());
    for (std::size_t i = 0; i < split.enabled.size(); ++i)
        tools[split.enabled_at[i]] = std::move(split.enabled[i]);
    for (std::size_t i = 0; i < split.held.size(); ++i)
        tools[split.held_at[i]] = std::move(split.held[i]);
    return tools;
}

}  // namespace korvel::tools::toggles
