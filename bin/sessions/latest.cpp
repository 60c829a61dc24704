#include "bin/sessions/latest.hpp"

#include "bin/agent/workspace.hpp"
#include "bin/sessions/resolve.hpp"
#include "bin/store/shared.hpp"

namespace korvel::sessions {

core::Result<resolve::Claimed> latest() {
    auto store = korvel::store::shared();
    if (!store) return core::fail(std::move(store).error());
    auto workspace = TRY(agent::workspace::here());
    auto found = TRY(resolve::latest(**store, workspace.directory));
    return resolve::claimed(**store, found.id);
}

}  // namespace korvel::sessions
