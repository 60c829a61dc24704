// The cost of the terminal tool over a bare child: a foreground `true` through the tool's
// invoke and advances beside a bare spawn and wait of `bash -c true`, alternated, 100 rounds
// each (medians, target: at most 3 ms more); then 1 GiB of /dev/zero through a capture beside a
// bare drain of the same pipe in 8 KiB reads, alternated, 5 rounds each (medians, target: at
// most 1.5 times as long).
#include <fmt/core.h>

#include <array>
#include <chrono>
#include <memory>
#include <vector>

#include "bench/statistics.hpp"
#include "extensions/terminal/executable.hpp"
#include "extensions/terminal/process.hpp"
#include "extensions/terminal/terminals.hpp"
#include "platform/process.hpp"

namespace {

using statistics::median;
using statistics::millis;

using Clock = std::chrono::steady_clock;
namespace pp = platform::process;

std::shared_ptr<core::extension::tool::Tool> terminal_tool(const terminal::Terminals& terminals) {
    for (const auto& item : terminals.extension().items)
        if (const auto* tool =
                std::get_if<std::shared_ptr<core::extension::tool::Tool>>(&item.kind))
            if ((*tool)->info().name == "terminal") return *tool;
    return nullptr;
}

bool tool_call(core::extension::tool::Tool& tool, const core::session::Session& session) {
    auto task = tool.invoke({{"command", "true"}}, session);
    for (;;) {
        if (auto outcome = task->advance()) {
            const auto* output = std::get_if<core::session::ToolOutcome::Output>(&outcome->kind);
            return output && std::get<core::session::Content::Json>(output->contents.at(0).kind)
                                     .value["success"] == true;
        }
    }
}

bool bare_call(const std::filesystem::path& bash, const std::string& command, bool drain) {
    pp::Command spawn{bash, {"-c", command}};
    spawn.input = pp::Stdio::Null;
    spawn.output = drain ? pp::Stdio::Pipe : pp::Stdio::Null;
    spawn.error = pp::Stdio::Null;
    auto child = pp::Child::spawn(spawn);
    if (!child) return false;
    if (drain) {
        std::array<char, 8192> buffer{};
        for (;;) {
            auto got = child->output->read(buffer);
            if (!got || *got == 0) break;
        }
    }
    auto status = child->wait();
    return status && status->success();
}

bool captured(const std::filesystem::path& bash, const std::string& command) {
    terminal::process::Request request;
    request.command = command;
    request.stderr_ = terminal::process::Stream::Discard;
    auto process = terminal::process::Process::spawn(bash, std::move(request));
    if (!process) return false;
    for (;;) {
        auto step = process->step(std::nullopt, false);
        if (!step) return false;
        if (*step) {
            auto exit = std::move(*process).finish(**step, std::chrono::seconds(2));
            return exit && exit->status == 0;
        }
    }
}

}  // namespace

int main() {
    constexpr int rounds = 100;
    terminal::Terminals terminals;
    auto tool = terminal_tool(terminals);
    auto bash = terminal::executable::default_();
    core::session::Session session;

    std::vector<double> tool_times;
    std::vector<double> bare_times;
    for (int i = 0; i < rounds + 5; ++i) {
        auto start = Clock::now();
        if (!tool_call(*tool, session)) return 1;
        auto middle = Clock::now();
        if (!bare_call(bash, "true", false)) return 1;
        auto end = Clock::now();
        if (i < 5) continue;  // the first rounds warm the caches
        tool_times.push_back(millis(middle - start));
        bare_times.push_back(millis(end - middle));
    }
    double tool_median = median(tool_times);
    double bare_median = median(bare_times);
    fmt::print(
        "foreground `true` through the terminal tool: median {:.2f} ms; bare `bash -c true`: "
        "median {:.2f} ms; over by {:.2f} ms (target at most 3) over {} rounds\n",
        tool_median, bare_median, tool_median - bare_median, rounds);

    const std::string gibibyte = "head -c 1073741824 /dev/zero";
    std::vector<double> bare_drains;
    std::vector<double> captures;
    for (int i = 0; i < 5; ++i) {
        auto start = Clock::now();
        if (!bare_call(bash, gibibyte, true)) return 1;
        auto middle = Clock::now();
        if (!captured(bash, gibibyte)) return 1;
        auto end = Clock::now();
        bare_drains.push_back(millis(middle - start));
        captures.push_back(millis(end - middle));
    }
    double bare = median(bare_drains);
    double capture = median(captures);
    fmt::print(
        "1 GiB of /dev/zero: through a capture median {:.0f} ms; bare 8 KiB drain median {:.0f} "
        "ms; ratio {:.2f} (target at most 1.5) over 5 rounds\n",
        capture, bare, capture / bare);
    return 0;
}
