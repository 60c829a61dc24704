// A prompt to a session of `korvel serve` after a pause, beside one to a session whose last turn
// has just ended: the time from the POST of the input to its 202, and to the end of the answered
// turn, with one stdio MCP server configured and with none (medians of 10 each; the pause is
// 3 s, longer than a worker without work used to live). The korvel to measure may be given as
// the first argument.
#include <httplib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "bench/statistics.hpp"
#include "bin/run/tests/answers.hpp"
#include "platform/process.hpp"
#include "stores/local/local.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using statistics::median;
using statistics::millis_since;

constexpr int samples = 10;

// A served korvel and a client of it.
class Served {
  public:
    Served(const fs::path& korvel, const fs::path& root, int api_port,
           const std::optional<fs::path>& mcp_config) {
        std::vector<std::string> arguments{"serve", "--listen", "127.0.0.1:0"};
        if (mcp_config) {
            arguments.push_back("--mcp-config");
            arguments.push_back(mcp_config->string());
        }
        platform::process::Command command{korvel, arguments};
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
        if (!child) return;
        child_.emplace(std::move(*child));
        std::string err;
        std::array<char, 4096> buffer{};
        auto deadline = platform::process::Clock::now() + 60s;
        while (err.find('\n') == std::string::npos) {
            auto got = child_->error->read(buffer, deadline);
            if (!got || *got == 0) break;
            err.append(buffer.data(), *got);
        }
        std::smatch match;
        if (!std::regex_search(err, match, std::regex(R"(http://127\.0\.0\.1:(\d+))"))) return;
        client_.emplace("127.0.0.1", std::stoi(match[1]));
        client_->set_read_timeout(60s);
    }
    ~Served() {
        if (child_) child_->kill();
    }

    bool ready() const { return client_.has_value(); }

    // A new session, once its first turn is answered.
    std::optional<std::string> create() {
        auto created = client_->Post("/sessions",
                                     R"({"prompt":"hi","model":{"provider":"anthropic",)"
                                     R"("name":"claude-test","variant":"default"}})",
                                     "application/json");
        if (!created || created->status != 201) return std::nullopt;
        std::string id = nlohmann::json::parse(created->body)["id"];
        if (!answered(id, 1)) return std::nullopt;
        return id;
    }

    // The milliseconds to the input's 202 and to its answered turn.
    std::optional<std::pair<double, double>> prompt(const std::string& id, std::size_t replies) {
        auto start = Clock::now();
        auto input = client_->Post("/sessions/" + id + "/inputs",
                                   R"({"type":"prompt","text":"again"})", "application/json");
        double accepted = millis_since(start);
        if (!input || input->status != 202) return std::nullopt;
        if (!answered(id, replies)) return std::nullopt;
        return std::pair{accepted, millis_since(start)};
    }

  private:
    bool answered(const std::string& id, std::size_t replies) {
        for (auto until = Clock::now() + 60s; Clock::now() < until;) {
            auto got = client_->Get("/sessions/" + id);
            if (got && got->status == 200) {
                std::size_t seen = 0;
                for (std::size_t at = 0; (at = got->body.find(" there.", at)) != std::string::npos;
                     ++at)
                    ++seen;
                if (seen >= replies &&
                    nlohmann::json::parse(got->body)["state"]["activity"].is_null())
                    return true;
            }
            std::this_thread::sleep_for(1ms);
        }
        return false;
    }

    std::optional<platform::process::Child> child_;
    std::optional<httplib::Client> client_;
};

}  // namespace

int main(int argc, char** argv) {
    fs::path korvel = argc > 1 ? fs::path(argv[1]) : fs::path(KORVEL_EXECUTABLE);
    auto root =
        fs::temp_directory_path() / fmt::format("korvel-serve-pause-{}", std::random_device{}());
    for (const char* folder : {"config/korvel", "data/korvel", "home", "work"})
        fs::create_directories(root / folder);
    std::ofstream(root / "config/korvel/korvel.yml") << "titles: false\n";
    std::ofstream(root / "mcp.json")
        << nlohmann::json{{"mcpServers", {{"echo", {{"command", MCP_FAKE_SERVER}}}}}}.dump();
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

    int status = 0;
    for (bool with_server : {true, false}) {
        Served served(korvel, root, api_port,
                      with_server ? std::optional(root / "mcp.json") : std::nullopt);
        auto id = served.ready() ? served.create() : std::nullopt;
        if (!id) {
            fmt::print(stderr, "cannot start a session of `korvel serve`\n");
            status = 1;
            break;
        }
        std::vector<double> live_accepted, live_done, paused_accepted, paused_done;
        std::size_t replies = 1;
        bool failed = false;
        for (int i = 0; i < samples && !failed; ++i) {
            auto live = served.prompt(*id, ++replies);
            std::this_thread::sleep_for(3s);
            auto paused = served.prompt(*id, ++replies);
            if (!live || !paused) {
                failed = true;
                break;
            }
            live_accepted.push_back(live->first);
            live_done.push_back(live->second);
            paused_accepted.push_back(paused->first);
            paused_done.push_back(paused->second);
        }
        if (failed) {
            fmt::print(stderr, "a prompt was not answered\n");
            status = 1;
            break;
        }
        fmt::print(
            "{}: after a 3 s pause {:.2f} ms to the 202, {:.2f} ms to the answered turn; right "
            "after the last turn {:.2f} ms and {:.2f} ms\n",
            with_server ? "with one stdio MCP server" : "with no MCP server",
            median(paused_accepted), median(paused_done), median(live_accepted), median(live_done));
    }
    fmt::print("(medians of {} prompts each)\n", samples);
    api.stop();
    serving.join();
    fs::remove_all(root);
    return status;
}
