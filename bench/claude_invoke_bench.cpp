// A Claude Code invocation through the python fake of the tests: from `invoke` to the first text
// event, beside the fake's own `--version` run (target: at most 20 ms more), and the replay of
// 100 acknowledged history lines, split into the fake's own time and the rest (target: at most
// 1 ms a line beyond the fake's own time).

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "bench/child_timing.hpp"
#include "bench/statistics.hpp"
#include "providers/claude/src/claude.hpp"
#include "providers/claude/src/scratch.hpp"

namespace {

using statistics::median;
using statistics::millis_since;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using core::session::Event;
using json = nlohmann::json;

json event(json body) {
    return {{"type", "stream_event"}, {"event", std::move(body)}};
}

const json answer = json::array(
    {event({{"type", "message_start"},
            {"message", {{"id", "m"}, {"model", "opus"}, {"usage", {{"input_tokens", 1}}}}}}),
     event({{"type", "content_block_start"},
            {"index", 0},
            {"content_block", {{"type", "text"}, {"text", ""}}}}),
     event({{"type", "content_block_delta"},
            {"index", 0},
            {"delta", {{"type", "text_delta"}, {"text", "Hi"}}}}),
     event({{"type", "content_block_stop"}, {"index", 0}}),
     event({{"type", "message_delta"}, {"delta", {{"stop_reason", "end_turn"}}}})});

// `replies` finished exchanges before the prompt: each one user line the fake acknowledges.
core::session::Session session(int replies) {
    core::session::Session made;
    auto add = [&](Event event) { made.events.emplace_back(core::Time{}, std::move(event)); };
    for (int i = 0; i < replies; ++i) {
        add(Event::Prompt{"claude", {}, std::nullopt, fmt::format("question {}", i), {}});
        add(Event::Invocation{"claude", "opus", "default"});
        add(Event::Response{core::session::ModelResponse::Text{fmt::format("answer {}", i)}, {}});
        add(Event::Completion{{}, {}, std::nullopt});
    }
    add(Event::Prompt{"claude", {}, std::nullopt, "hello", {}});
    return made;
}

// Milliseconds from `invoke` to the first text event; negative on failure.
double first_text_ms(claude::Claude& provider, const core::session::Session& conversation) {
    auto start = Clock::now();
    auto events =
        provider.invoke({"opus", "default"}, conversation, std::nullopt, {}, [] { return false; });
    double first = -1;
    while (auto item = events->next()) {
        if (const auto* completion = std::get_if<Event::Completion>(&item->kind)) {
            if (completion->error) fmt::print("failed: {}\n", completion->error->message());
            break;
        }
        if (first < 0 && std::holds_alternative<Event::Response>(item->kind))
            first = millis_since(start);
    }
    return first;
}

}  // namespace

int main() {
    auto folder = claude::scratch::Folder::create();
    if (!folder) return 1;
    auto program = folder->path() / "claude";
    fs::copy_file(FAKE_CLAUDE, program);
    fs::permissions(program, fs::perms::owner_all);
    std::ofstream(folder->path() / "script.json")
        << json{{"catalog", {{{"value", "opus"}}}}, {"answer", answer}}.dump();
    auto config = claude::config::Config::configured(program.string());
    if (!config) return 1;
    claude::Claude provider(std::move(*config));
    if (!provider.install(nullptr)) {
        fmt::print("the fake's version check failed\n");
        return 1;
    }

    constexpr int rounds = 15;
    double bare = child_timing::median_ms(child_timing::command(program, {"--version"}), rounds);
    std::vector<double> firsts;
    auto short_session = session(0);
    for (int i = 0; i <= rounds; ++i) {
        double ms = first_text_ms(provider, short_session);
        if (ms < 0) return 1;
        if (i > 0) firsts.push_back(ms);
    }
    double first = median(firsts);
    fmt::print(
        "invoke to the first text event: {:.2f} ms, the fake's --version {:.2f} ms: {:.2f} ms "
        "more (target: at most 20 ms more)\n",
        first, bare, first - bare);

    // The replay: the fake notes when it reads each line and when it has acknowledged it.
    fs::remove(folder->path() / "log.jsonl");
    constexpr int lines = 100;
    double replayed = first_text_ms(provider, session(lines));
    if (replayed < 0) return 1;
    std::vector<json> log;
    {
        std::ifstream in(folder->path() / "log.jsonl");
        for (std::string line; std::getline(in, line);)
            log.push_back(json::parse(line));
    }
    std::map<std::string, double> read_at;  // uuid -> when the fake read the line
    std::vector<double> own, rest;
    double acked_at = -1;  // none while no ack is outstanding
    for (const auto& entry : log) {
        double at = entry["at"].get<double>() * 1000;
        if (entry.contains("in") && entry["in"].value("type", "") == "user") {
            if (acked_at >= 0) rest.push_back(at - acked_at);
            acked_at = -1;
            read_at[entry["in"].value("uuid", "")] = at;
        } else if (entry.contains("acked")) {
            own.push_back(at - read_at[entry["acked"].get<std::string>()]);
            acked_at = at;
        }
    }
    fmt::print(
        "replay of {} acknowledged lines: {:.2f} ms in all ({:.2f} ms with no history); per "
        "line the fake's own {:.3f} ms, from its ack to the next user line {:.3f} ms (median) "
        "(target: at most 1 ms a line beyond the fake's own time)\n",
        own.size(), replayed, first, own.empty() ? 0 : median(own),
        rest.empty() ? 0 : median(rest));
    return 0;
}
