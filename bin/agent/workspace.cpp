/*
 * Builds a workspace from a directory and the home variables, and records it in a session only
 * when it differs from the current one. `at` and `here` make the value without touching a session;
 * `enter` compares both paths by their components and records the change. `draft_session` goes
 * through `enter` too, starting from a session without events.
 */
#include "bin/agent/workspace.hpp"

#include <chrono>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "bin/agent/recording.hpp"
#include "extensions/common/workspace.hpp"
#include "platform/env.hpp"

namespace korvel::agent {

using core::session::Event;
using core::session::Session;
using core::session::Workspace;

namespace {

// The components that tell paths apart: an inner "." and a trailing separator do not.
std::vector<std::filesystem::path> components(const std::filesystem::path& path) {
    std::vector<std::filesystem::path> out;
    for (const auto& part : path) {
        // "/a/./b/" gives "/", "a", "b". A leading "." is kept, so "." does not turn into an empty
        // list, and ".." stays because links are not looked up here.
        if (part.empty() || (part == "." && !out.empty())) continue;
        out.push_back(part);
    }
    return out;
}

bool same(const std::optional<std::filesystem::path>& a,
          const std::optional<std::filesystem::path>& b) {
    // Two absent paths are the same; an absent and a present one differ.
    if (!a || !b) return !a && !b;
    return components(*a) == components(*b);
}

}  // namespace

namespace workspace {

Workspace at(const std::filesystem::path& directory) {
    std::error_code error;
    // With the error code a directory that cannot be resolved does not throw, and the path as
    // given is returned below.
    auto canonical = std::filesystem::canonical(directory, error);
    auto home = platform::env::get("HOME");
    // Asked only when HOME is not set at all: an empty HOME stops the fallback and gives no home.
    if (!home) home = platform::env::get("USERPROFILE");
    std::optional<std::filesystem::path> home_path;
    if (home && !home->empty()) home_path = *home;
    return {error ? directory : canonical, std::move(home_path)};
}

core::Result<Workspace> here() {
    std::error_code error;
    auto directory = std::filesystem::current_path(error);
    if (error)
        return core::fail(fmt::format("failed to resolve current directory: {}", error.message()));
    return at(directory);
}

std::optional<std::string> enter(Session& session, const Workspace& workspace) {
    const auto* now = extension_common::workspace::current(session);
    // A null `now` means there is no workspace to compare with, so the change is recorded.
    if (now && same(now->directory, workspace.directory) && same(now->home, workspace.home))
        return std::nullopt;
    return record_at(session, std::chrono::system_clock::now(), Event::WorkspaceChanged{workspace});
}

}  // namespace workspace

Session draft_session(const Workspace& workspace) {
    Session session;
    // Taken before entering, so that the session's creation comes before its first event.
    session.created = std::chrono::system_clock::now();
    workspace::enter(session, workspace);
    return session;
}

}  // namespace korvel::agent
