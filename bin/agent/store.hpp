#pragma once

#include <functional>
#include <memory>

#include "core/store.hpp"

namespace korvel::agent {

using StoreSource = std::function<core::store::StoreResult<std::shared_ptr<core::store::Store>>()>;

// Where recording finds the store: the process's one shared store, unless a source is put in
// its place (tests do; an empty source restores the shared store).
void use_store(StoreSource source);

core::store::StoreResult<std::shared_ptr<core::store::Store>> shared_store();

}  // namespace korvel::agent
