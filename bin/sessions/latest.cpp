#include "bin/sessions/latest.hpp"

#include "bin/agent/workspace.hpp"
#include "bin/sessions/resolve.hpp"
#include "bin/store/shared.hpp"

namespace korvel::sessions {

core::Result<core::session::Session> latest() {
    auto store = korvel::store::shared();
    if (!store) return core::fail(std::move(store).error());
    auto workspace = TRY(agent::workspace::here());
    return resolve::latest(**store, workspace.directory);
}

}  // namespace korvel::sessions
