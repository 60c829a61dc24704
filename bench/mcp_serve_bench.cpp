// `korvel mcp serve` from its start to its `initialize` answer (median of 10); 1,000 `tools/call`
// of fs_read on a 1 KiB file through the MCP SDK's client beside server-filesystem's
// read_text_file through the same client (median round trip); and `Hub::publish` of one event to
// 200 watchers (median of 2,000).
#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "bench/statistics.hpp"
#include "bin/serve/hub.hpp"
#include "extensions/mcp/tests/peers.hpp"
#include "platform/env.hpp"
#include "platform/folders.hpp"
#include "platform/process.hpp"

namespace {

using statistics::median;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// One start of the server to the line that answers `initialize`; negative on failure.
double startup_ms(const fs::path& work) {
    platform::process::Command command{KORVEL_EXECUTABLE, {"mcp", "serve"}};
    command.directory = work;
    command.input = platform::process::Stdio::Pipe;
    command.output = platform::process::Stdio::Pipe;
    command.error = platform::process::Stdio::Null;
    auto start = Clock::now();
    auto child = platform::process::Child::spawn(command);
    if (!child) return -1;
    auto deadline = Clock::now() + 60s;
    std::string line =
        R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18"}})"
        "\n";
    if (!child->input->write(line, deadline)) return -1;
    std::string got;
    std::array<char, 4096> buffer{};
    while (got.find('\n') == std::string::npos) {
        auto read = child->output->read(buffer, deadline);
        if (!read || *read == 0) return -1;
        got.append(buffer.data(), *read);
    }
    double elapsed = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    child->input->close();
    auto status = child->wait(deadline);
    if (!status || !status->success()) return -1;
    return elapsed;
}

// The median round trip of 1,000 calls of the tool through the SDK's client; negative on failure.
double sdk_round_trip_ms(const fs::path& modules, const fs::path& work, std::string program,
                         std::vector<std::string> arguments, const std::string& tool,
                         const nlohmann::json& tool_arguments) {
    nlohmann::json env = nlohmann::json::object();
    for (const auto* name : {"PATH", "HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"})
        if (auto value = platform::env::get(name)) env[name] = *value;
    nlohmann::json plan = {
        {"command", std::move(program)},
        {"args", std::move(arguments)},
        {"cwd", work.string()},
        {"env", env},
        {"steps", {{{"call", tool}, {"arguments", tool_arguments}, {"repeat", 1000}}}}};
    platform::process::Command command{"node", {MCP_SERVE_CLIENT, modules.string(), plan.dump()}};
    command.output = platform::process::Stdio::Pipe;
    command.error = platform::process::Stdio::Null;
    auto child = platform::process::Child::spawn(command);
    if (!child) return -1;
    auto deadline = Clock::now() + 300s;
    std::string out;
    std::array<char, 65536> buffer{};
    while (true) {
        auto read = child->output->read(buffer, deadline);
        if (!read || *read == 0) break;
        out.append(buffer.data(), *read);
    }
    auto status = child->wait(deadline);
    if (!status || !status->success()) return -1;
    auto report = nlohmann::json::parse(out, nullptr, false);
    if (report.is_discarded()) return -1;
    const auto& step = report["steps"][0];
    if (step["result"]["isError"] == true) return -1;
    auto times = step["times"].get<std::vector<double>>();
    return times.empty() ? -1 : median(times);
}

// The median time of one publish of one new event to 200 watchers, in microseconds.
double publish_us() {
    using korvel::serve::hub::Hub;
    constexpr int rounds = 2000;
    core::session::Session session{"bench", {}, std::chrono::system_clock::now()};
    Hub hub(session, {});
    std::vector<core::IteratorPtr<korvel::serve::hub::Update>> watches;
    for (int i = 0; i < 200; ++i)
        watches.push_back(hub.watch(0));
    std::vector<double> times;
    for (int i = 0; i < rounds; ++i) {
        session.events.emplace_back(std::chrono::system_clock::now(),
                                    core::session::Event::Title{std::to_string(i), std::nullopt});
        auto start = Clock::now();
        hub.publish(session);
        times.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        if (i % 100 == 99)  // the watchers read what came, as event streams do
            for (auto& watch : watches)
                for (int j = 0; j < (i == 99 ? 101 : 100); ++j)
                    (void)watch->next();
    }
    return median(times);
}

}  // namespace

int main() {
    auto modules = mcp::tests::modules();  // before HOME moves
    auto root =
        fs::temp_directory_path() / fmt::format("korvel-mcp-bench-{}", std::random_device{}());
    for (const auto* folder : {"config", "data", "cache", "home", "work"})
        fs::create_directories(root / folder);
    root = fs::canonical(root);
    platform::env::set("XDG_CONFIG_HOME", (root / "config").string());
    platform::env::set("XDG_DATA_HOME", (root / "data").string());
    platform::env::set("HOME", (root / "home").string());
    auto work = root / "work";
    std::ofstream(work / "kib.txt") << std::string(1023, 'x') << '\n';

    std::vector<double> starts;
    (void)startup_ms(work);  // warms the caches
    for (int i = 0; i < 10; ++i)
        starts.push_back(startup_ms(work));
    bool failed = std::any_of(starts.begin(), starts.end(), [](double ms) { return ms < 0; });
    fmt::print(
        "korvel mcp serve, start to initialize answer: median {:.1f} ms of 10 (at most 100)\n",
        failed ? -1.0 : median(starts));

    if (modules) {
        auto korvel = sdk_round_trip_ms(*modules, work, KORVEL_EXECUTABLE, {"mcp", "serve"},
                                        "fs_read", {{"paths", {"kib.txt"}}});
        auto filesystem = sdk_round_trip_ms(
            *modules, work, "node",
            {(*modules / "@modelcontextprotocol/server-filesystem/dist/index.js").string(),
             work.string()},
            "read_text_file", {{"path", (work / "kib.txt").string()}});
        fmt::print(
            "tools/call of a 1 KiB file, median of 1000 through the SDK client: korvel "
            "fs_read {:.3f} ms, server-filesystem read_text_file {:.3f} ms\n",
            korvel, filesystem);
    } else {
        fmt::print(
            "tools/call figures skipped: the MCP peers are not installed "
            "(run scripts/install-deps)\n");
    }
    fmt::print("Hub::publish of one event to 200 watchers: median {:.1f} us of 2000 (at most 50)\n",
               publish_us());
    fs::remove_all(root);
}
