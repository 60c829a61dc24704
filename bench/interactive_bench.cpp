// The interactive mode's start-up: from starting korvel on a pseudo-terminal that answers the
// cursor request at once to the end of the first synchronized frame, against a provider server
// that answers and one that accepts and never answers (target: at most 20 ms), with the peak
// resident memory of such a start (target: at most 18 MiB). And the publication of a
// 5,000-event session: the longest wait of a reader of the snapshot (the mode widget, every
// frame) while the worker publishes again and again (target: at most 0.2 ms). With
// KORVEL_BENCH_WRAP set (a command and its arguments, split at spaces) korvel starts once under
// it instead, against the answering server, to be profiled in the benchmark's own set-up.
#include <fmt/core.h>

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/statistics.hpp"
#include "bin/interactive/worker/conversation.hpp"
#include "platform/env.hpp"
#include "platform/pty.hpp"
#include "stores/local/local.hpp"

namespace {

using statistics::median;

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int rounds = 20;

// A provider server: model listings, and answers that never come when `silent`.
class Server {
  public:
    explicit Server(bool silent) : silent_(silent) {
        auto handler = [this](const httplib::Request&, httplib::Response& response) {
            if (silent_) {
                std::unique_lock lock(mutex_);
                released_.wait(lock, [&] { return released; });
                return;
            }
            response.set_content(
                R"({"data":[{"id":"claude-test","max_input_tokens":200000}],"has_more":false})",
                "application/json");
        };
        server_.Get(".*", handler);
        server_.Post(".*", handler);
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running())
            std::this_thread::sleep_for(1ms);
    }
    ~Server() {
        {
            std::lock_guard lock(mutex_);
            released = true;
        }
        released_.notify_all();
        server_.stop();
        thread_.join();
    }
    std::string url() const { return fmt::format("http://127.0.0.1:{}", port_); }

  private:
    bool silent_;
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable released_;
    bool released = false;
};

// Temporary folders with a saved Anthropic key and titles off.
struct Home {
    Home()
        : root(fs::temp_directory_path() /
               ("korvel-ibench-" + std::to_string(std::random_device{}()))) {
        for (const auto* folder : {"config/korvel", "data/korvel", "cache", "home", "work"})
            fs::create_directories(root / folder);
        std::ofstream(root / "config/korvel/korvel.yml") << "titles: false\n";
        auto store = local::Local::open(root / "data/korvel/korvel.db");
        if (store)
            (void)store->save_credential("anthropic", std::nullopt, "api-key",
                                         core::provider::Credential::ApiToken{"sk-bench"});
    }
    ~Home() { fs::remove_all(root); }
    fs::path root;
};

// Reads the master side on a thread of its own, so that waits can have a deadline.
class Screen {
  public:
    explicit Screen(platform::pty::Master& master) : master_(master) {
        thread_ = std::thread([this] {
            char buffer[65536];
            while (true) {
                auto got = master_.read(buffer);
                std::lock_guard lock(mutex_);
                if (!got || *got == 0) {
                    ended_ = true;
                    arrived_.notify_all();
                    return;
                }
                text_.append(buffer, *got);
                arrived_.notify_all();
            }
        });
    }
    ~Screen() { thread_.join(); }

    // Waits for `marker` after `from`; its end, or none when the time ran out.
    std::optional<std::size_t> wait(std::string_view marker, std::size_t from,
                                    std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        std::optional<std::size_t> at;
        arrived_.wait_for(lock, limit, [&] {
            auto found = text_.find(marker, from);
            if (found != std::string::npos) at = found + marker.size();
            return at || ended_;
        });
        return at;
    }

  private:
    platform::pty::Master& master_;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::string text_;
    bool ended_ = false;
};

// The korvel started: the one built beside the benchmark, or the one given as its argument (to set
// two builds side by side on the same machine).
std::string korvel_program = KORVEL_EXECUTABLE;

struct Start {
    double first_frame_ms = -1;
    double peak_mib = -1;
};

// The words of KORVEL_BENCH_WRAP; none when it is not set.
std::vector<std::string> wrapper() {
    std::vector<std::string> words;
    const char* wrap = std::getenv("KORVEL_BENCH_WRAP");
    for (std::string_view rest = wrap ? wrap : ""; !rest.empty();) {
        auto end = rest.find(' ');
        if (end != 0) words.emplace_back(rest.substr(0, end));
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    }
    return words;
}

// One start of `korvel -m …` (under GNU time when `report` is given, under the wrapper when one
// is given), until its first frame; then Ctrl+C twice.
Start start(const Home& home, const Server& server, const std::optional<fs::path>& report,
            const std::vector<std::string>& wrap = {}) {
    Start measured;
    auto master = platform::pty::Master::open(40, 140);
    if (!master) return measured;
    platform::pty::Command command;
    std::vector<std::string> korvel{"-m", "anthropic/claude-test:default"};
    if (!wrap.empty()) {
        command.program = wrap.front();
        command.arguments.assign(wrap.begin() + 1, wrap.end());
        command.arguments.push_back(korvel_program);
        command.arguments.insert(command.arguments.end(), korvel.begin(), korvel.end());
    } else if (report) {
        command.program = "/usr/bin/time";
        command.arguments = {"-f", "%M", "-o", report->string(), korvel_program};
        command.arguments.insert(command.arguments.end(), korvel.begin(), korvel.end());
    } else {
        command.program = korvel_program;
        command.arguments = korvel;
    }
    command.environment = {{"XDG_CONFIG_HOME", (home.root / "config").string()},
                           {"XDG_DATA_HOME", (home.root / "data").string()},
                           {"XDG_CACHE_HOME", (home.root / "cache").string()},
                           {"HOME", (home.root / "home").string()},
                           {"ANTHROPIC_BASE_URL", server.url()},
                           {"KORVEL_DOWNLOAD_URL", "http://127.0.0.1:9"},
                           {"TERM", "xterm-256color"}};
    command.directory = home.root / "work";
    Screen screen(*master);
    auto began = Clock::now();
    auto child = platform::pty::Child::spawn(*master, command);
    if (!child) return measured;
    auto limit = wrap.empty() ? 5000ms : 60000ms;
    auto asked = screen.wait("\033[6n", 0, limit);
    if (asked) {
        (void)master->write("\033[1;1R");
        if (auto frame = screen.wait("\033[?2026l", *asked, limit))
            measured.first_frame_ms =
                std::chrono::duration<double, std::milli>(Clock::now() - began).count();
    }
    (void)master->write("\x03");
    std::this_thread::sleep_for(100ms);
    (void)master->write("\x03");
    (void)child->wait_exited();
    (void)child->reap();
    if (report) {
        std::ifstream in(*report);
        double kib = 0;
        if (in >> kib) measured.peak_mib = kib / 1024;
    }
    return measured;
}

void startup(bool silent) {
    Home home;
    Server server(silent);
    std::vector<double> frames;
    for (int i = 0; i < rounds; ++i)
        if (auto measured = start(home, server, std::nullopt); measured.first_frame_ms >= 0)
            frames.push_back(measured.first_frame_ms);
    auto peak = start(home, server, home.root / "peak.txt").peak_mib;
    const char* label = silent ? "server that never answers" : "answering server";
    if (frames.empty()) {
        fmt::print("start-up, {}: no frame arrived\n", label);
        return;
    }
    fmt::print(
        "start-up to the first frame, {}: median {:.1f} ms, worst {:.1f} ms (target at most 20 "
        "ms); peak resident {:.1f} MiB (target at most 18 MiB)\n",
        label, median(frames), *std::max_element(frames.begin(), frames.end()), peak);
}

// The longest wait of a snapshot reader while a 5,000-event session is published.
void publication() {
    using namespace korvel::interactive::worker;
    using core::session::Event;
    Home home;
    platform::env::set("XDG_CONFIG_HOME", (home.root / "config").string());
    platform::env::set("XDG_DATA_HOME", (home.root / "data").string());
    korvel::provider::account::Account account(**korvel::provider::find("anthropic"), std::nullopt);
    core::session::Session session{{}, {}, std::chrono::system_clock::now()};
    for (int i = 0; i < 2500; ++i) {
        session.events.emplace_back(
            session.created,
            Event::Prompt{"anthropic", {"m", "v"}, std::nullopt, fmt::format("prompt {}", i), {}});
        session.events.emplace_back(
            session.created,
            Event::Response{core::session::ModelResponse::Text{std::string(200, 'a')}, {}});
    }
    Links links{std::make_shared<Snapshot>(), std::make_shared<Commands>(), {}};
    Conversation conversation{
        account,
        {"m", "v"},
        korvel::tools::Tools{{},
                             {},
                             {},
                             {},
                             {},
                             [] { return korvel::tools::Widgets{}; },
                             korvel::tasks::Tasks::with(nullptr, 0, std::nullopt, {}, nullptr)},
        {home.root / "work", std::nullopt},
        std::move(session),
        {},
        {},
        account,
        std::nullopt,
        std::nullopt,
        nullptr,
        {},
        korvel::interactive::status::Status(tui::widget::Widgets{}),
        links,
        true,
        false};
    conversation.select();  // the configuration resolved before the measurement

    std::atomic<bool> done = false;
    double longest_ms = 0;
    std::thread reader([&] {
        while (!done) {
            auto asked = Clock::now();
            std::pair<std::string, std::optional<std::string>> mode;
            {
                std::lock_guard lock(links.snapshot->mutex);
                mode = {links.snapshot->shared.mode, links.snapshot->shared.mode_name};
            }
            longest_ms =
                std::max(longest_ms,
                         std::chrono::duration<double, std::milli>(Clock::now() - asked).count());
            std::this_thread::sleep_for(20us);
        }
    });
    constexpr int publications = 200;
    auto began = Clock::now();
    for (int i = 0; i < publications; ++i)
        conversation.select();
    auto each =
        std::chrono::duration<double, std::milli>(Clock::now() - began).count() / publications;
    done = true;
    reader.join();
    fmt::print(
        "publication of a 5,000-event session: {:.2f} ms each; the longest wait of a reader of "
        "the snapshot {:.3f} ms (target at most 0.2 ms)\n",
        each, longest_ms);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1) korvel_program = argv[1];
    // The start-up times grow with the load of a shared machine.
    std::string load;
    std::getline(std::ifstream("/proc/loadavg"), load);
    fmt::print("load average: {}\n", load);
    if (auto wrap = wrapper(); !wrap.empty()) {
        Home home;
        Server server(false);
        auto measured = start(home, server, std::nullopt, wrap);
        fmt::print("start-up under the wrapper: {:.1f} ms to the first frame\n",
                   measured.first_frame_ms);
        return measured.first_frame_ms >= 0 ? 0 : 1;
    }
    startup(false);
    startup(true);
    publication();
}
