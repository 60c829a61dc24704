#include "extensions/mcp/transport/transport.hpp"

namespace mcp::transport {

error::Error Call::timeout_error() const {
    return error::Error::Timeout{method, timeout};
}

}  // namespace mcp::transport
