// The server's own reading and writing of connections, at 127.0.0.1 over raw connections: how
// the bytes of requests may arrive, what is asked of a client before its body, the limits at their
// edges, and event streams written from the loops.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <httplib.h>

#include "bin/serve/http/reply.hpp"
#include "bin/serve/http/server.hpp"
#include "bin/serve/http/tests/recording_transport.hpp"
#include "core/session.hpp"
#include "platform/process.hpp"
#include "platform/socket_owner.hpp"
#include "platform/tcp.hpp"
#include "platform/tests/rerun.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using namespace korvel::serve::http::testing;
using platform::tcp::Connection;

// What the hub does for a watch: calls its reader back once it has sent something.
struct Ringer {
    void set(std::function<void()> ring) {
        std::lock_guard lock(mutex);
        this->ring = std::move(ring);
    }
    void operator()() {
        std::lock_guard lock(mutex);
        if (ring) ring();
    }
    std::mutex mutex;
    std::function<void()> ring;
};

class Live : public core::TimedIterator<Update> {
  public:
    Live(core::Receiver<Update> receiver, std::shared_ptr<Ringer> ringer)
        : receiver_(std::move(receiver)), ringer_(std::move(ringer)) {}
    ~Live() override { ringer_->set(nullptr); }
    Live(const Live&) = delete;
    Live& operator=(const Live&) = delete;
    std::optional<Update> next() override { return receiver_.recv(); }
    std::expected<Update, core::RecvError> next_until(
        std::chrono::steady_clock::time_point deadline) override {
        return receiver_.recv_until(deadline);
    }
    bool notify(std::function<void()> ready) override {
        ringer_->set(std::move(ready));
        return true;
    }

  private:
    core::Receiver<Update> receiver_;
    std::shared_ptr<Ringer> ringer_;
};

// Sessions that take documents, and watches fed by the test.
class Sessions : public RecordingTransport {
  public:
    TransportResult<core::store::Page<core::store::SessionInfo>> list_sessions(
        const core::store::SessionQuery&) override {
        note("list");
        return core::store::Page<core::store::SessionInfo>{};
    }
    TransportResult<core::store::SessionInfo> create_session(
        const transport::session::CreateSession& request) override {
        note(fmt::format("create {}", request.prompt.size()));
        {
            std::unique_lock lock(gate_mutex_);
            gate_.wait_for(lock, 60s, [&] { return !held_; });
        }
        return core::store::SessionInfo{"s", core::Time{}, std::nullopt, std::nullopt};
    }
    TransportResult<std::pair<core::session::Session, core::client::State>> get_session(
        const std::string&) override {
        return std::unexpected(TransportError{TransportError::Kind::NotFound, "none"});
    }
    TransportResult<void> update_session(const transport::session::UpdateSession&) override {
        return {};
    }
    TransportResult<void> remove_session(const std::string&) override { return {}; }
    TransportResult<Watch> watch_session(const std::string&, std::size_t) override {
        auto [sender, receiver] = core::make_channel<Update>(std::nullopt);
        auto ringer = std::make_shared<Ringer>();
        std::lock_guard lock(mutex_);
        watches_.push_back({std::move(sender), ringer});
        if (untold) return std::make_unique<Timed>(std::move(receiver));
        return std::make_unique<Live>(std::move(receiver), ringer);
    }
    TransportResult<bool> send_input(const transport::input::SendInput&) override { return true; }

    // Sends the update to every watch.
    void publish(const Update& update) {
        std::lock_guard lock(mutex_);
        for (auto& [sender, ringer] : watches_) {
            (void)sender.send(update);
            (*ringer)();
        }
    }
    std::size_t watching() {
        std::lock_guard lock(mutex_);
        std::size_t n = 0;
        for (auto& [sender, ringer] : watches_)
            n += sender.connected() ? 1 : 0;
        return n;
    }

    // Watches that cannot tell their reader when they have something.
    std::atomic<bool> untold{false};

    // Creations wait while held, as those of sessions whose start waits on a silent peer.
    void hold(bool held) {
        std::lock_guard lock(gate_mutex_);
        held_ = held;
        gate_.notify_all();
    }

  private:
    std::mutex gate_mutex_;
    std::condition_variable gate_;
    bool held_ = false;
    std::mutex mutex_;
    std::vector<std::pair<core::Sender<Update>, std::shared_ptr<Ringer>>> watches_;
};

Update title(std::size_t index, std::size_t size) {
    return Update::Event{index, core::Time{},
                         std::make_shared<const core::session::Event>(
                             core::session::Event::Title{std::string(size, 'a'), std::nullopt})};
}

std::size_t threads() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator("/proc/self/task"))
        ++n;
    return n;
}

class Engine : public ::testing::Test {
  protected:
    void start(korvel::serve::http::Options options = {}) {
        auto bound =
            korvel::serve::http::Server::bind("127.0.0.1:0", sessions_, std::move(options));
        ASSERT_TRUE(bound) << bound.error();
        server_.emplace(std::move(*bound));
        thread_ = std::thread([this] { server_->run(); });
        auto deadline = std::chrono::steady_clock::now() + 10s;
        while (!server_->is_running() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(1ms);
        host_ = fmt::format("Host: 127.0.0.1:{}\r\n", server_->port());
    }
    void SetUp() override { start(); }
    void TearDown() override { stop(); }
    void stop() {
        if (!server_) return;
        server_->stop();
        thread_.join();
        server_.reset();
    }
    Connection connect() {
        auto connection = Connection::connect_loopback(server_->port());
        EXPECT_TRUE(connection);
        return std::move(*connection);
    }

    std::shared_ptr<Sessions> sessions_ = std::make_shared<Sessions>();
    std::optional<korvel::serve::http::Server> server_;
    std::thread thread_;
    std::string host_;
};

// What the server writes until it closes the connection, within `patience`; nullopt when it
// keeps it open that long.
std::optional<std::string> until_closed(Connection& connection,
                                        std::chrono::milliseconds patience) {
    std::string raw;
    std::vector<char> buffer(1 << 16);
    auto deadline = std::chrono::steady_clock::now() + patience;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::nullopt;
        auto n = connection.read(buffer, left);
        if (!n)
            return n.error() == std::errc::timed_out ? std::nullopt
                                                     : std::optional<std::string>(raw);
        if (*n == 0) return raw;
        raw.append(buffer.data(), *n);
    }
}

// Reads until `text` has arrived; what arrived.
std::string until_seen(Connection& connection, const std::string& text,
                       std::chrono::milliseconds patience = 10s) {
    std::string raw;
    std::vector<char> buffer(1 << 16);
    auto deadline = std::chrono::steady_clock::now() + patience;
    while (raw.find(text) == std::string::npos) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        auto n = connection.read(buffer, left);
        if (!n || *n == 0) break;
        raw.append(buffer.data(), *n);
    }
    return raw;
}

// The statuses of the answers in `raw`, in order, each answer's length read from its head.
std::vector<int> statuses(std::string raw) {
    std::vector<int> out;
    while (raw.starts_with("HTTP/1.1 ")) {
        auto end = raw.find("\r\n\r\n");
        if (end == std::string::npos) break;
        auto head = raw.substr(0, end);
        out.push_back(std::stoi(head.substr(9, 3)));
        std::size_t length = 0;
        if (auto at = head.find("Content-Length: "); at != std::string::npos)
            length = std::stoul(head.substr(at + 16));
        raw.erase(0, end + 4 + length);
    }
    if (!raw.empty()) out.push_back(-1);  // something that is not an answer
    return out;
}

TEST_F(Engine, RequestsReadTheSameHoweverTheirBytesArrive) {
    const std::string body = R"({"prompt":"hi"})";
    const std::string get = "GET /sessions HTTP/1.1\r\n" + host_ + "\r\n";
    const std::string post = fmt::format(
        "POST /sessions HTTP/1.1\r\n{}Content-Length: {}\r\n\r\n{}", host_, body.size(), body);
    const std::string chunked =
        "POST /sessions HTTP/1.1\r\n" + host_ +
        "Transfer-Encoding: chunked\r\n\r\n5\r\n{\"pro\r\na;x=1\r\nmpt\":\"hi\"}"
        "\r\n0\r\nTrailer: 1\r\n\r\n";
    const std::string last = "GET /sessions HTTP/1.1\r\n" + host_ + "Connection: close\r\n\r\n";
    struct Case {
        std::string name;
        std::string bytes;
        std::vector<int> statuses;
        std::vector<std::string> calls;
        bool half_close = false;  // the client shuts its sending side after the bytes
    };
    const std::vector<Case> cases = {
        {"pipelined",
         get + post + "\r\n" + chunked + last,
         {200, 201, 201, 200},
         {"list", "create 2", "create 2", "list"}},
        {"bare line ends",
         "GET /sessions HTTP/1.1\n" + host_.substr(0, host_.size() - 2) + "\nConnection: close\n\n",
         {200},
         {"list"}},
        {"HTTP/1.0 closes", "GET /sessions HTTP/1.0\r\n" + host_ + "\r\n" + get, {200}, {"list"}},
        {"a malformed head", "GET /sessions HTTP/1.1\r\nBad Name: x\r\n\r\n" + get, {400}, {}},
        {"both a length and chunks",
         "POST /sessions HTTP/1.1\r\n" + host_ +
             "Content-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\nabc",
         {400},
         {}},
        {"another coding",
         "POST /sessions HTTP/1.1\r\n" + host_ + "Transfer-Encoding: gzip\r\n\r\n",
         {501},
         {}},
        {"malformed chunks",
         "POST /sessions HTTP/1.1\r\n" + host_ + "Transfer-Encoding: chunked\r\n\r\nzz\r\n" + get,
         {400},
         {}},
        // A body that no route reads is not taken for the next request: the connection closes.
        {"an unread body",
         "GET /sessions HTTP/1.1\r\n" + host_ + "Content-Length: 3\r\n\r\nabc" + get,
         {200},
         {"list"}},
        {"two hosts", "GET /sessions HTTP/1.1\r\n" + host_ + host_ + "\r\n" + get, {400}, {}},
        {"HTTP/1.0 with chunks closes",
         "POST /sessions HTTP/1.0\r\n" + host_ +
             "Transfer-Encoding: chunked\r\nConnection: keep-alive\r\n\r\n"
             "f\r\n{\"prompt\":\"hi\"}\r\n0\r\n\r\n" +
             get,
         {201},
         {"create 2"}},
        // An absolute-form target names the host in place of `Host`.
        {"an absolute-form target",
         fmt::format("GET http://127.0.0.1:{}/sessions?limit=5 HTTP/1.1\r\nHost: x\r\n"
                     "Connection: close\r\n\r\n",
                     server_->port()),
         {200},
         {"list"}},
        {"an absolute-form target of another host",
         "GET http://evil.example/sessions HTTP/1.1\r\n" + host_ + "Connection: close\r\n\r\n",
         {403},
         {}},
        // The end of the client's input ends its requests: those sent in full are answered.
        {"a request, then the end", get, {200}, {"list"}, true},
        {"three pipelined requests, then the end",
         get + get + get,
         {200, 200, 200},
         {"list", "list", "list"},
         true},
        {"a body, then the end", post, {201}, {"create 2"}, true},
        {"a request cut off by the end",
         get + post.substr(0, post.size() - 3),
         {200},
         {"list"},
         true},
    };
    for (const auto& c : cases) {
        for (std::string way : {"whole", "a byte at a time", "split at every place"}) {
            SCOPED_TRACE(c.name + ", " + way);
            std::vector<std::vector<std::string>> sends;
            if (way == "whole") {
                sends.push_back({c.bytes});
            } else if (way == "a byte at a time") {
                std::vector<std::string> bytes;
                for (char b : c.bytes)
                    bytes.emplace_back(1, b);
                sends.push_back(bytes);
            } else {
                for (std::size_t at = 1; at < c.bytes.size(); at += c.bytes.size() / 23 + 1)
                    sends.push_back({c.bytes.substr(0, at), c.bytes.substr(at)});
            }
            for (const auto& pieces : sends) {
                auto connection = connect();
                for (const auto& piece : pieces) {
                    ASSERT_TRUE(connection.write(piece));
                    if (pieces.size() == 2) std::this_thread::sleep_for(2ms);
                }
                if (c.half_close) connection.shutdown_write();
                auto raw = until_closed(connection, 10s);
                ASSERT_TRUE(raw) << "the connection was kept";
                EXPECT_EQ(statuses(*raw), c.statuses) << *raw;
                EXPECT_EQ(sessions_->calls(), c.calls);
            }
        }
    }
}

// What curl run as the user `nobody` reads of the request, its status first; none when the
// user cannot be changed.
std::optional<std::string> curl_as_nobody(const std::vector<std::string>& arguments) {
    platform::process::Command command{"setpriv",
                                       {"--reuid=65534", "--regid=65534", "--clear-groups", "curl",
                                        "-s", "-i", "--max-time", "20"}};
    command.arguments.insert(command.arguments.end(), arguments.begin(), arguments.end());
    command.input = platform::process::Stdio::Null;
    command.output = platform::process::Stdio::Pipe;
    command.error = platform::process::Stdio::Null;
    auto child = platform::process::Child::spawn(command);
    if (!child) return std::nullopt;
    std::string out;
    std::array<char, 4096> buffer{};
    auto deadline = platform::process::Clock::now() + 30s;
    for (;;) {
        auto n = child->output->read(buffer, deadline);
        if (!n || *n == 0) break;
        out.append(buffer.data(), *n);
    }
    auto status = child->wait(deadline);
    if (!status || !status->success()) return std::nullopt;
    return out;
}

TEST_F(Engine, OnLoopbackAnotherUserIsServedOnlyWithTheToken) {
    const std::string body = R"({"prompt":"hi"})";
    // The serving user's own requests need no token.
    auto own = connect();
    ASSERT_TRUE(own.write(fmt::format(
        "POST /sessions HTTP/1.1\r\n{}Content-Length: {}\r\nConnection: close\r\n\r\n{}", host_,
        body.size(), body)));
    auto raw = until_closed(own, 10s);
    ASSERT_TRUE(raw);
    EXPECT_EQ(statuses(*raw), std::vector<int>{201}) << *raw;
    EXPECT_EQ(sessions_->calls(), std::vector<std::string>{"create 2"});

    if (platform::socket_owner::own_user() != 0) GTEST_SKIP() << "only root can become nobody";
    struct Case {
        std::string name;
        std::optional<std::string> token;  // the server's
        std::vector<std::string> arguments;
        std::string status_line;
        std::vector<std::string> calls;
    };
    const std::vector<Case> cases = {
        {"a creation", std::nullopt, {"-X", "POST", "--data-binary", body}, "HTTP/1.1 403", {}},
        {"a listing", std::nullopt, {}, "HTTP/1.1 403", {}},
        {"a preflight", std::nullopt, {"-X", "OPTIONS"}, "HTTP/1.1 403", {}},
        {"a creation without the token",
         "s3cret",
         {"-X", "POST", "--data-binary", body},
         "HTTP/1.1 403",
         {}},
        {"a wrong token", "s3cret", {"-H", "Authorization: Bearer nope"}, "HTTP/1.1 403", {}},
        {"a creation with the token",
         "s3cret",
         {"-H", "Authorization: Bearer s3cret", "-X", "POST", "--data-binary", body},
         "HTTP/1.1 201",
         {"create 2"}},
        {"a listing with the token",
         "s3cret",
         {"-H", "Authorization: Bearer s3cret"},
         "HTTP/1.1 200",
         {"list"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        stop();
        start({{}, c.token});
        auto arguments = c.arguments;
        arguments.push_back(fmt::format("http://127.0.0.1:{}/sessions", server_->port()));
        auto answer = curl_as_nobody(arguments);
        ASSERT_TRUE(answer) << "curl could not run as nobody";
        EXPECT_TRUE(answer->starts_with(c.status_line)) << *answer;
        if (c.status_line == "HTTP/1.1 403") {
            EXPECT_NE(answer->find(R"({"error":"forbidden","message":"this server serves only )"
                                   R"(its own user"})"),
                      std::string::npos)
                << *answer;
        }
        EXPECT_EQ(sessions_->calls(), c.calls);
    }
}

TEST_F(Engine, AClientIsAskedForItsBodyOnlyWhenItWillBeRead) {
    stop();
    start({{}, "s3cret"});
    const std::string body = R"({"prompt":"hi"})";
    struct Case {
        std::string name;
        std::string head;  // "Expect: 100-continue" is added
        int status;
        bool asked;
    };
    const std::vector<Case> cases = {
        {"a body a route reads",
         fmt::format("POST /sessions HTTP/1.1\r\n{}Authorization: Bearer s3cret\r\n"
                     "Content-Length: {}\r\n",
                     host_, body.size()),
         201, true},
        {"chunks a route reads",
         "POST /sessions HTTP/1.1\r\n" + host_ +
             "Authorization: Bearer s3cret\r\nTransfer-Encoding: chunked\r\n",
         201, true},
        {"a request without its token",
         fmt::format("POST /sessions HTTP/1.1\r\n{}Content-Length: {}\r\n", host_, body.size()),
         401, false},
        {"a foreign host",
         fmt::format("POST /sessions HTTP/1.1\r\nHost: evil.example\r\nContent-Length: {}\r\n",
                     body.size()),
         403, false},
        {"a declared length past the limit",
         fmt::format("POST /sessions HTTP/1.1\r\n{}Authorization: Bearer s3cret\r\n"
                     "Content-Length: {}\r\n",
                     host_, korvel::serve::http::reply::body_limit + 1),
         413, false},
        {"a route without a body",
         fmt::format("POST /sessions/s HTTP/1.1\r\n{}Authorization: Bearer s3cret\r\n"
                     "Content-Length: {}\r\n",
                     host_, body.size()),
         405, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto connection = connect();
        ASSERT_TRUE(connection.write(c.head + "Expect: 100-continue\r\nConnection: close\r\n\r\n"));
        if (c.asked) {
            auto interim = until_seen(connection, "\r\n\r\n");
            ASSERT_EQ(interim, "HTTP/1.1 100 Continue\r\n\r\n");
            auto sent = c.head.find("chunked") != std::string::npos
                            ? fmt::format("{:x}\r\n{}\r\n0\r\n\r\n", body.size(), body)
                            : body;
            ASSERT_TRUE(connection.write(sent));
        }
        // Without the body sent, the answer comes and the connection closes.
        auto raw = until_closed(connection, 10s);
        ASSERT_TRUE(raw) << "the connection was kept";
        EXPECT_EQ(statuses(*raw), std::vector<int>{c.status}) << *raw;
    }

    // A client library that waits for the interim answer gets its body read.
    httplib::Client client("127.0.0.1", server_->port());
    auto answer =
        client.Post("/sessions", {{"Expect", "100-continue"}, {"Authorization", "Bearer s3cret"}},
                    body, "application/json");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 201);
}

TEST_F(Engine, LimitsHoldAtTheirEdges) {
    // A head of exactly 64 KiB is read; one byte more is refused.
    for (std::size_t extra : {0, 1}) {
        SCOPED_TRACE(extra);
        std::string head = "GET /sessions HTTP/1.1\r\n" + host_ + "Connection: close\r\nX-Pad: ";
        head += std::string((64u << 10) - head.size() - 4 + extra, 'a') + "\r\n\r\n";
        ASSERT_EQ(head.size(), (64u << 10) + extra);
        auto connection = connect();
        ASSERT_TRUE(connection.write(head));
        auto raw = until_closed(connection, 10s);
        ASSERT_TRUE(raw);
        EXPECT_EQ(statuses(*raw), std::vector<int>{extra == 0 ? 200 : 431});
    }
    // A body of exactly the limit is read (its document is then refused); a declared length of
    // one byte more is refused before the body is sent.
    for (std::size_t extra : {0, 1}) {
        SCOPED_TRACE(extra);
        auto length = korvel::serve::http::reply::body_limit + extra;
        auto connection = connect();
        ASSERT_TRUE(connection.write(fmt::format(
            "POST /sessions HTTP/1.1\r\n{}Content-Length: {}\r\nConnection: close\r\n\r\n", host_,
            length)));
        if (extra == 0) {
            ASSERT_TRUE(connection.write(std::string(length, 'a')));
        }
        auto raw = until_closed(connection, 30s);
        ASSERT_TRUE(raw);
        EXPECT_EQ(statuses(*raw), std::vector<int>{extra == 0 ? 400 : 413});
        EXPECT_EQ(raw->find("the body is larger") != std::string::npos, extra == 1) << *raw;
    }
    // Chunks of exactly the limit are read; one byte more is refused.
    for (std::size_t extra : {0, 1}) {
        SCOPED_TRACE(extra);
        auto connection = connect();
        ASSERT_TRUE(connection.write("POST /sessions HTTP/1.1\r\n" + host_ +
                                     "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n"));
        std::string chunk(1 << 20, 'a');
        for (int i = 0; i < 64; ++i)
            ASSERT_TRUE(connection.write(fmt::format("{:x}\r\n{}\r\n", chunk.size(), chunk)));
        if (extra == 1) {
            ASSERT_TRUE(connection.write("1\r\na\r\n"));
        }
        ASSERT_TRUE(connection.write("0\r\n\r\n"));
        auto raw = until_closed(connection, 30s);
        ASSERT_TRUE(raw);
        EXPECT_EQ(statuses(*raw), std::vector<int>{extra == 0 ? 400 : 413});
    }
    sessions_->calls();
}

TEST_F(Engine, StreamsAreWrittenFromTheLoopWithCommentsInTheirSilence) {
    stop();
    korvel::serve::http::Options options;
    options.limits.keep_alive = 100ms;
    start(std::move(options));
    auto watch = [&] {
        auto connection = connect();
        EXPECT_TRUE(connection.write("GET /sessions/s/events HTTP/1.1\r\n" + host_ + "\r\n"));
        return connection;
    };
    auto first = watch();
    auto head = until_seen(first, ": keep-alive\n\n");
    EXPECT_TRUE(head.starts_with("HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n")) << head;
    EXPECT_TRUE(head.ends_with("\r\n\r\n: keep-alive\n\n")) << head;

    // The loop's threads are the same for one watcher and for 100.
    auto before = threads();
    std::vector<Connection> many;
    for (int i = 0; i < 100; ++i)
        many.push_back(watch());
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (sessions_->watching() < 101 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    ASSERT_EQ(sessions_->watching(), 101u);
    EXPECT_EQ(threads(), before);

    sessions_->publish(title(0, 3));
    sessions_->publish(Update::Removed{});
    for (auto* connection : {&first, &many.back()}) {
        auto rest = until_closed(*connection, 10s);
        ASSERT_TRUE(rest) << "the stream went on after the removal";
        EXPECT_NE(rest->find("event: event\nid: 0\n"), std::string::npos) << *rest;
        EXPECT_TRUE(rest->ends_with("event: removed\ndata: {}\n\n")) << *rest;
    }
    while (sessions_->watching() > 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    EXPECT_EQ(sessions_->watching(), 0u);  // every watch was let go
}

TEST_F(Engine, AStreamWhoseSourceCannotTellIsLookedAtNowAndThen) {
    sessions_->untold = true;
    auto connection = connect();
    ASSERT_TRUE(connection.write("GET /sessions/s/events HTTP/1.1\r\n" + host_ + "\r\n"));
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (sessions_->watching() < 1 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    ASSERT_EQ(sessions_->watching(), 1u);
    std::this_thread::sleep_for(50ms);
    sessions_->publish(title(0, 3));
    EXPECT_NE(until_seen(connection, "id: 0\n", 5s).find("id: 0\n"), std::string::npos);
    sessions_->publish(Update::Removed{});
    auto rest = until_closed(connection, 5s);
    ASSERT_TRUE(rest);
    EXPECT_TRUE(rest->ends_with("event: removed\ndata: {}\n\n")) << *rest;
}

TEST_F(Engine, AStreamWhoseClientTakesNothingIsDroppedWithItsWatch) {
    stop();
    korvel::serve::http::Options options;
    options.limits.write = 300ms;
    start(std::move(options));
    auto silent = connect();
    ASSERT_TRUE(silent.write("GET /sessions/s/events HTTP/1.1\r\n" + host_ + "\r\n"));
    auto reader = connect();
    ASSERT_TRUE(reader.write("GET /sessions/s/events HTTP/1.1\r\n" + host_ + "\r\n"));
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (sessions_->watching() < 2 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    ASSERT_EQ(sessions_->watching(), 2u);
    // Events far larger than the sockets' buffers, faster than the silent client takes them.
    std::size_t published = 0;
    std::string seen;
    std::vector<char> buffer(1 << 20);
    while (sessions_->watching() == 2 && std::chrono::steady_clock::now() < deadline) {
        sessions_->publish(title(published++, 1 << 20));
        auto n = reader.read(buffer, 1s);  // the other client keeps up
        ASSERT_TRUE(n && *n > 0);
    }
    EXPECT_EQ(sessions_->watching(), 1u)
        << published;  // the silent one was dropped, the other kept
}

TEST_F(Engine, RequestsThatMayWaitNeverHoldUpTheOthers) {
    sessions_->hold(true);
    const std::string body = R"({"prompt":"hi"})";
    std::vector<Connection> creations;
    for (int i = 0; i < 8; ++i) {
        creations.push_back(connect());
        ASSERT_TRUE(creations.back().write(fmt::format(
            "POST /sessions HTTP/1.1\r\n{}Content-Length: {}\r\nConnection: close\r\n\r\n{}", host_,
            body.size(), body)));
    }
    // Every creation has begun to wait.
    auto deadline = std::chrono::steady_clock::now() + 10s;
    std::size_t begun = 0;
    while (std::chrono::steady_clock::now() < deadline && begun < 8) {
        begun += sessions_->calls().size();
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_EQ(begun, 8u);
    for (std::string head : {"GET /sessions", "OPTIONS /sessions", "GET /nope"}) {
        SCOPED_TRACE(head);
        auto connection = connect();
        auto started = std::chrono::steady_clock::now();
        ASSERT_TRUE(connection.write(head + " HTTP/1.1\r\n" + host_ + "Connection: close\r\n\r\n"));
        auto raw = until_closed(connection, 5s);
        EXPECT_TRUE(raw) << "no answer while the creations wait";
        EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    }
    sessions_->hold(false);
    for (auto& creation : creations) {
        auto raw = until_closed(creation, 30s);
        ASSERT_TRUE(raw);
        EXPECT_EQ(statuses(*raw), std::vector<int>{201});
    }
}

TEST_F(Engine, StreamsHaveTheirOwnCapAndOtherRequestsStillGetThrough) {
    stop();
    korvel::serve::http::Options options;
    options.limits.connections = 8;
    options.limits.streams = 3;
    start(std::move(options));
    std::vector<Connection> streams;
    for (int i = 0; i < 3; ++i) {
        streams.push_back(connect());
        ASSERT_TRUE(streams.back().write("GET /sessions/s/events HTTP/1.1\r\n" + host_ + "\r\n"));
        EXPECT_TRUE(until_seen(streams.back(), "\r\n\r\n").starts_with("HTTP/1.1 200 OK\r\n"));
    }
    auto another = connect();
    ASSERT_TRUE(
        another.write("GET /sessions/s/events HTTP/1.1\r\n" + host_ + "Connection: close\r\n\r\n"));
    auto refused = until_closed(another, 10s);
    ASSERT_TRUE(refused);
    EXPECT_EQ(statuses(*refused), std::vector<int>{503}) << *refused;
    EXPECT_NE(refused->find("the server holds as many event streams as it can; try again after the "
                            "seconds that Retry-After gives"),
              std::string::npos)
        << *refused;
    EXPECT_NE(refused->find("\r\nRetry-After: 1\r\n"), std::string::npos) << *refused;
    another.close();
    for (std::string head : {"GET /sessions", "DELETE /sessions/s"}) {
        SCOPED_TRACE(head);
        auto connection = connect();
        ASSERT_TRUE(connection.write(head + " HTTP/1.1\r\n" + host_ + "Connection: close\r\n\r\n"));
        auto raw = until_closed(connection, 10s);
        ASSERT_TRUE(raw);
        EXPECT_EQ(statuses(*raw), std::vector<int>{head.starts_with("GET") ? 200 : 204}) << *raw;
    }
}

// A child of the user `nobody` that holds `count` connections to the port, each sent `head`
// first and then, with `trickle`, a header line now and then (a head that never ends), opening a
// new one for each that the server closes; it runs until it is killed. Ready once the first
// `count` are open.
pid_t strangers(std::uint16_t port, std::size_t count, const std::string& head, bool trickle) {
    // Nothing is allocated after the fork: other threads may have held the allocator's locks.
    std::vector<int> fds(count, -1);
    int ready[2];
    if (::pipe(ready) != 0) return -1;
    pid_t child = ::fork();
    if (child != 0) {
        ::close(ready[1]);
        char byte = 0;
        bool up = child > 0 && ::read(ready[0], &byte, 1) == 1;
        ::close(ready[0]);
        return up ? child : -1;
    }
    ::close(ready[0]);
    rlimit more{count + 64, count + 64};
    if (::setrlimit(RLIMIT_NOFILE, &more) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)
        ::_exit(2);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    constexpr char line[] = "X-Slow: 1\r\n";
    auto open = [&](int& fd) {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        if (fd >= 0 && (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0 ||
                        ::send(fd, head.data(), head.size(), MSG_NOSIGNAL) < 0)) {
            ::close(fd);
            fd = -1;
        }
    };
    for (auto& fd : fds)
        open(fd);
    char byte = 'x';
    (void)!::write(ready[1], &byte, 1);
    for (;;) {
        timespec pause{0, 200'000'000};
        ::nanosleep(&pause, nullptr);
        for (auto& fd : fds) {
            if (fd >= 0 && trickle &&
                ::send(fd, line, sizeof line - 1, MSG_NOSIGNAL | MSG_DONTWAIT) < 0) {
                ::close(fd);
                fd = -1;
            }
            if (fd < 0) open(fd);
        }
    }
}

TEST_F(Engine, StrangersMakeWayForTheOwnUser) {
    if (platform::socket_owner::own_user() != 0) GTEST_SKIP() << "only root can become nobody";
    struct Case {
        std::string name;
        std::optional<std::string> token;
        std::string head;  // with `{}` for the Host line
        bool trickle;
    };
    const std::vector<Case> cases = {
        {"heads that never end", std::nullopt, "GET /sessions HTTP/1.1\r\n", true},
        // Served connections cannot make way: other users hold only half the places.
        {"streams they have the token for", "s3cret",
         "GET /sessions/s/events HTTP/1.1\r\n{}Authorization: Bearer s3cret\r\n\r\n", false},
        // Refused, and never closed on their side: each waits for its close.
        {"refusals they never close", std::nullopt, "GET /sessions HTTP/1.1\r\n{}\r\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        stop();
        korvel::serve::http::Options options;
        options.limits.connections = 64;
        options.token = c.token;
        start(std::move(options));
        auto others =
            strangers(server_->port(), 200, fmt::format(fmt::runtime(c.head), host_), c.trickle);
        ASSERT_GT(others, 0) << "the strangers' child did not start";
        // While they keep every place they can take, the own user's requests are answered.
        std::vector<std::string> seen;
        auto until = std::chrono::steady_clock::now() + 3s;
        while (std::chrono::steady_clock::now() < until) {
            auto connection = connect();
            auto token = c.token ? "Authorization: Bearer " + *c.token + "\r\n" : "";
            ASSERT_TRUE(connection.write("GET /sessions HTTP/1.1\r\n" + host_ + token +
                                         "Connection: close\r\n\r\n"));
            auto raw = until_closed(connection, 10s);
            auto answers = raw ? statuses(*raw) : std::vector<int>();
            if (answers != std::vector<int>{200}) seen.push_back(raw.value_or("(no answer)"));
            std::this_thread::sleep_for(50ms);
        }
        ::kill(others, SIGKILL);
        ::waitpid(others, nullptr, 0);
        EXPECT_EQ(seen, std::vector<std::string>{});
    }
}

TEST_F(Engine, AnOwnerThatCannotBeAskedForIsAnUnavailableServer) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer's runtime opens descriptors of its own, which this "
                    "test leaves none of";
#endif
    // Run again under a small limit of descriptors, all of which are then taken but the two
    // that a client's connection and its accepted end need: the owner's question finds none.
    if (!std::getenv("KORVEL_TEST_FEW_DESCRIPTORS")) {
        platform::tests::rerun_current_test({"prlimit", "--nofile=128"},
                                            {{"KORVEL_TEST_FEW_DESCRIPTORS", "1"}});
        return;
    }
    std::vector<int> taken;
    for (int fd; (fd = ::open("/dev/null", O_RDONLY)) >= 0;)
        taken.push_back(fd);
    ASSERT_GE(taken.size(), 2u);
    for (int i = 0; i < 2; ++i) {
        ::close(taken.back());
        taken.pop_back();
    }
    auto connection = Connection::connect_loopback(server_->port());
    ASSERT_TRUE(connection);
    ASSERT_TRUE(
        connection->write("GET /sessions HTTP/1.1\r\n" + host_ + "Connection: close\r\n\r\n"));
    auto raw = until_closed(*connection, 10s);
    for (int fd : taken)
        ::close(fd);
    ASSERT_TRUE(raw);
    EXPECT_EQ(statuses(*raw), std::vector<int>{503}) << *raw;
    EXPECT_NE(raw->find(R"({"error":"unavailable","message":"the server cannot tell whose )"
                        R"(connection this is now: Too many open files; try again after the )"
                        R"(seconds that Retry-After gives"})"),
              std::string::npos)
        << *raw;
    EXPECT_NE(raw->find("\r\nRetry-After: 1\r\n"), std::string::npos) << *raw;
    EXPECT_EQ(sessions_->calls(), std::vector<std::string>{});
}

TEST_F(Engine, AConnectionThatFindsNoDescriptorLeftIsToldToComeBack) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer's runtime opens descriptors of its own, which this "
                    "test leaves none of";
#endif
    // Run again under a small limit of descriptors, all of which are then taken but the one of
    // the client's connection: the server cannot accept it on a descriptor of its own.
    if (!std::getenv("KORVEL_TEST_FEW_DESCRIPTORS")) {
        platform::tests::rerun_current_test({"prlimit", "--nofile=128"},
                                            {{"KORVEL_TEST_FEW_DESCRIPTORS", "1"}});
        return;
    }
    std::vector<int> taken;
    for (int fd; (fd = ::open("/dev/null", O_RDONLY)) >= 0;)
        taken.push_back(fd);
    ASSERT_GE(taken.size(), 1u);
    ::close(taken.back());
    taken.pop_back();
    auto connection = Connection::connect_loopback(server_->port());
    ASSERT_TRUE(connection);
    ASSERT_TRUE(
        connection->write("GET /sessions HTTP/1.1\r\n" + host_ + "Connection: close\r\n\r\n"));
    auto raw = until_closed(*connection, 10s);
    for (int fd : taken)
        ::close(fd);
    ASSERT_TRUE(raw);
    EXPECT_EQ(statuses(*raw), std::vector<int>{503}) << *raw;
    EXPECT_NE(raw->find(R"({"error":"unavailable","message":"the server has no descriptor left )"
                        R"(for another connection; try again after the seconds that )"
                        R"(Retry-After gives"})"),
              std::string::npos)
        << *raw;
    EXPECT_NE(raw->find("\r\nRetry-After: 1\r\n"), std::string::npos) << *raw;
    EXPECT_EQ(sessions_->calls(), std::vector<std::string>{});
    // Once descriptors are free again, connections are served as before.
    auto later = connect();
    ASSERT_TRUE(later.write("GET /sessions HTTP/1.1\r\n" + host_ + "Connection: close\r\n\r\n"));
    auto served = until_closed(later, 10s);
    ASSERT_TRUE(served);
    EXPECT_EQ(statuses(*served), std::vector<int>{200}) << *served;
}

TEST_F(Engine, StoppingEndsStreamsAndWaitingConnections) {
    auto stream = connect();
    ASSERT_TRUE(stream.write("GET /sessions/s/events HTTP/1.1\r\n" + host_ + "\r\n"));
    auto idle = connect();
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (sessions_->watching() < 1 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    auto started = std::chrono::steady_clock::now();
    stop();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    EXPECT_EQ(sessions_->watching(), 0u);
    EXPECT_TRUE(until_closed(stream, 5s));
    EXPECT_TRUE(until_closed(idle, 5s));
}

}  // namespace
