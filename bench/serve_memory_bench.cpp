// What `korvel serve` keeps in memory of the sessions it served: 50 sessions take 100 prompts
// each, in rounds (every session's turn is answered before its next prompt), against a loopback
// fake of the Anthropic API that answers each with 4 KB of text in one piece; the server's resident
// memory before the first, after the last round and once the sessions have been idle for a while
// (their workers ended, no watch open). The korvel to measure may be given as the first argument.
#include <httplib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "bin/run/tests/answers.hpp"
#include "platform/process.hpp"
#include "stores/local/local.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int sessions = 50;
constexpr int prompts = 100;
// How long the sessions stay idle before the last figure: past the workers' idle end and the
// time the server keeps the events of an unused session.
constexpr auto idle = 20s;

// A figure of the process's status, in MiB: "VmRSS" (all it holds resident), "RssAnon" (its
// own memory, without the pages of files).
double resident(int pid, std::string_view field = "VmRSS") {
    std::ifstream status(fmt::format("/proc/{}/status", pid));
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with(field) && line.size() > field.size() && line[field.size()] == ':')
            return std::stod(line.substr(field.size() + 1)) / 1024.0;
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    fs::path korvel = argc > 1 ? fs::path(argv[1]) : fs::path(KORVEL_EXECUTABLE);
    auto root =
        fs::temp_directory_path() / fmt::format("korvel-serve-memory-{}", std::random_device{}());
    for (const char* folder : {"config/korvel", "data/korvel", "home", "work"})
        fs::create_directories(root / folder);
    std::ofstream(root / "config/korvel/korvel.yml") << "titles: false\n";
    {
        auto store = local::Local::open(root / "data/korvel/korvel.db");
        if (!store || !store->save_credential("anthropic", std::nullopt, "api-key",
                                              core::provider::Credential::ApiToken{"sk-bench"})) {
            fmt::print(stderr, "cannot prepare the store\n");
            return 1;
        }
    }
    std::string text;
    for (int i = 0; i < 64; ++i)
        text += fmt::format("line {:02} of a long answer, {:>40}\n", i, "and more");
    const std::string answer = answers::text({text});
    httplib::Server api;
    api.Post("/v1/messages", [&](const httplib::Request&, httplib::Response& response) {
        response.set_content(answer, "text/event-stream");
    });
    api.Get(".*", [](const httplib::Request&, httplib::Response& response) {
        response.set_content(R"({"id":"claude-test","max_tokens":8192})", "application/json");
    });
    int api_port = api.bind_to_any_port("127.0.0.1");
    std::thread serving([&] { api.listen_after_bind(); });

    platform::process::Command command{korvel, {"serve", "--listen", "127.0.0.1:0"}};
    command.environment = {{"XDG_CONFIG_HOME", (root / "config").string()},
                           {"XDG_DATA_HOME", (root / "data").string()},
                           {"HOME", (root / "home").string()},
                           {"ANTHROPIC_BASE_URL", fmt::format("http://127.0.0.1:{}", api_port)},
                           {"no_proxy", "127.0.0.1"}};
    command.directory = root / "work";
    command.input = platform::process::Stdio::Null;
    command.output = platform::process::Stdio::Null;
    command.error = platform::process::Stdio::Pipe;
    auto child = platform::process::Child::spawn(command);
    if (!child) return 1;
    std::string err;
    std::array<char, 4096> buffer{};
    auto deadline = platform::process::Clock::now() + 60s;
    while (err.find('\n') == std::string::npos) {
        auto got = child->error->read(buffer, deadline);
        if (!got || *got == 0) break;
        err.append(buffer.data(), *got);
    }
    std::smatch match;
    if (!std::regex_search(err, match, std::regex(R"(http://127\.0\.0\.1:(\d+))"))) return 1;
    httplib::Client client("127.0.0.1", std::stoi(match[1]));
    client.set_read_timeout(60s);
    (void)client.Get("/sessions");
    double at_first = resident(child->id());
    double anonymous_at_first = resident(child->id(), "RssAnon");

    // Whether the session has answered `n` prompts and is idle.
    auto answered = [&](const std::string& id, int n) {
        for (auto until = std::chrono::steady_clock::now() + 60s;
             std::chrono::steady_clock::now() < until;) {
            auto got = client.Get("/sessions/" + id);
            if (got && got->status == 200) {
                auto session = nlohmann::json::parse(got->body);
                int completions = 0;
                for (const auto& event : session["events"])
                    if (event["type"] == "completion") ++completions;
                if (completions >= n && session["state"]["activity"].is_null()) return true;
            }
            std::this_thread::sleep_for(10ms);
        }
        return false;
    };
    const std::string document =
        R"({"prompt":"hi","model":{"provider":"anthropic","name":"claude-test",)"
        R"("variant":"default"}})";
    std::vector<std::string> ids;
    for (int i = 0; i < sessions; ++i) {
        auto created = client.Post("/sessions", document, "application/json");
        if (!created || created->status != 201) return 2;
        ids.push_back(nlohmann::json::parse(created->body)["id"]);
    }
    for (const auto& id : ids)
        if (!answered(id, 1)) return 3;
    auto started = std::chrono::steady_clock::now();
    for (int round = 1; round < prompts; ++round) {
        for (const auto& id : ids) {
            auto sent = client.Post("/sessions/" + id + "/inputs",
                                    R"({"type":"prompt","text":"once more"})", "application/json");
            if (!sent || sent->status != 202) return 4;
        }
        for (const auto& id : ids)
            if (!answered(id, round + 1)) return 5;
    }
    auto took = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    double after_work = resident(child->id());
    std::this_thread::sleep_for(idle);
    double after_idle = resident(child->id());
    fmt::print(
        "{} sessions x {} prompts ({:.0f} s): resident {:.1f} MiB at first, {:.1f} MiB after the "
        "last turn, {:.1f} MiB after {} s idle ({:+.1f} MiB over the start; anonymous {:.1f} MiB "
        "at first, {:.1f} MiB idle)\n",
        sessions, prompts, took, at_first, after_work, after_idle,
        std::chrono::duration_cast<std::chrono::seconds>(idle).count(), after_idle - at_first,
        anonymous_at_first, resident(child->id(), "RssAnon"));
    child->kill();
    api.stop();
    serving.join();
    fs::remove_all(root);
    return 0;
}
