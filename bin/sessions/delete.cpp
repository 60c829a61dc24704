/*
 * Resolves the text to one id, claims that session, removes it and confirms; a step that fails
 * ends the command. The claim is held until the confirmation is written.
 */
#include "bin/sessions/delete.hpp"

#include <fmt/format.h>

#include "bin/sessions/resolve.hpp"
#include "bin/sessions/text.hpp"
#include "bin/store/writer.hpp"

namespace korvel::sessions::delete_ {

core::Result<void> delete_(const Output& out, core::store::Store& store, std::string_view text) {
    auto id = TRY(resolve::named(store, text));
    // Deleting a session another process writes would lose the rest of its turn.
    auto claim = korvel::store::writer::claim_to_change(id);
    if (!claim) return core::fail(std::move(claim).error());
    auto removed = store.remove_session(id);
    if (!removed) return core::fail(std::move(removed).error().message);
    // Another process may delete the session between the lookup and the claim; the removal then
    // succeeds but finds nothing.
    if (!*removed)
        return core::fail(fmt::format("session `{}` no longer exists (see `korvel session`)", id));
    return out(fmt::format("Deleted session `{}`\n", sessions::text::plain(id)));
}

}  // namespace korvel::sessions::delete_
