#pragma once

// What the benchmarks of `korvel serve` set up: a home of their own with a stored key, a loopback
// fake of the Anthropic API that answers " there.", and the served korvel with a client of it.

#include <httplib.h>

#include <array>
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

#include "bin/run/tests/answers.hpp"
#include "platform/process.hpp"
#include "stores/local/local.hpp"

namespace served {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A temporary home: config, data with an Anthropic key, home and work folders; removed at the end.
class Home {
  public:
    explicit Home(std::string_view name)
        : root(fs::temp_directory_path() / fmt::format("{}-{}", name, std::random_device{}())) {
        for (const char* folder : {"config/korvel", "data/korvel", "home", "work"})
            fs::create_directories(root / folder);
        std::ofstream(root / "config/korvel/korvel.yml") << "titles: false\n";
        auto store = local::Local::open(root / "data/korvel/korvel.db");
        ready = store && store->save_credential("anthropic", std::nullopt, "api-key",
                                                core::provider::Credential::ApiToken{"sk-bench"});
    }
    ~Home() { fs::remove_all(root); }

    fs::path root;
    bool ready = false;
};

// Answers every request with `answer` ("Hello there." unless told) and lists one model.
class Api {
  public:
    explicit Api(std::string answer = answers::text({"Hello", " there."}))
        : answer_(std::move(answer)) {
        server_.Post("/v1/messages", [this](const httplib::Request&, httplib::Response& response) {
            response.set_content(answer_, "text/event-stream");
        });
        server_.Get(".*", [](const httplib::Request&, httplib::Response& response) {
            response.set_content(R"({"id":"claude-test","max_tokens":8192})", "application/json");
        });
        port = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
    }
    ~Api() {
        server_.stop();
        thread_.join();
    }

    int port = 0;

  private:
    std::string answer_;
    httplib::Server server_;
    std::thread thread_;
};

// `korvel serve` with `arguments` after its listen address, and a client of it once it listens.
class Served {
  public:
    Served(const fs::path& korvel, const Home& home, const Api& api,
           const std::vector<std::string>& arguments = {},
           const std::vector<std::pair<std::string, std::string>>& variables = {}) {
        std::vector<std::string> all{"serve", "--listen", "127.0.0.1:0"};
        all.insert(all.end(), arguments.begin(), arguments.end());
        platform::process::Command command{korvel, all};
        command.environment = {{"XDG_CONFIG_HOME", (home.root / "config").string()},
                               {"XDG_DATA_HOME", (home.root / "data").string()},
                               {"HOME", (home.root / "home").string()},
                               {"ANTHROPIC_BASE_URL", fmt::format("http://127.0.0.1:{}", api.port)},
                               {"no_proxy", "127.0.0.1"}};
        command.environment.insert(command.environment.end(), variables.begin(), variables.end());
        command.directory = home.root / "work";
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
    int pid() const { return child_->id(); }
    httplib::Client& client() { return *client_; }

    // Whether the session's turns are over with `replies` completions in it, within a minute.
    bool answered(const std::string& id, std::size_t replies) {
        for (auto until = std::chrono::steady_clock::now() + 60s;
             std::chrono::steady_clock::now() < until;) {
            auto got = client_->Get("/sessions/" + id);
            if (got && got->status == 200) {
                auto session = nlohmann::json::parse(got->body);
                std::size_t completions = 0;
                for (const auto& event : session["events"])
                    if (event["type"] == "completion") ++completions;
                if (completions >= replies && session["state"]["activity"].is_null()) return true;
            }
            std::this_thread::sleep_for(1ms);
        }
        return false;
    }

    // A new session, once its first turn is answered (or at once, without `wait`).
    std::optional<std::string> create(bool wait = true) {
        auto created = client_->Post("/sessions",
                                     R"({"prompt":"hi","model":{"provider":"anthropic",)"
                                     R"("name":"claude-test","variant":"default"}})",
                                     "application/json");
        if (!created || created->status != 201) return std::nullopt;
        std::string id = nlohmann::json::parse(created->body)["id"];
        if (wait && !answered(id, 1)) return std::nullopt;
        return id;
    }

  private:
    std::optional<platform::process::Child> child_;
    std::optional<httplib::Client> client_;
};

}  // namespace served
