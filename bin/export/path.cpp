/*
 * Chooses the file that an export writes: a given path is resolved against the workspace or the
 * home directory, otherwise a name is made from the session.
 */
#include "bin/export/path.hpp"

#include <fmt/format.h>

#include "bin/export/json.hpp"

namespace korvel::export_ {

namespace {

std::string name_part(const core::session::Session& session) {
    const auto& id = session.id;
    // Without an id, the creation time in milliseconds tells the files apart.
    if (id.empty()) return std::to_string(json::milliseconds(session.created));
    // Cut only where a character starts.
    if (id.size() > 8 && (static_cast<unsigned char>(id[8]) & 0xC0) != 0x80) return id.substr(0, 8);
    return id;
}

}  // namespace

std::filesystem::path path(const core::session::Session& session, const Target& target,
                           const core::session::Workspace& workspace) {
    if (!target.path)
        return workspace.directory / fmt::format("session-{}.{}", name_part(session),
                                                 target.format == Format::Json ? "json" : "md");
    std::filesystem::path relative(*target.path);
    auto component = relative.begin();
    // The tilde counts just as a whole first component: `~/a.md` goes to the home directory,
    // `~x/a.md` stays under the workspace.
    if (component != relative.end() && *component == "~" && workspace.home &&
        !workspace.home->empty()) {
        std::filesystem::path rest;
        for (++component; component != relative.end(); ++component)
            rest /= *component;
        return *workspace.home / rest;
    }
    // An absolute path replaces the directory, as operator/ does.
    return workspace.directory / relative;
}

}  // namespace korvel::export_
