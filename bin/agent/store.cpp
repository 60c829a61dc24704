/*
 * Hands out the store from a replaceable source, or the shared one when the source is empty.
 */
#include "bin/agent/store.hpp"

#include <mutex>

#include "bin/store/shared.hpp"

namespace korvel::agent {

namespace {

std::mutex source_lock;

StoreSource& source() {
    static StoreSource current;
    return current;
}

}  // namespace

void use_store(StoreSource next) {
    std::lock_guard lock(source_lock);
    source() = std::move(next);
}

core::store::StoreResult<std::shared_ptr<core::store::Store>> shared_store() {
    StoreSource current;
    {
        std::lock_guard lock(source_lock);
        // Copied under the lock but called after its release, so a source that itself calls
        // `use_store` does not deadlock on the mutex.
        current = source();
    }
    if (current) return current();
    auto shared = korvel::store::shared();
    if (!shared) return std::unexpected(core::store::StoreError{std::move(shared).error()});
    return std::move(shared).value();
}

}  // namespace korvel::agent
