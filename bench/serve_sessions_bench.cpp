// What idle sessions of `korvel serve` hold: 100 sessions are made one after another against a
// loopback fake of the Anthropic API, each answered before the next; once their turns are over
// (and a few seconds more), the threads and open descriptors of the server beside those it had
// before the first, per session. The korvel to measure may be given as the first argument.
#include <httplib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <utility>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "bin/run/tests/answers.hpp"
#include "platform/process.hpp"
#include "stores/local/local.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int sessions = 100;

std::pair<std::size_t, std::size_t> held(int pid) {
    auto count = [](const fs::path& folder) {
        std::size_t n = 0;
        std::error_code error;
        for (fs::directory_iterator it(folder, error), end; !error && it != end;
             it.increment(error))
            ++n;
        return n;
    };
    auto proc = fs::path("/proc") / std::to_string(pid);
    return {count(proc / "task"), count(proc / "fd")};
}

}  // namespace

int main(int argc, char** argv) {
    fs::path korvel = argc > 1 ? fs::path(argv[1]) : fs::path(KORVEL_EXECUTABLE);
    auto root =
        fs::temp_directory_path() / fmt::format("korvel-serve-bench-{}", std::random_device{}());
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
    httplib::Server api;
    api.Post("/v1/messages", [](const httplib::Request&, httplib::Response& response) {
        response.set_content(answers::text({"Hello", " there."}), "text/event-stream");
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
    auto [threads, descriptors] = held(child->id());
    const std::string document =
        R"({"prompt":"hi","model":{"provider":"anthropic","name":"claude-test",)"
        R"("variant":"default"}})";
    for (int i = 0; i < sessions; ++i) {
        auto created = client.Post("/sessions", document, "application/json");
        if (!created || created->status != 201) return 2;
        std::string id = nlohmann::json::parse(created->body)["id"];
        for (auto until = std::chrono::steady_clock::now() + 60s;
             std::chrono::steady_clock::now() < until;) {
            auto got = client.Get("/sessions/" + id);
            if (got && got->body.find(" there.") != std::string::npos &&
                nlohmann::json::parse(got->body)["state"]["activity"].is_null())
                break;
            std::this_thread::sleep_for(10ms);
        }
    }
    std::this_thread::sleep_for(5s);
    auto [now_threads, now_descriptors] = held(child->id());
    fmt::print(
        "{} sessions: threads {} -> {} ({:+.2f} per session), descriptors {} -> {} "
        "({:+.2f} per session)\n",
        sessions, threads, now_threads, (double(now_threads) - double(threads)) / sessions,
        descriptors, now_descriptors, (double(now_descriptors) - double(descriptors)) / sessions);
    child->kill();
    api.stop();
    serving.join();
    fs::remove_all(root);
    return 0;
}
