/*
 * Keeps one process-wide pair of functions, one that opens the store and one that finds the
 * database file, and lets a caller swap the pair. Readers copy the function they need under the
 * lock and call it after letting go, so a slow open does not hold up others.
 */
#include "bin/provider/backing.hpp"

#include <mutex>
#include <utility>

#include "bin/store/folders.hpp"
#include "bin/store/shared.hpp"

namespace korvel::provider {

namespace {

// Guards what `current()` refers to, so it has to be held for each use of that reference.
std::mutex backing_lock;

Backing& current() {
    // Never destroyed: threads may outlive main.
    static auto* backing = new Backing{[]() -> core::Result<std::shared_ptr<core::store::Store>> {
                                           // Runs when a caller asks, so setting up the default
                                           // pair opens nothing.
                                           auto store = korvel::store::shared();
                                           if (!store) return core::fail(std::move(store).error());
                                           return std::move(*store);
                                       },
                                       []() -> core::Result<std::filesystem::path> {
                                           auto database = korvel::store::location();
                                           if (!database)
                                               return core::fail(std::move(database).error());
                                           return std::move(database->path);
                                       }};
    return *backing;
}

}  // namespace

Backing use_backing(Backing backing) {
    std::lock_guard lock(backing_lock);
    // Handing back the old pair lets the caller restore it with a second call.
    return std::exchange(current(), std::move(backing));
}

core::Result<std::shared_ptr<core::store::Store>> shared_store() {
    // The copy stays valid even if `use_backing` replaces the pair before the call below.
    decltype(Backing::store) open;
    {
        std::lock_guard lock(backing_lock);
        open = current().store;
    }
    // Calling an empty `std::function` throws; this turns it into an ordinary error.
    if (!open) return core::fail("no store is set up");
    return open();
}

core::Result<std::filesystem::path> database_location() {
    decltype(Backing::database) locate;
    {
        std::lock_guard lock(backing_lock);
        locate = current().database;
    }
    if (!locate) return core::fail("no store is set up");
    return locate();
}

}  // namespace korvel::provider
