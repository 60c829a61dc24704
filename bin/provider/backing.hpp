#pragma once

#include <filesystem>
#include <functional>
#include <memory>

#include "core/result.hpp"
#include "core/store.hpp"

namespace korvel::provider {

// Where accounts and the remembered model reach the process's shared store and find the
// database file, next to which the account folders live. By default the program's one shared
// store and its database location.
struct Backing {
    std::function<core::Result<std::shared_ptr<core::store::Store>>()> store;
    std::function<core::Result<std::filesystem::path>()> database;
};

// Replaces the backing and returns the one it replaces; tests use it to work on a store and
// folders of their own.
Backing use_backing(Backing backing);

core::Result<std::shared_ptr<core::store::Store>> shared_store();
core::Result<std::filesystem::path> database_location();

}  // namespace korvel::provider
