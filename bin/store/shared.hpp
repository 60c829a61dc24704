#pragma once

#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/store.hpp"

// The one store that every part of the process shares, opened on first use.
namespace korvel::store {

// A set-once slot for a store: the first store put there is kept, and a failed opening leaves
// it empty so that the next call tries again.
class Shared {
  public:
    // The store of the slot, opening the database (and taking the configuration folder) when
    // the slot is empty.
    std::expected<std::shared_ptr<core::store::Store>, std::string> get();
    // Lets go of the slot's store for good: the database closes once no one else holds it, and
    // the slot opens no other, so that a late thread cannot reopen it while the process ends.
    void release();

  private:
    std::mutex mutex_;
    std::shared_ptr<core::store::Store> store_;
    bool released_ = false;
};

// The process-wide slot's store; the slot is never destroyed.
std::expected<std::shared_ptr<core::store::Store>, std::string> shared();
// Empties the process-wide slot at the end of the program, so that the database is closed
// properly: its write-ahead log is then folded into it and need not be read by the next start.
void release_shared();

// The saved credentials of the shared store that read.
std::expected<std::vector<core::store::SavedCredential>, std::string> credentials();
// Those that do not.
std::expected<std::vector<core::store::UnreadableCredential>, std::string> unreadable_credentials();

// The identifiers of every saved session that begins with the prefix, oldest first.
std::expected<std::vector<std::string>, std::string> matching_sessions(core::store::Store& store,
                                                                       std::string_view prefix);

}  // namespace korvel::store
