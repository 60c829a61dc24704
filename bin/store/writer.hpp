#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "core/session.hpp"

// One writer per session across processes. A process claims a session before it adds turns to
// it; while its claim lives, every other process is refused. The claim is a lock on a file of
// the data folder held through an open file, so it ends with its process, however that ends.
// Reading a session takes no claim.
namespace korvel::store::writer {

struct Held;
// Claims of one process on one session share the lock; it is let go with the last of them.
using Claim = std::shared_ptr<const Held>;

// Claims the session for this process, with its lock file in `folder`. Fails at once when
// another process holds it: "session `{id}` is being written by another korvel process (pid
// {pid}); wait until it ends or start a new session" (the pid when that process recorded it).
std::expected<Claim, std::string> claim_in(const std::filesystem::path& folder,
                                           std::string_view session);
// `claim_in` the folder `korvel/sessions` of the data folder.
std::expected<Claim, std::string> claim(std::string_view session);
// Claims a session this process has just saved, so that a process continuing the newest session
// cannot join it. Without a claim the session goes on unsaved (its identifier is cleared), and
// the failure reads "The session is not saved: {}". A draft needs none: an empty claim.
std::expected<Claim, std::string> claim_new(core::session::Session& session);

}  // namespace korvel::store::writer
