#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "bin/store/writer.hpp"
#include "core/result.hpp"
#include "core/session.hpp"
#include "core/store.hpp"

// Finding saved sessions by an identifier or its prefix, and the newest one of a directory.
namespace korvel::sessions::resolve {

// The identifier among `ids` (oldest first) that equals `text` or, failing that, the only one
// that begins with it.
core::Result<std::string> id(const std::vector<std::string>& ids, std::string_view text);

// The warning's text naming an event of session `id` that is left out because it cannot be read.
std::string unreadable(std::string_view id, const core::session::Unreadable& damaged);

// The warnings' texts for what loading the session could not read: its creation time, and each
// event left out.
std::vector<std::string> unreadable(const core::session::Session& session);

// A warning on standard error for each of those.
void warn_unreadable(const core::session::Session& session);

// The session that the text names; each event that cannot be read is left out and named in its
// `unreadable`.
core::Result<core::session::Session> load(core::store::Store& store, std::string_view text);

// A saved session and this process's claim on writing it.
struct Claimed {
    korvel::store::writer::Claim claim;
    core::session::Session session;
};

// The saved session that the text names, claimed for writing before it is loaded, so that it
// holds whatever a writer that came before added. Fails when another process writes it.
core::Result<Claimed> claimed(core::store::Store& store, std::string_view text);

// A newer session that `latest` passed over, and why.
struct Skipped {
    std::string id;
    std::string reason;
};

// The newest session of the directory that loads; those newer that do not are added to
// `skipped` when given.
core::Result<core::session::Session> latest(core::store::Store& store,
                                            const std::filesystem::path& directory,
                                            std::vector<Skipped>* skipped = nullptr);

// The identifier of the saved session that the text names, without loading it.
core::Result<std::string> named(core::store::Store& store, std::string_view text);

// The text in double quotes, with quotes, backslashes and control characters escaped.
std::string quoted(std::string_view text);

}  // namespace korvel::sessions::resolve
