// The loopback authorization server and protected MCP endpoint of the OAuth tests, as a program
// for tests that run korvel itself: it prints its port on a line of its own and serves until its
// standard input ends.

#include <iostream>
#include <string>

#include "bin/mcp/auth/oauth/tests/fake_authorization_server.hpp"

int main() {
    oauth_fake::AuthorizationServer server;
    std::cout << server.port() << std::endl;
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    return 0;
}
