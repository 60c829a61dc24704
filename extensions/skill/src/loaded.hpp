#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/session.hpp"

// Which skills a conversation has loaded, derived from its events: a `skill` call whose outcome
// was an output loads the skill it named, and a rollback past its result undoes that.
namespace skill::loaded {

class Loaded {
  public:
    struct Entry {
        std::size_t index;  // of the tool result that completed the load
        std::string name;
    };

    // The state after every event of the conversation, in order.
    static Loaded of(const std::vector<std::pair<core::Time, core::session::Event>>& events);

    // Applies the event at `index` of the conversation; whether the loaded names changed.
    bool feed(std::size_t index, const core::session::Event& event);

    bool contains(std::string_view name) const;
    // In load order, each name once.
    const std::vector<Entry>& entries() const { return loaded_; }

  private:
    struct Pending {
        std::size_t index;  // of the tool call
        std::string arguments;
    };

    bool result(std::size_t index, const core::session::Event::ToolResult& result);

    std::vector<Entry> loaded_;
    std::map<std::string, Pending> pending_;  // by call id
};

}  // namespace skill::loaded
