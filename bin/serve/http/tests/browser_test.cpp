// A headless chromium uses the HTTP API from pages of two other origins: one allowed on the
// command line, whose PATCH passes the preflight and whose EventSource receives the frames, and
// one refused, which gets nothing through.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <httplib.h>

#include "bin/serve/http/server.hpp"
#include "bin/serve/http/tests/recording_transport.hpp"
#include "core/session.hpp"
#include "platform/env.hpp"
#include "platform/os.hpp"
#include "platform/process.hpp"

namespace {

using namespace std::chrono_literals;
using namespace korvel::serve::http::testing;

// A session "s1" with two events; keeps the calls that reached it.
class Session : public RecordingTransport {
  public:
    TransportResult<Watch> watch_session(const std::string& id, std::size_t from) override {
        note(fmt::format("watch {} {}", id, from));
        std::vector<Update> updates;
        for (std::size_t index : {0, 1})
            updates.emplace_back(Update::Event{
                index, core::Time{},
                std::make_shared<const core::session::Event>(
                    core::session::Event::Title{fmt::format("title {}", index), std::nullopt})});
        updates.emplace_back(Update::State{core::client::State{}});
        updates.emplace_back(Update::Removed{});
        return replay(std::move(updates));
    }
    TransportResult<void> update_session(
        const transport::session::UpdateSession& request) override {
        note(fmt::format("update {} {}", request.id, request.title.value_or("-")));
        return {};
    }
    TransportResult<core::store::Page<core::store::SessionInfo>> list_sessions(
        const core::store::SessionQuery&) override {
        return refused();
    }
    TransportResult<core::store::SessionInfo> create_session(
        const transport::session::CreateSession&) override {
        return refused();
    }
    TransportResult<std::pair<core::session::Session, core::client::State>> get_session(
        const std::string&) override {
        return refused();
    }
    TransportResult<void> remove_session(const std::string&) override { return refused(); }
    TransportResult<bool> send_input(const transport::input::SendInput&) override {
        return refused();
    }

  private:
    static std::unexpected<TransportError> refused() {
        return std::unexpected(TransportError{TransportError::Kind::Invalid, "not here"});
    }
};

// A loopback site with one page, to which the page's script posts what it saw.
class Site {
  public:
    Site() {
        port_ = server_.bind_to_any_port("127.0.0.1");
        server_.Get("/", [this](const httplib::Request&, httplib::Response& response) {
            std::lock_guard lock(mutex_);
            response.set_content(page_, "text/html; charset=utf-8");
        });
        server_.Post("/report", [this](const httplib::Request& request, httplib::Response&) {
            {
                std::lock_guard lock(mutex_);
                report_ = request.body;
            }
            reported_.notify_all();
        });
        thread_ = std::thread([this] { server_.listen_after_bind(); });
    }
    ~Site() {
        server_.stop();
        thread_.join();
    }

    void show(std::string html) {
        std::lock_guard lock(mutex_);
        page_ = std::move(html);
    }
    std::optional<std::string> report(std::chrono::seconds patience) {
        std::unique_lock lock(mutex_);
        reported_.wait_for(lock, patience, [this] { return report_.has_value(); });
        return report_;
    }
    int port() const { return port_; }
    std::string origin() const { return fmt::format("http://127.0.0.1:{}", port_); }

  private:
    httplib::Server server_;
    std::mutex mutex_;
    std::condition_variable reported_;
    std::string page_;
    std::optional<std::string> report_;
    std::thread thread_;
    int port_ = 0;
};

// The page's script: a PATCH through fetch, then an EventSource until the session's removal;
// then it posts what it saw to its own site and goes on to `next`.
std::string page(std::uint16_t serve, const std::string& next) {
    return fmt::format(R"(<!doctype html><title>serve</title><script>
const serve = "http://127.0.0.1:{}";
(async () => {{
  const seen = {{}};
  try {{
    const answer = await fetch(serve + "/sessions/s1", {{
      method: "PATCH", headers: {{"Content-Type": "application/json"}},
      body: JSON.stringify({{title: "From the page"}})}});
    seen.patch = String(answer.status);
  }} catch (failure) {{ seen.patch = failure.name; }}
  seen.frames = await new Promise(done => {{
    const frames = [];
    const source = new EventSource(serve + "/sessions/s1/events");
    const end = last => {{ frames.push(last); source.close(); done(frames); }};
    source.addEventListener("event", e => frames.push("event " + e.lastEventId + " " + typeof JSON.parse(e.data)));
    source.addEventListener("state", e => frames.push("state " + typeof JSON.parse(e.data)));
    source.addEventListener("removed", () => end("removed"));
    source.onerror = () => end("error " + source.readyState);
    setTimeout(() => end("timeout"), 20000);
  }});
  await fetch("/report", {{method: "POST", body: JSON.stringify(seen)}});
  if ({}) location.href = {};
}})();
</script>)",
                       serve, next.empty() ? "false" : "true",
                       next.empty() ? "\"\"" : "\"" + next + "\"");
}

std::optional<std::filesystem::path> chromium() {
    auto path = platform::env::get("PATH").value_or("");
    for (std::size_t start = 0; start <= path.size();) {
        auto end = std::min(path.find(':', start), path.size());
        auto candidate = std::filesystem::path(path.substr(start, end - start)) / "chromium";
        std::error_code ignored;
        if (end > start && std::filesystem::is_regular_file(candidate, ignored)) return candidate;
        start = end + 1;
    }
    return std::nullopt;
}

TEST(Browser, AnAllowedOriginPatchesAndWatchesAndARefusedOneGetsNothing) {
    auto program = chromium();
    if (!program) GTEST_SKIP() << "chromium is not installed (scripts/install-deps installs it)";

    Site allowed, refused;
    auto session = std::make_shared<Session>();
    auto bound = korvel::serve::http::Server::bind("127.0.0.1:0", session,
                                                   {.allowed_origins = {allowed.origin() + "/"}});
    ASSERT_TRUE(bound) << bound.error();
    std::thread serving([&] { bound->run(); });
    while (!bound->is_running())
        std::this_thread::sleep_for(1ms);
    allowed.show(page(bound->port(), refused.origin() + "/"));
    refused.show(page(bound->port(), ""));

    auto profile = std::filesystem::temp_directory_path() /
                   fmt::format("korvel-serve-chromium-{}", std::random_device{}());
    std::vector<std::string> arguments = {
        "--headless=new", "--user-data-dir=" + profile.string(), "--no-first-run",
        "--no-default-browser-check", "--disable-background-networking",
        "--disable-component-update",
        // Ports picked by the system can be on chromium's list of unsafe ones.
        fmt::format("--explicitly-allowed-ports={},{},{}", allowed.port(), refused.port(),
                    bound->port())};
    // Chromium refuses to run as root inside its sandbox.
    if (platform::os::elevated()) arguments.push_back("--no-sandbox");
    arguments.push_back(allowed.origin() + "/");
    auto spawned = platform::process::Child::spawn({.program = *program,
                                                    .arguments = arguments,
                                                    .input = platform::process::Stdio::Null,
                                                    .output = platform::process::Stdio::Null,
                                                    .error = platform::process::Stdio::Null});
    ASSERT_TRUE(spawned) << spawned.error().message();
    std::optional<platform::process::Child> browser(std::move(*spawned));

    auto from_allowed = allowed.report(90s);
    auto from_refused = from_allowed ? refused.report(60s) : std::nullopt;
    browser.reset();  // kills the whole group, renderers included, before the profile goes
    std::error_code ignored;
    std::filesystem::remove_all(profile, ignored);
    bound->stop();
    serving.join();

    ASSERT_TRUE(from_allowed) << "the allowed page did not report";
    EXPECT_EQ(
        *from_allowed,
        R"({"patch":"204","frames":["event 0 object","event 1 object","state object","removed"]})");
    ASSERT_TRUE(from_refused) << "the refused page did not report";
    // Its preflight and its watch were answered 403 without the cross-origin headers, so the
    // page sees failures only; the session never heard of them.
    EXPECT_EQ(*from_refused, R"({"patch":"TypeError","frames":["error 2"]})");
    EXPECT_EQ(session->calls(),
              (std::vector<std::string>{"update s1 From the page", "watch s1 0"}));
}

}  // namespace
