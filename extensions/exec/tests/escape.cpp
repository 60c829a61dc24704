// A stand-in for the sandbox's child that, confined as the child is, tries what its request's
// code names instead of evaluating it: "open" a file, make a "socket", "fork" a process, or
// "nothing". It answers with a finished evaluation when the attempt was not stopped.

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "extensions/exec/protocol.hpp"
#include "extensions/exec/sandbox.hpp"
#include "platform/process.hpp"
#include "platform/tcp.hpp"

namespace {

using namespace exec::sandbox;

// What the attempt came to, when the process is still there to tell.
std::string attempt(const std::string& what) {
    if (what == "open") {
        std::ifstream file("/etc/hostname");
        return file ? "opened" : "open failed";
    }
    if (what == "socket") {
        auto connection = platform::tcp::Connection::connect_loopback(9);
        return connection || connection.error() == std::errc::connection_refused
                   ? "made a socket"
                   : "socket failed: " + connection.error().message();
    }
    if (what == "fork") {
        auto child = platform::process::Child::spawn({.program = "/bin/true"});
        return child ? "started a process" : "fork failed: " + child.error().message();
    }
    return "nothing tried";
}

}  // namespace

int main() {
    if (auto confined = confine_child(); !confined) return 3;
    std::string text;
    char buffer[1 << 12];
    while (std::size_t got = std::fread(buffer, 1, sizeof buffer, stdin))
        text.append(buffer, got);
    auto request = protocol::read_request(text);
    if (!request) return 4;
    auto outcome = attempt(request->code);
    auto line = protocol::line(protocol::Finished{outcome, std::nullopt, false, false});
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
    std::_Exit(0);
}
