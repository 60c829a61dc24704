#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "extensions/fs/src/walk_listing.hpp"

// A few threads that read the listings of directories a walk has found but not reached yet, the
// nearest in walk order first, so that the walk finds them read when it gets there.
namespace fs::walk {

class Ahead {
  public:
    // A directory's place in the walk: the indices of the entries that lead to it from the root.
    // Walk order is the lexicographic order of places.
    using Place = std::vector<std::uint32_t>;

    // At most `window` listings are read or being read ahead of the walk. Throws
    // `std::system_error`, as `std::thread` does, when a reader cannot start.
    Ahead(Reading reading, std::size_t threads, std::size_t window);
    Ahead(const Ahead&) = delete;
    Ahead& operator=(const Ahead&) = delete;
    // Stops the readers; each ends after the listing it is reading.
    ~Ahead();

    // Makes the directories that `listing` (of `directory`, at `place`) opens known to readers.
    void found(const Place& place, const std::string& directory, std::size_t depth,
               const Listing& listing);

    // The listing of directory `name` at `place`, entered from a directory with scope `parent`:
    // as a reader read it, or read here when none has. The walk takes places in walk order;
    // what lies before `place` and was not taken is dropped.
    Listing take(const Place& place, const std::string& directory, std::size_t depth,
                 const std::string& name, const std::shared_ptr<const Scope>& parent);

  private:
    void stop();

    struct Shared;
    std::shared_ptr<Shared> shared_;
    std::vector<std::jthread> threads_;
};

}  // namespace fs::walk
