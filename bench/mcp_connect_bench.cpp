// Connecting MCP servers in parallel: `Mcp::connect` of ten server-everything standard-I/O
// servers beside the slowest of ten single connections made one after another (target: at most
// 1.2 times that slowest one, on 10 cores), and dropping an `Mcp` of ten fakes that ignore the
// end of their input (target: at most 2.5 s, one shutdown grace rather than ten). Needs the MCP
// test peers of scripts/install-deps.
#include <fmt/core.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "extensions/mcp/mcp.hpp"
#include "extensions/mcp/tests/peers.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using core::store::mcp::McpServer;
using core::store::mcp::McpTransport;

constexpr int servers = 10;

double seconds(Clock::duration duration) {
    return std::chrono::duration<double>(duration).count();
}

McpServer stdio(std::string name, std::string command, std::vector<std::string> args) {
    return {std::move(name), McpTransport::Stdio{std::move(command), std::move(args), {}, {}},
            core::store::mcp::ProtocolEra::Auto, core::Duration{60, 0}, std::nullopt};
}

// Connects and drops the configuration; the seconds until connected.
double connect(const std::vector<McpServer>& records) {
    auto begin = Clock::now();
    auto connected = mcp::Mcp::connect(mcp::config::Config::from_iter(records));
    double took = seconds(Clock::now() - begin);
    if (!connected.warnings.empty()) throw std::runtime_error(connected.warnings.front().display());
    return took;
}

// Ten bare client connections on threads of their own, the reference for the machine's load.
double plain_clients(const std::vector<McpServer>& records) {
    auto begin = Clock::now();
    std::vector<std::thread> threads;
    for (const auto& record : records)
        threads.emplace_back([&record] {
            auto client = mcp::client::Client::connect(record, {});
            if (!client) fmt::print(stderr, "{}\n", client.error().display());
        });
    for (auto& thread : threads)
        thread.join();
    return seconds(Clock::now() - begin);
}

}  // namespace

int main() {
    auto entry = mcp::tests::server_everything();
    if (!entry) {
        fmt::print(stderr, "{}\n", mcp::tests::peers_missing);
        return 1;
    }
    fmt::print("cores: {}{}\n", std::thread::hardware_concurrency(),
               std::thread::hardware_concurrency() < servers ? " (the target needs 10)" : "");

    std::vector<McpServer> everything;
    for (int i = 0; i < servers; ++i)
        everything.push_back(stdio(fmt::format("e{}", i), "node", {entry->string(), "stdio"}));
    (void)connect({everything[0]});  // node's first start fills the file cache

    double slowest = 0;
    for (const auto& record : everything)
        slowest = std::max(slowest, connect({record}));
    double together = connect(everything);
    double plain = plain_clients(everything);
    fmt::print("slowest single connection: {:.3f} s\n", slowest);
    fmt::print("ten bare clients on ten threads (the machine's reference): {:.3f} s\n", plain);
    fmt::print("ten at once: {:.3f} s ({:.2f} times the slowest, target at most 1.2)\n", together,
               together / slowest);

    std::vector<McpServer> deaf;
    for (int i = 0; i < servers; ++i)
        deaf.push_back(stdio(fmt::format("f{}", i), MCP_FAKE_SERVER, {"ignore-eof"}));
    auto connected = mcp::Mcp::connect(mcp::config::Config::from_iter(deaf));
    if (!connected.warnings.empty()) {
        fmt::print(stderr, "{}\n", connected.warnings.front().display());
        return 1;
    }
    auto begin = Clock::now();
    connected.state.reset();
    fmt::print(
        "dropping ten servers that ignore their input's end: {:.3f} s (target at most 2.5)\n",
        seconds(Clock::now() - begin));
    return 0;
}
