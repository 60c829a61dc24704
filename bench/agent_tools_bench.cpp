// One turn of the agent loop that offers many tools: a scripted answer over 100, 10,000 and
// 100,000 fake tools (target: the turn's cost grows with the number of tools, not with its
// square; 100,000 tools well under a second).
#include <fmt/core.h>

#include <chrono>
#include <memory>
#include <string>

#include "bin/agent/loop.hpp"
#include "bin/agent/tests/fakes.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double turn_seconds(int count) {
    agent_test::Trace trace;
    agent_test::TraceObserver observer{trace};
    korvel::agent::Tools tools;
    for (int i = 0; i < count; ++i)
        tools.push_back(
            std::make_shared<agent_test::FakeTool>(fmt::format("server_tool-{:06}", i), trace));
    agent_test::ScriptedProvider provider(
        {{agent_test::invocation(), agent_test::text("hi"), agent_test::done()}});
    core::session::Session session;
    core::provider::ModelInfo model{"m", "v"};
    auto begin = Clock::now();
    auto result = korvel::agent::run(provider, model, session, std::nullopt, tools, observer);
    double took = std::chrono::duration<double>(Clock::now() - begin).count();
    if (!result) fmt::print(stderr, "the turn failed: {}\n", result.error().message());
    return took;
}

}  // namespace

int main() {
    for (int count : {100, 10'000, 100'000})
        fmt::print("one turn over {} tools: {:.3f} s\n", count, turn_seconds(count));
}
