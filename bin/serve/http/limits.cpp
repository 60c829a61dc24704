#include "bin/serve/http/limits.hpp"

#include <algorithm>

namespace korvel::serve::http {

Limits within(Limits limits, std::optional<std::size_t> descriptors) {
    if (!descriptors) return limits;
    std::size_t room = std::max<std::size_t>(64, *descriptors / 4);
    std::size_t most = *descriptors > room + 16 ? *descriptors - room : 16;
    limits.connections = std::min(limits.connections, most);
    // As many fewer streams as the defaults keep, so that other requests still get through.
    limits.streams = std::min(limits.streams, limits.connections - limits.connections / 16);
    return limits;
}

}  // namespace korvel::serve::http
