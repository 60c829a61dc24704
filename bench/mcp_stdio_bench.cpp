// The standard-I/O transport's round trip: 1000 `tools/call` of `echo` on server-everything
// through the transport, beside a bare reference loop that writes the same lines to another
// server-everything's pipes and reads each answer line (medians, target: at most 1 ms more).
// Needs the MCP test peers of scripts/install-deps.
#include <fmt/core.h>

#include <chrono>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench/statistics.hpp"
#include "extensions/mcp/tests/peers.hpp"
#include "extensions/mcp/transport/stdio/stdio.hpp"
#include "platform/process.hpp"

namespace {

using statistics::median;
using statistics::millis;

using Clock = std::chrono::steady_clock;
using nlohmann::json;
namespace pp = platform::process;
namespace stdio = mcp::transport::stdio;

constexpr int rounds = 1000;

const json initialize = {{"protocolVersion", "2025-06-18"},
                         {"capabilities", json::object()},
                         {"clientInfo", {{"name", "korvel"}, {"version", "0.0.87"}}}};
const json echo = {{"name", "echo"}, {"arguments", {{"message", "hello"}}}};

mcp::transport::Call call(std::string method, json params) {
    return {{}, core::Duration::from_millis(30'000), std::move(params), std::move(method)};
}

std::vector<double> through_transport(const std::string& entry) {
    auto started =
        stdio::Stdio::spawn("node", {entry, "stdio"}, {}, std::nullopt,
                            core::Duration::from_millis(60'000), core::Duration::from_millis(2000));
    if (!started) throw std::runtime_error(started.error().display());
    auto& transport = **started;
    if (!transport.request(call("initialize", initialize)))
        throw std::runtime_error("initialize failed");
    (void)transport.notify(call("notifications/initialized", nullptr));
    std::vector<double> times;
    for (int i = 0; i < rounds; ++i) {
        auto begin = Clock::now();
        auto reply = transport.request(call("tools/call", echo));
        times.push_back(millis(Clock::now() - begin));
        if (!reply || !reply->has_value()) throw std::runtime_error("tools/call failed");
    }
    return times;
}

// Writes `line` and reads up to the end of the next answer line; notifications are skipped.
void round_trip(pp::Pipe& input, pp::Pipe& output, const std::string& line, std::string& rest) {
    if (!input.write(line)) throw std::runtime_error("write failed");
    char buffer[8192];
    for (;;) {
        auto end = rest.find('\n');
        if (end != std::string::npos) {
            auto message = json::parse(rest.substr(0, end), nullptr, false);
            bool answer =
                message.is_object() && message.contains("id") && !message.contains("method");
            rest.erase(0, end + 1);
            if (answer) return;
            continue;
        }
        auto got = output.read(buffer);
        if (!got || *got == 0) throw std::runtime_error("read failed");
        rest.append(buffer, *got);
    }
}

std::vector<double> bare(const std::string& entry) {
    pp::Command command;
    command.program = "node";
    command.arguments = {entry, "stdio"};
    command.input = pp::Stdio::Pipe;
    command.output = pp::Stdio::Pipe;
    command.error = pp::Stdio::Null;
    auto child = pp::Child::spawn(command);
    if (!child) throw std::runtime_error(child.error().message());
    std::string rest;
    round_trip(*child->input, *child->output,
               mcp::protocol::request(1, "initialize", initialize).dump() + "\n", rest);
    (void)child->input->write(
        mcp::protocol::notification("notifications/initialized", nullptr).dump() + "\n");
    std::vector<double> times;
    for (int i = 0; i < rounds; ++i) {
        auto line = mcp::protocol::request(i + 2, "tools/call", echo).dump() + "\n";
        auto begin = Clock::now();
        round_trip(*child->input, *child->output, line, rest);
        times.push_back(millis(Clock::now() - begin));
    }
    child->input->close();
    (void)child->wait(pp::Clock::now() + std::chrono::seconds(5));
    return times;
}

}  // namespace

int main() {
    auto entry = mcp::tests::server_everything();
    if (!entry) {
        fmt::print(stderr, "{}\n", mcp::tests::peers_missing);
        return 1;
    }
    auto reference = median(bare(entry->string()));
    auto transport = median(through_transport(entry->string()));
    fmt::print("tools/call echo on server-everything, {} rounds (medians)\n", rounds);
    fmt::print("  bare pipes:  {:.3f} ms\n", reference);
    fmt::print("  transport:   {:.3f} ms\n", transport);
    fmt::print("  difference:  {:.3f} ms (target: at most 1 ms)\n", transport - reference);
    auto closing = Clock::now();
    {
        auto started = stdio::Stdio::spawn("node", {entry->string(), "stdio"}, {}, std::nullopt,
                                           core::Duration::from_millis(60'000),
                                           core::Duration::from_millis(2000));
        if (started) (void)(*started)->request(call("initialize", initialize));
        closing = Clock::now();
    }
    fmt::print("  closing the transport: {:.0f} ms\n", millis(Clock::now() - closing));
    return 0;
}
