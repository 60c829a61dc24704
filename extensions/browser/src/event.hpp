#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace browser::protocol {

// One DevTools event as the connection reads it.
struct Event {
    std::string method;
    std::optional<std::string> session;  // the `sessionId` of a page's event; none at browser level
    nlohmann::json params;               // null when absent
};

}  // namespace browser::protocol
