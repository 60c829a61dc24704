/*
 * Builds the errors for a call that timed out or was interrupted, naming its method.
 */
#include "extensions/mcp/transport/transport.hpp"

namespace mcp::transport {

error::Error Call::timeout_error() const {
    return error::Error::Timeout{method, timeout};
}

error::Error Call::interrupted_error() const {
    return error::Error::Interrupted{method};
}

}  // namespace mcp::transport
