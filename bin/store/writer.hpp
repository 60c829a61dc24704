#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "core/session.hpp"

// One writer per session across processes. A process claims a session before it changes it
// (adds turns, renames, deletes); while its claim lives, every other process is refused. The
// claim is a lock on one byte of the database, held through an open of it, so it ends with its
// process, however that ends, and no file can be removed to get around it. Each session also
// has a lock file beside the database, locked as well, which tells the refused processes the
// holder's pid; the claim's end removes it. Reading a session takes no claim.
namespace korvel::store::writer {

struct Held;
// Claims of one process on one session share the lock; it is let go with the last of them.
using Claim = std::shared_ptr<const Held>;

// Claims the session for this process: a lock on a byte of `database` (made empty when missing)
// and on its lock file in the folder `sessions` beside it. Fails at once when another process holds
// it: "session `{id}` is being written by another korvel process (pid {pid}); wait until it ends or
// start a new session" (the pid when that process recorded it).
std::expected<Claim, std::string> claim_in(const std::filesystem::path& database,
                                           std::string_view session);
// `claim_in` the store's database.
std::expected<Claim, std::string> claim(std::string_view session);
// Claims a session this process has just saved, so that a process continuing the newest session
// cannot join it. Without a claim the session goes on unsaved (its identifier is cleared), and
// the failure reads "The session is not saved: {}". A draft needs none: an empty claim.
std::expected<Claim, std::string> claim_new(core::session::Session& session);

// The claim of a rename or a delete: as `claim`, but a session whose identifier names no lock
// file (one of a damaged store) needs none, since no process can claim it to write it.
std::expected<Claim, std::string> claim_to_change(std::string_view session);

}  // namespace korvel::store::writer
