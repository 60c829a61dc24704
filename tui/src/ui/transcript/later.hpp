#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tui/src/reply/pool.hpp"

// Rows laid out on another thread, for blocks too long to lay out between two frames: the
// interface goes on serving keys and drawing while they are made.
namespace tui::ui::transcript::later {

// The threads that lay out long blocks: previews of open blocks and the final rows of long ones.
reply::Pool& pool();

class Rows {
  public:
    using Work = std::move_only_function<std::vector<std::string>()>;

    // Lays the rows out on the pool; here, before returning, when no thread can take them.
    static std::shared_ptr<Rows> start(Work work);

    bool ready() const;
    // The rows; waits until they are laid out. Empty when laying them out ran out of memory.
    std::vector<std::string> take();

  private:
    void store(std::vector<std::string> rows);

    mutable std::mutex mutex_;
    std::condition_variable done_;
    std::optional<std::vector<std::string>> rows_;
};

}  // namespace tui::ui::transcript::later
