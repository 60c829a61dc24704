#pragma once

#include <string>

#include "core/result.hpp"

namespace korvel::mcp::auth {

// `korvel mcp auth`: a bearer token read from the console (with `token`, kept only when a test
// connection accepts it) or OAuth tokens through a browser login, saved with the server.
core::Result<void> login(const std::string& name, bool token);

}  // namespace korvel::mcp::auth
