/*
 * Gives the whole process one store, opened on first use and closed to new callers once released.
 * The free functions go through a single `Shared` object and turn store errors into plain
 * messages; `matching_sessions` works on whichever store it is given.
 */
#include "bin/store/shared.hpp"

#include <algorithm>

#include "bin/store/data_folder.hpp"
#include "bin/store/folders.hpp"
#include "core/result.hpp"
#include "stores/local/local.hpp"

namespace korvel::store {

std::expected<std::shared_ptr<core::store::Store>, std::string> Shared::get() {
    {
        // The lock ends with this block, so a slow open does not hold up `release` or other
        // callers. The state therefore has to be checked again afterwards.
        std::lock_guard lock(mutex_);
        if (store_) return store_;
        if (released_) return std::unexpected(std::string("the store is closed"));
    }
    auto data = TRY(data_folder());
    auto opened = local::Local::open_in(std::move(data), TRY(location()).path.filename());
    if (!opened) return std::unexpected(std::move(opened).error().message);
    // Without a configuration folder the configuration fails with the reason rather than
    // living in memory and being lost.
    auto folder = config_directory();
    auto store = folder ? local::Local::with_config(std::move(*opened), std::move(folder->path))
                        : local::Local::without_config(std::move(*opened), folder.error());
    std::lock_guard lock(mutex_);
    // `release` may have run during the open; storing the new store now would bring it back after
    // the release.
    if (released_) return std::unexpected(std::string("the store is closed"));
    // Two threads may both have opened a store. The first to get here sets `store_`, and the other
    // drops its own and returns that one.
    if (!store_) store_ = std::make_shared<local::Local>(std::move(store));
    return store_;
}

void Shared::release() {
    // Declared before the lock, so it is destroyed after the unlock: if this was the last
    // reference, the store closes without the mutex held. Callers that still have a pointer keep
    // the store alive.
    std::shared_ptr<core::store::Store> released;
    std::lock_guard lock(mutex_);
    released_ = true;
    released.swap(store_);
}

namespace {

// Allocated and never deleted, so it stays usable while other static objects are destroyed at
// exit.
Shared& slot() {
    static auto* slot = new Shared;
    return *slot;
}

}  // namespace

std::expected<std::shared_ptr<core::store::Store>, std::string> shared() {
    return slot().get();
}

void release_shared() {
    slot().release();
}

std::expected<std::vector<core::store::SavedCredential>, std::string> credentials() {
    auto store = TRY(shared());
    auto saved = store->credentials();
    if (!saved) return std::unexpected(std::move(saved).error().message);
    return std::move(*saved);
}

std::expected<std::vector<core::store::UnreadableCredential>, std::string>
unreadable_credentials() {
    auto store = TRY(shared());
    auto unreadable = store->unreadable_credentials();
    if (!unreadable) return std::unexpected(std::move(unreadable).error().message);
    return std::move(*unreadable);
}

std::expected<std::vector<std::string>, std::string> matching_sessions(core::store::Store& store,
                                                                       std::string_view prefix) {
    // The limit is per page, not for the result: 250 matches come in three rounds, oldest first.
    core::store::SessionQuery query{
        .id_prefix = std::string(prefix), .limit = 100, .order = core::store::Order::OldestFirst};
    std::vector<std::string> ids;
    while (true) {
        auto page = store.sessions(query);
        if (!page) return std::unexpected(std::move(page).error().message);
        for (auto& info : page->items)
            ids.push_back(std::move(info.id));
        // A row that cannot be listed can still be named, so that opening it says why it fails.
        for (auto& row : page->unreadable)
            if (row.id && std::ranges::find(ids, *row.id) == ids.end()) ids.push_back(*row.id);
        // The last page carries no `next`. An error on a later page discards the identifiers
        // collected so far, so a caller never gets a partial list.
        if (!page->next) return ids;
        query.page = std::move(page->next);
    }
}

}  // namespace korvel::store
