// `korvel serve` as a child process, driven with curl, in front of a loopback fake of the
// Anthropic API under a planted key.

#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <signal.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include "bin/run/tests/answers.hpp"
#include "bin/run/tests/binary.hpp"
#include "net/tests/loopback.hpp"
#include "platform/tcp.hpp"

namespace {

using namespace std::chrono_literals;
using binary::Home;

// ServeFixture stores this key in the test's home; the first test then checks that what the server
// printed at start does not contain it.
const std::string key = "sk-planted-51b7e0";

// A fake Anthropic API whose answers wait until the test lets them go.
class GatedApi {
  public:
    // Each POST counts itself as arrived and then blocks its handler until release() has left an
    // answer to take, so a test can keep a turn unfinished for as long as it needs. GET requests
    // pass without the gate.
    GatedApi() {
        server_->Post("/v1/messages", [this](const httplib::Request&, httplib::Response& response) {
            std::unique_lock lock(mutex_);
            // Counted before the wait, so arrived() also sees requests whose answers are still
            // held back.
            ++arrived_;
            changed_.notify_all();
            // `released_` is a stock of permits, not a signal: a permit given before the request
            // comes is still there, and the handler then goes on without blocking.
            changed_.wait(lock, [&] { return released_ > 0; });
            --released_;
            // The answer comes in two pieces, and the tests look for the second, " there.", to
            // tell that a reply is complete or to count replies. Changing this text breaks those
            // searches.
            std::string answer = answers::text({"Hello", " there."});
            // A scripted answer is taken after the gate, so with several requests waiting the
            // first to get a permit takes the first script, whichever arrived first.
            if (!scripted_.empty()) {
                answer = std::move(scripted_.front());
                scripted_.pop_front();
            }
            // The counters and the queue are the state that the lock guards. The answer is a local
            // by now, so other handlers need not wait while it is sent.
            lock.unlock();
            loopback::reply(response,
                            {200, std::move(answer), "text/event-stream", {{"request-id", "r"}}});
        });
        // Any GET gets the same model description at once, so a lookup of a model neither uses up
        // a permit nor adds to what arrived() counts.
        server_->Get(".*", [](const httplib::Request&, httplib::Response& response) {
            loopback::reply(response, {200, R"({"id":"claude-test","max_tokens":8192})"});
        });
    }
    // Lets go of handlers still waiting at the end of a test, for example after a failed ASSERT;
    // they would otherwise sit in a wait that nobody ends.
    ~GatedApi() { release(1000); }

    std::string base() const { return server_.url(""); }
    // The answer to the next request, before the usual ones.
    void script(std::string answer) {
        // Scripts are taken in the order they were added, one for each POST; once they run out,
        // the usual text returns.
        std::lock_guard lock(mutex_);
        scripted_.push_back(std::move(answer));
    }
    void release(int n) {
        // Permits add up over calls: release(2) lets two POSTs through, now or later, and
        // release(1000) in effect opens the gate for a whole test.
        std::lock_guard lock(mutex_);
        released_ += n;
        // Handlers and arrived() wait on the same condition variable for different things. Waking
        // just one could pick a waiter whose condition does not hold and leave the right one
        // asleep.
        changed_.notify_all();
    }
    // Waits until n POSTs in total have come since construction, those already answered included.
    // False means the patience ran out, which a test can also use to show that no request came.
    bool arrived(int n, std::chrono::milliseconds patience = 60s) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, patience, [&] { return arrived_ >= n; });
    }

  private:
    loopback::HttpServer server_;
    std::mutex mutex_;
    std::condition_variable changed_;
    int arrived_ = 0;
    int released_ = 0;
    std::deque<std::string> scripted_;
};

// `status` stays 0 when there was no answer to read, so a comparison with a real HTTP status fails
// rather than passing by chance.
struct Reply {
    int status = 0;
    std::string head;
    std::string body;
};

// curl's answer: its head and body apart.
Reply curl(std::vector<std::string> arguments) {
    // `-i` puts the response head in the output, which the splitting below needs, and the time
    // limit keeps a server that hangs from hanging the test.
    arguments.insert(arguments.begin(), {"-s", "-i", "--max-time", "60"});
    auto outcome = binary::spawn({"curl", std::move(arguments)}, std::nullopt);
    Reply reply;
    std::string& out = outcome.out;
    // An interim "100 Continue" comes first when the client asked for it.
    while (out.starts_with("HTTP/1.1 100"))
        out = out.substr(out.find("\r\n\r\n") + 4);
    // The first blank line ends the head. Its four bytes belong to neither part, so the last
    // header line in `head` has no line break after it.
    auto end = out.find("\r\n\r\n");
    if (end == std::string::npos) {
        // Records the failure without leaving the test, since this function returns a value and is
        // also called from threads; the caller goes on with status 0.
        ADD_FAILURE() << "no answer: " << out << outcome.err;
        return reply;
    }
    reply.head = out.substr(0, end);
    reply.body = out.substr(end + 4);
    // In "HTTP/1.1 201 Created" the status code starts at offset 9 and is three characters long,
    // which gives 201.
    reply.status = std::stoi(reply.head.substr(9, 3));
    return reply;
}

// A running `korvel serve`, killed at the end; with `descriptors`, under that limit of open
// descriptors, as `ulimit -n` sets it.
class Served {
  public:
    // Returns once the server has printed its first line, from which the address is taken. After
    // any failure `address_` stays empty, so tests check address() before they send anything.
    Served(const Home& home, std::vector<std::string> arguments, const binary::Environment& extra,
           std::optional<int> descriptors = std::nullopt) {
        platform::process::Command command{KORVEL_EXECUTABLE, std::move(arguments)};
        // The limit must be set in the process that becomes the server, so a shell sets it and
        // then replaces itself by `exec`. The process id stays the same, and pid() and kill()
        // therefore reach the server and not a shell around it.
        if (descriptors) {
            // Inserted at the front in reverse order: {serve, ...} becomes {korvel, serve, ...}
            // and then {-c, script, korvel, serve, ...}. The shell takes the word after the script
            // as `$0` and the rest as `$@`, so arguments pass through without being split again.
            command.arguments.insert(command.arguments.begin(), KORVEL_EXECUTABLE);
            command.arguments.insert(
                command.arguments.begin(),
                {"-c", fmt::format("ulimit -n {} && exec \"$0\" \"$@\"", *descriptors)});
            command.program = "sh";
        }
        command.environment = home.environment();
        command.environment.insert(command.environment.end(), extra.begin(), extra.end());
        command.directory = home.work();
        command.input = platform::process::Stdio::Null;
        command.output = platform::process::Stdio::Null;
        // The line with the address is read from standard error, so that is the one stream kept.
        command.error = platform::process::Stdio::Pipe;
        auto child = platform::process::Child::spawn(command);
        // A constructor cannot use ASSERT, which returns from the function with a value
        // expression, so the failure is recorded here and the next line leaves.
        EXPECT_TRUE(child) << child.error().message();
        if (!child) return;
        child_.emplace(std::move(*child));
        // One deadline for the whole loop: output that trickles in does not extend the 60 seconds.
        auto deadline = platform::process::Clock::now() + 60s;
        std::array<char, 4096> buffer{};
        // A read may bring part of a line, so chunks are gathered until a line break is there.
        // Nothing is read after that, so `err_` holds the start-up output and not what the server
        // prints later.
        while (err_.find('\n') == std::string::npos) {
            auto got = child_->error->read(buffer, deadline);
            // An error, the deadline or a closed stream ends the wait. What was read so far stays
            // in `err_` for the tests' failure messages.
            if (!got || *got == 0) break;
            err_.append(buffer.data(), *got);
        }
        std::smatch match;
        if (std::regex_search(err_, match, std::regex(R"(^Serving sessions on http://(\S+)\n)")))
            address_ = match[1];
    }
    ~Served() {
        // The child is absent when spawning failed, and then there is nothing to kill.
        if (child_) child_->kill();
    }

    const std::string& address() const { return address_; }
    const std::string& err() const { return err_; }
    int pid() const { return child_ ? child_->id() : -1; }
    // The path must begin with a slash, as the address ends with the port.
    std::string url(const std::string& path) const { return "http://" + address_ + path; }

  private:
    std::optional<platform::process::Child> child_;
    std::string err_;
    std::string address_;
};

// Reads a curl -N watch in the background until its connection closes.
class Watcher {
  public:
    explicit Watcher(const std::string& url) {
        // `-N` turns off curl's output buffering, so events pass on as they come. The time limit
        // ends a watch that the server never closes.
        platform::process::Command command{"curl", {"-s", "-N", "--max-time", "120", url}};
        command.input = platform::process::Stdio::Null;
        command.output = platform::process::Stdio::Pipe;
        command.error = platform::process::Stdio::Null;
        auto child = platform::process::Child::spawn(command);
        EXPECT_TRUE(child);
        child_.emplace(std::move(*child));
        // Started in the constructor's body and not in the initializer list: `text_` is declared
        // after `thread_` and must exist before the thread writes to it.
        thread_ = std::thread([this] {
            text_ = binary::read_all(*child_->output, platform::process::Clock::now() + 120s);
        });
    }
    // What the watch received once the server closed it.
    std::string finish() {
        // Until the join, `text_` belongs to the reading thread; afterwards it can be read without
        // a lock. Call this once, as joining a second time throws.
        thread_.join();
        (void)child_->wait(platform::process::Clock::now() + 10s);
        return text_;
    }
    ~Watcher() {
        // Still joinable means the test left before finish(). Killing curl closes the pipe, so the
        // reader comes to its end and the join returns; destroying a joinable thread would end the
        // whole test program.
        if (thread_.joinable()) {
            child_->kill();
            thread_.join();
        }
    }

  private:
    std::optional<platform::process::Child> child_;
    std::thread thread_;
    std::string text_;
};

// curl run as the user `nobody` (the test runs as root), to its end.
binary::Outcome curl_as_nobody(std::vector<std::string> arguments) {
    // setpriv's own options must come before the word `curl`, and curl's after it. The groups are
    // cleared as well, so that the client does not keep those of root.
    arguments.insert(arguments.begin(),
                     {"--reuid=65534", "--regid=65534", "--clear-groups", "curl", "-s", "-i"});
    return binary::spawn({"setpriv", std::move(arguments)}, std::nullopt);
}

// How many threads and open descriptors the process has.
std::pair<std::size_t, std::size_t> held(int pid) {
    auto count = [](const std::filesystem::path& folder) {
        std::size_t n = 0;
        // With an error code the walk does not throw when the process ends meanwhile: the count
        // stops at what was reached, and is 0 for a process that is gone.
        std::error_code error;
        for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end;
             it.increment(error))
            ++n;
        return n;
    };
    // Linux lists one entry per thread in `task` and one per open descriptor in `fd`.
    auto proc = std::filesystem::path("/proc") / std::to_string(pid);
    return {count(proc / "task"), count(proc / "fd")};
}

// Polls until the condition holds or 60 seconds have passed. The condition is tried at least once,
// and a single slow try can run past the deadline, as time is checked between tries.
bool eventually(const std::function<bool()>& done) {
    auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// GoogleTest makes a new fixture for each test, so sessions, permits and scripts do not carry over
// from one test to the next.
struct ServeFixture : ::testing::Test {
    ServeFixture() {
        home.log_in("anthropic", key);
        // Tests count on one API request for each prompt: the first one releases exactly two
        // answers for two prompts and has none to spare for a request of another kind.
        home.write("config/korvel/korvel.yml", "titles: false\n");
    }
    // Points the server at the fake API. The key is not passed here, as the home already holds it.
    binary::Environment environment() const { return {{"ANTHROPIC_BASE_URL", api.base()}}; }

    Home home;
    GatedApi api;
};

// Takes one session through its whole life. The order matters: while the API holds the first
// answer the session is busy, which the queued input and the refused deletion need; the answers
// are released after that.
TEST_F(ServeFixture, SessionsAreCreatedDrivenWatchedRenamedAndDeleted) {
    Served served(home, {"serve", "--listen", "127.0.0.1:0"}, environment());
    ASSERT_TRUE(served.address().starts_with("127.0.0.1:")) << served.err();
    EXPECT_NE(served.address(), "127.0.0.1:0");

    auto empty = curl({served.url("/sessions")});
    EXPECT_EQ(empty.status, 200);
    EXPECT_EQ(empty.body, R"({"items":[],"next":null})");

    // The `Expect` header asks for an interim answer, which curl() strips before it splits off the
    // head.
    auto created =
        curl({"-X", "POST", served.url("/sessions"), "-H", "Expect: 100-continue", "--data-binary",
              R"({"prompt":"hi","model":{"provider":"anthropic","name":"claude-test",)"
              R"("variant":"default"}})"});
    ASSERT_EQ(created.status, 201) << created.body;
    auto summary = nlohmann::json::parse(created.body);
    std::string id = summary["id"];
    EXPECT_NE(created.head.find("\r\nLocation: /sessions/" + id), std::string::npos)
        << created.head;
    // The request names no directory, so the session gets the one the server was started in.
    EXPECT_EQ(summary["directory"], home.work().string());
    // From here until release() the first turn cannot end, so the next two requests surely meet a
    // busy session.
    ASSERT_TRUE(api.arrived(1));

    std::string session = served.url("/sessions/" + id);
    auto queued = curl({"-X", "POST", session + "/inputs", "--data-binary",
                        R"({"type":"prompt","text":"and more"})"});
    EXPECT_EQ(queued.status, 202);
    EXPECT_EQ(queued.body, R"({"status":"queued"})");
    auto busy = curl({"-X", "DELETE", session});
    EXPECT_EQ(busy.status, 409);
    EXPECT_EQ(
        busy.body,
        nlohmann::json({{"error", "conflict"},
                        {"message", "session `" + id + "` is busy; wait until its work ends"}})
            .dump());

    // Opened during the first turn and from event 0, so it has to show both turns in full.
    Watcher early(session + "/events?from=0");
    // One answer for "hi" and one for the queued "and more".
    api.release(2);
    // Both parts are needed: the activity alone would not tell whether the queued input has been
    // taken up yet.
    auto idle = [&] {
        auto state = nlohmann::json::parse(curl({session}).body)["state"];
        return state["activity"].is_null() && state["queue"].empty();
    };
    ASSERT_TRUE(eventually(idle));
    // Opened after both turns and without `from`; the rename below gives it an event to receive.
    // Its first id is not fixed, just that the ids run on without a gap.
    Watcher late(session + "/events");

    auto renamed = curl({"-X", "PATCH", session, "--data-binary", R"({"title":"Renamed"})"});
    EXPECT_EQ(renamed.status, 204);
    EXPECT_EQ(renamed.body, "");
    // The rename is answered with an empty 204, so its event is awaited by polling instead of
    // being expected at once.
    ASSERT_TRUE(eventually([&] {
        auto events = nlohmann::json::parse(curl({session}).body)["events"];
        return events.dump().find("Renamed") != std::string::npos;
    }));
    auto listed = nlohmann::json::parse(curl({served.url("/sessions")}).body);
    EXPECT_EQ(listed["items"][0]["title"], "Renamed");

    // Deletion also closes the open watches, and the calls to finish() below depend on that to
    // return.
    auto removed = curl({"-X", "DELETE", session});
    EXPECT_EQ(removed.status, 204);
    EXPECT_EQ(curl({session}).status, 404);

    for (auto* watcher : {&early, &late}) {
        auto text = watcher->finish();
        EXPECT_TRUE(text.ends_with("event: removed\ndata: {}\n\n")) << text;
        // Event frames carry contiguous ids from where the watch began.
        std::regex id_line(R"(\nid: (\d+)\n)");
        std::vector<int> ids;
        // The pattern wants a line break on both sides of an id line, so one is put in front in
        // case the text begins with an id.
        std::string framed = "\n" + text;
        for (auto it = std::sregex_iterator(framed.begin(), framed.end(), id_line);
             it != std::sregex_iterator(); ++it)
            ids.push_back(std::stoi((*it)[1]));
        ASSERT_FALSE(ids.empty()) << text;
        for (std::size_t i = 1; i < ids.size(); ++i)
            EXPECT_EQ(ids[i], ids[i - 1] + 1);
        EXPECT_NE(text.find("event: state\ndata: {"), std::string::npos);
        // The early watch alone began at 0, so it alone must hold the first reply and the second
        // prompt.
        if (watcher == &early) {
            EXPECT_EQ(ids.front(), 0);
            EXPECT_NE(text.find(R"("text":" there.")"), std::string::npos) << text;
            EXPECT_NE(text.find(R"("text":"and more")"), std::string::npos) << text;
        }
    }
    EXPECT_EQ(served.err().find(key), std::string::npos);
}

// Eight creations hang on an MCP server that stays silent for its time-out of 3 seconds, while two
// cheap requests must be answered quickly.
TEST_F(ServeFixture, SessionsThatStartSlowlyKeepNoOtherRequestWaiting) {
    // An MCP server that never answers: each start waits for it until its time-out.
    home.write("silent.json",
               R"({"mcpServers":{"silent":{"command":"sleep","args":["120"],"timeout":3000}}})");
    Served served(
        home,
        {"serve", "--listen", "127.0.0.1:0", "--mcp-config", (home.root / "silent.json").string()},
        environment());
    ASSERT_FALSE(served.address().empty()) << served.err();
    const std::string document =
        R"({"prompt":"hi","model":{"provider":"anthropic","name":"claude-test",)"
        R"("variant":"default"}})";
    // Sized beforehand, because each thread writes into its own element by reference; growing the
    // vector would leave those references dangling.
    std::vector<int> created(8);
    std::vector<std::thread> creations;
    // `status` is a reference, so capturing it binds the thread to the vector's element, which
    // outlives the loop step.
    for (auto& status : created)
        creations.emplace_back([&] {
            status =
                curl({"-X", "POST", served.url("/sessions"), "--data-binary", document}).status;
        });
    std::this_thread::sleep_for(1s);  // every creation waits for the server
    for (std::vector<std::string> request :
         {std::vector<std::string>{served.url("/sessions")},
          std::vector<std::string>{"-X", "OPTIONS", served.url("/sessions")}}) {
        SCOPED_TRACE(request.back());
        auto started = std::chrono::steady_clock::now();
        auto answer = curl(request);
        // The request with a single argument is the plain GET, answered with 200; the longer one
        // is OPTIONS, answered with 204.
        EXPECT_EQ(answer.status, request.size() == 1 ? 200 : 204);
        // Starts run one after another would take about 8 × 3 = 24 seconds. A request stuck behind
        // them would wait far longer than this bound, while one that is independent of them stays
        // well below it.
        EXPECT_LT(std::chrono::steady_clock::now() - started, 2500ms);
    }
    // The statuses may be read only after the joins, which also keep the threads from outliving
    // the server and the vector they refer to.
    for (auto& thread : creations)
        thread.join();
    // A silent MCP server delays a session but does not prevent it: all eight are created.
    EXPECT_EQ(created, std::vector<int>(8, 201));
}

// First come tokens that end the command at start, then a served address where a client without
// the token, or with a wrong one, is turned away even though it connects over loopback.
TEST_F(ServeFixture, AnAddressOffLoopbackNeedsTheBearerToken) {
    const std::string ends =
        "Error: KORVEL_SERVE_TOKEN begins or ends with white space, which no client can send: "
        "remove it\n";
    const std::string control =
        "Error: KORVEL_SERVE_TOKEN holds a control character, which no client can send: remove "
        "it\n";
    // White space at either end is reported before control characters: a tab at the end gets the
    // first message, the same tab in the middle the second. In "to\x01k" the escape stops at `k`,
    // which is no hexadecimal digit.
    const std::vector<std::pair<std::string, std::string>> tokens = {
        {" ",
         "Error: a listen address that is not loopback needs a bearer token: set "
         "KORVEL_SERVE_TOKEN\n"},
        {"tok ", ends},
        {" tok", ends},
        {"tok\t", ends},
        {"tok\n", ends},
        {"to\tk", control},
        {"to\x01k", control},
        {"to\x7fk", control},
    };
    for (const auto& [given, error] : tokens) {
        for (const char* listen : {"0.0.0.0:0", "127.0.0.1:0"}) {
            SCOPED_TRACE(fmt::format("{:?} on {}", given, listen));
            // A blank token counts as none, and the message for it concerns just addresses off
            // loopback, so this pair has no refusal to expect.
            if (given == " " && std::string_view(listen) == "127.0.0.1:0") continue;
            auto refused = binary::korvel(home, {"serve", "--listen", listen}, std::nullopt,
                                          {{"KORVEL_SERVE_TOKEN", given}});
            EXPECT_EQ(refused.status, 1);
            EXPECT_EQ(refused.err, error);
        }
    }

    const std::string token = "tok-3f9d1c";
    Served served(home, {"serve", "--listen", "0.0.0.0:0"},
                  {{"KORVEL_SERVE_TOKEN", token}, {"ANTHROPIC_BASE_URL", api.base()}});
    ASSERT_TRUE(served.address().starts_with("0.0.0.0:")) << served.err();
    auto port = served.address().substr(8);
    auto bare = curl({"http://127.0.0.1:" + port + "/sessions"});
    EXPECT_EQ(bare.status, 401);
    EXPECT_NE(bare.head.find("\r\nWWW-Authenticate: Bearer"), std::string::npos);
    // The wrong token is a prefix of the right one, so a comparison that stops at the shorter
    // length would be caught here.
    auto wrong =
        curl({"-H", "Authorization: Bearer tok", "http://127.0.0.1:" + port + "/sessions"});
    EXPECT_EQ(wrong.status, 401);
    // With the right token the server does not insist on a `Host` header that matches its address.
    auto admitted = curl({"-H", "Authorization: Bearer " + token,
                          "http://127.0.0.1:" + port + "/sessions", "-H", "Host: anything"});
    EXPECT_EQ(admitted.status, 200);
    EXPECT_EQ(admitted.body, R"({"items":[],"next":null})");
    EXPECT_EQ(served.err().find(token), std::string::npos);
}

// A token that is set holds for loopback clients too, and the server must remove it from the
// environment that other processes can read.
TEST_F(ServeFixture, OnLoopbackTheTokenIsAskedOfEveryClientAndLeftInNoEnvironment) {
    const std::string token = "tok-8e41c7d2";
    auto extra = environment();
    extra.emplace_back("KORVEL_SERVE_TOKEN", token);
    Served served(home, {"serve", "--listen", "127.0.0.1:0"}, extra);
    ASSERT_TRUE(served.address().starts_with("127.0.0.1:")) << served.err();
    // The serving user's own processes need it too, once it is set.
    auto bare = curl({served.url("/sessions")});
    EXPECT_EQ(bare.status, 401);
    EXPECT_EQ(bare.body,
              R"({"error":"unauthorized","message":"this server needs its bearer token"})");
    auto admitted = curl({"-H", "Authorization: Bearer " + token, served.url("/sessions")});
    EXPECT_EQ(admitted.status, 200);

    // What the user's other processes, a tool's command among them, read of the server's
    // environment.
    std::ifstream file(fmt::format("/proc/{}/environ", served.pid()), std::ios::binary);
    std::string started(std::istreambuf_iterator<char>(file), {});
    // Shows that the file was read and has content; otherwise the missing token below would prove
    // nothing.
    EXPECT_NE(started.find("ANTHROPIC_BASE_URL="), std::string::npos);
    // /proc shows the memory where the kernel placed the environment at start. Unsetting a
    // variable leaves those bytes as they were, so the token has to be gone from that memory
    // itself.
    EXPECT_EQ(started.find(token), std::string::npos);
}

// Stops the server, lets clients of another user connect, send and close, and resumes it, so that
// it finds connections whose owners have already left.
TEST_F(ServeFixture, StrangersThatCloseBeforeTheyAreLookedAtAreNoOwners) {
    // A client that has closed already leaves a socket for which the system reports user 0:
    // for a server run by root, that must not pass for its own user.
    if (::geteuid() != 0) GTEST_SKIP() << "only root can run clients of another user";
    Served served(home, {"serve", "--listen", "127.0.0.1:0"}, environment());
    ASSERT_FALSE(served.address().empty()) << served.err();
    const std::string document =
        R"({"prompt":"hi","model":{"provider":"anthropic","name":"claude-test",)"
        R"("variant":"default"},"mode":"Work"})";
    // A stopped process accepts nothing, but the kernel still completes connections on its
    // listening socket and keeps them with the data sent.
    ASSERT_EQ(::kill(served.pid(), SIGSTOP), 0);
    std::vector<std::thread> clients;
    for (int i = 0; i < 3; ++i)
        clients.emplace_back([&] {
            // Sent into the stopped server's queue; curl gives up and closes.
            (void)curl_as_nobody({"--max-time", "2", "-X", "POST", served.url("/sessions"),
                                  "--data-binary", document});
        });
    // All the strangers must have closed before the server goes on, or it would meet live sockets
    // and the case under test would not arise.
    for (auto& client : clients)
        client.join();
    ASSERT_EQ(::kill(served.pid(), SIGCONT), 0);
    // The server's own user is answered after the strangers, which were accepted first.
    std::this_thread::sleep_for(2s);
    // An empty list shows that none of the strangers' requests created a session.
    auto listed = curl({served.url("/sessions")});
    EXPECT_EQ(listed.status, 200);
    EXPECT_EQ(listed.body, R"({"items":[],"next":null})");
    // Expected to run out its 3 seconds: no turn may have been started behind the empty list
    // either.
    EXPECT_FALSE(api.arrived(1, 3s));
}

// Compares the server's threads and descriptors before and after 300 sessions, then wakes the
// first session again.
TEST_F(ServeFixture, IdleSessionsHoldNeitherAThreadNorADescriptor) {
    // Under a small limit of descriptors, more sessions than descriptors are made and answered
    // one after another; once their turns are over, each lets go of what it held.
    api.release(1000);
    Served served(home, {"serve", "--listen", "127.0.0.1:0"}, environment(), 256);
    ASSERT_TRUE(served.address().starts_with("127.0.0.1:")) << served.err();
    httplib::Client client("127.0.0.1", std::stoi(served.address().substr(10)));
    client.set_read_timeout(60s);
    auto listed = client.Get("/sessions");
    ASSERT_TRUE(listed);
    ASSERT_EQ(listed->status, 200);
    // The baseline is taken after a first request was answered, so whatever the server sets up for
    // this client is already counted in it.
    auto [threads, descriptors] = held(served.pid());

    const std::string document =
        R"({"prompt":"hi","model":{"provider":"anthropic","name":"claude-test",)"
        R"("variant":"default"}})";
    // A session with no activity may simply not have begun its turn, so the number of replies in
    // the document is checked as well.
    auto answered = [&](const std::string& id, std::size_t replies) {
        return eventually([&] {
            auto got = client.Get("/sessions/" + id);
            if (!got || got->status != 200) return false;
            auto session = nlohmann::json::parse(got->body);
            std::size_t seen = 0;
            for (std::size_t at = 0; (at = got->body.find(" there.", at)) != std::string::npos;
                 ++at)
                ++seen;
            return session["state"]["activity"].is_null() && seen >= replies;
        });
    };
    // More than the 256 descriptors allowed: if each session kept even one, the server would run
    // out before the end.
    constexpr int sessions = 300;
    std::vector<std::string> ids;
    for (int i = 0; i < sessions; ++i) {
        auto created = client.Post("/sessions", document, "application/json");
        ASSERT_TRUE(created) << i;
        ASSERT_EQ(created->status, 201) << i << ": " << created->body << served.err();
        ids.push_back(nlohmann::json::parse(created->body)["id"]);
        // Waiting for each reply before the next creation keeps these turns from overlapping, so
        // the limit is tested by what finished sessions keep.
        ASSERT_TRUE(answered(ids.back(), 1)) << i;
    }
    // The limit lies above 300, so the listing is not cut short of the number compared below.
    listed = client.Get("/sessions?limit=1000");
    ASSERT_TRUE(listed);
    EXPECT_EQ(listed->status, 200);
    EXPECT_EQ(nlohmann::json::parse(listed->body)["items"].size(), std::size_t(sessions));

    // What the sessions held goes once they are idle.
    auto near_baseline = [&] {
        auto [now_threads, now_descriptors] = held(served.pid());
        return now_threads <= threads + 8 && now_descriptors <= descriptors + 8;
    };
    EXPECT_TRUE(eventually(near_baseline))
        << held(served.pid()).first << " threads, " << held(served.pid()).second
        << " descriptors; at first " << threads << ", " << descriptors;

    // A session whose worker has ended takes its next input with a new one, which knows what
    // came before.
    auto input = client.Post("/sessions/" + ids.front() + "/inputs",
                             R"({"type":"prompt","text":"again"})", "application/json");
    ASSERT_TRUE(input);
    EXPECT_EQ(input->status, 202) << input->body;
    // Two replies in one document: the earlier turn is still there and the new one has been added
    // to it.
    EXPECT_TRUE(answered(ids.front(), 2));
}

// A turn that another korvel process adds to a served session, once the server's worker of it has
// ended, reaches the server's answers and its open watches, each event once and in order.
TEST_F(ServeFixture, ATurnAnotherProcessAddsReachesGetAndTheWatches) {
    // Permits for the whole test, used by the server and by the separate korvel process alike.
    api.release(1000);
    Served served(home, {"serve", "--listen", "127.0.0.1:0"}, environment());
    ASSERT_FALSE(served.address().empty()) << served.err();
    auto created = curl({"-X", "POST", served.url("/sessions"), "--data-binary",
                         R"({"prompt":"hi","model":{"provider":"anthropic","name":"claude-test",)"
                         R"("variant":"default"}})"});
    ASSERT_EQ(created.status, 201) << created.body;
    std::string id = nlohmann::json::parse(created.body)["id"];
    std::string session = served.url("/sessions/" + id);
    auto events = [&] { return nlohmann::json::parse(curl({session}).body)["events"]; };
    ASSERT_TRUE(eventually([&] { return events().dump().find(" there.") != std::string::npos; }));
    // Begins after the first turn, from event 0, so the watch has to deliver the stored events
    // first and then those that the other process adds.
    Watcher watcher(session + "/events?from=0");
    auto before = events().size();

    // The command line is refused while the server's worker holds the session.
    ASSERT_TRUE(eventually([&] {
        // Each try is a complete korvel run. The first one that exits with 0 ends the polling, so
        // the prompt is not sent again once it has succeeded.
        return binary::korvel(home, {"session", id, "-p", "from the command line"}, std::nullopt,
                              environment())
                   .status == 0;
    }));
    ASSERT_TRUE(eventually([&] { return events().size() > before; }));
    auto now = events();
    EXPECT_NE(now.dump().find("from the command line"), std::string::npos) << now.dump();
    // An event's index equals its position, so a gap, a repeat or a swap shows up here.
    for (std::size_t i = 0; i < now.size(); ++i)
        EXPECT_EQ(now[i]["index"], i);

    // What the watch got: every event once, in order, the other process's turn among them.
    std::this_thread::sleep_for(3s);
    // Deleted after the pause that gives the watch time to receive the new events; the deletion
    // closes the watch, so finish() returns.
    ASSERT_EQ(curl({"-X", "DELETE", session}).status, 204);
    auto text = watcher.finish();
    std::regex id_line(R"(\nid: (\d+)\n)");
    std::vector<std::size_t> ids;
    std::string framed = "\n" + text;
    for (auto it = std::sregex_iterator(framed.begin(), framed.end(), id_line);
         it != std::sregex_iterator(); ++it)
        ids.push_back(std::stoul((*it)[1]));
    // With equal sizes and ids that run 0, 1, 2 and so on, nothing was lost and nothing was sent
    // twice.
    ASSERT_EQ(ids.size(), now.size()) << text;
    for (std::size_t i = 0; i < ids.size(); ++i)
        EXPECT_EQ(ids[i], i);
    EXPECT_NE(text.find(R"("text":"from the command line")"), std::string::npos) << text;
}

// A session with an MCP server keeps its worker, and so the server's process and what it knows,
// across a pause longer than an idle end of a session without one, unless the pause is longer
// than the linger that KORVEL_SERVE_LINGER sets.
TEST_F(ServeFixture, AnMcpServerOfASessionOutlivesAShortPause) {
    // A word, a negative number, a fraction and a number too large are all refused at start with
    // the same message.
    for (const char* wrong : {"soon", "-1", "1.5", "99999999999"}) {
        SCOPED_TRACE(wrong);
        auto refused = binary::korvel(home, {"serve", "--listen", "127.0.0.1:0"}, std::nullopt,
                                      {{"KORVEL_SERVE_LINGER", wrong}});
        EXPECT_EQ(refused.status, 1);
        EXPECT_EQ(refused.err, fmt::format("Error: KORVEL_SERVE_LINGER must be a whole number of "
                                           "seconds, not `{}`\n",
                                           wrong));
    }
    struct Row {
        std::optional<std::string> linger;
        std::size_t starts;  // of the MCP server, over two turns with a pause between them
    };
    // The pause below lasts 4 seconds. The default linger outlasts it, so one MCP server serves
    // both turns; a linger of 1 second does not, so the second turn starts another.
    for (const auto& row : {Row{std::nullopt, 1}, Row{"1", 2}}) {
        SCOPED_TRACE(row.linger.value_or("the default linger"));
        auto log = home.root / "mcp.log";
        // Both rows use the same log, so it is removed to begin the count at zero; a file that is
        // not there is no error.
        std::filesystem::remove(log);
        home.write(
            "logged.json",
            nlohmann::json{
                {"mcpServers",
                 {{"logged", {{"command", MCP_FAKE_SERVER}, {"args", {"legacy", log.string()}}}}}}}
                .dump());
        api.release(1000);
        auto variables = environment();
        if (row.linger) variables.emplace_back("KORVEL_SERVE_LINGER", *row.linger);
        // Lives for one row: it is killed at the end of the loop step, before the next row removes
        // the log.
        Served served(home,
                      {"serve", "--listen", "127.0.0.1:0", "--mcp-config",
                       (home.root / "logged.json").string()},
                      variables);
        ASSERT_FALSE(served.address().empty()) << served.err();
        httplib::Client client("127.0.0.1", std::stoi(served.address().substr(10)));
        auto answered = [&](const std::string& id, std::size_t replies) {
            return eventually([&] {
                auto got = client.Get("/sessions/" + id);
                if (!got || got->status != 200) return false;
                std::size_t seen = 0;
                for (std::size_t at = 0; (at = got->body.find(" there.", at)) != std::string::npos;
                     ++at)
                    ++seen;
                return nlohmann::json::parse(got->body)["state"]["activity"].is_null() &&
                       seen >= replies;
            });
        };
        auto created = client.Post("/sessions",
                                   R"({"prompt":"hi","model":{"provider":"anthropic",)"
                                   R"("name":"claude-test","variant":"default"}})",
                                   "application/json");
        ASSERT_TRUE(created);
        ASSERT_EQ(created->status, 201) << created->body << served.err();
        std::string id = nlohmann::json::parse(created->body)["id"];
        ASSERT_TRUE(answered(id, 1));

        // Must stay longer than the 1 second of the second row and shorter than the default
        // linger, or the rows no longer differ.
        std::this_thread::sleep_for(4s);
        auto input = client.Post("/sessions/" + id + "/inputs",
                                 R"({"type":"prompt","text":"again"})", "application/json");
        ASSERT_TRUE(input);
        EXPECT_EQ(input->status, 202) << input->body;
        ASSERT_TRUE(answered(id, 2));
        std::ifstream lines(log);
        // A client opens an MCP connection with one `initialize` request, so the number of those
        // in the log is the number of servers started.
        std::size_t starts = 0;
        for (std::string line; std::getline(lines, line);)
            if (line.find(R"("method":"initialize")") != std::string::npos) ++starts;
        EXPECT_EQ(starts, row.starts);
    }
}

// Whether the process has ended: gone, or a zombie.
bool ended(const std::string& pid) {
    std::ifstream stat("/proc/" + pid + "/stat");
    std::string line;
    // No file or no line means that the process is gone.
    if (!std::getline(stat, line)) return true;
    // The line reads like "412 (sleep) Z 1 ...". The name may itself hold spaces and brackets, so
    // the last `)` is sought; here it is at 10 and the state letter two further on, at 12. A line
    // too short for that counts as ended.
    auto end = line.rfind(')');
    return end == std::string::npos || end + 2 >= line.size() || line[end + 2] == 'Z' ||
           line[end + 2] == 'X';
}

// Idle workers that hold MCP servers are ended, the least recently used first, when the server
// needs the room for more: under a small descriptor limit no more of them run than it allows.
TEST_F(ServeFixture, IdleWorkersThatHoldServersMakeRoomForNewOnes) {
    // The log's path lies in this test's own home and is passed to the fake servers as an
    // argument, so it also serves to recognise them among all processes.
    auto log = home.root / "room.log";
    home.write("room.json",
               nlohmann::json{
                   {"mcpServers",
                    {{"room", {{"command", MCP_FAKE_SERVER}, {"args", {"legacy", log.string()}}}}}}}
                   .dump());
    api.release(1000);
    Served served(
        home,
        {"serve", "--listen", "127.0.0.1:0", "--mcp-config", (home.root / "room.json").string()},
        environment(), 128);
    ASSERT_FALSE(served.address().empty()) << served.err();
    httplib::Client client("127.0.0.1", std::stoi(served.address().substr(10)));
    // The servers of this test that still run.
    auto running = [&] {
        std::size_t n = 0;
        std::error_code error;
        for (std::filesystem::directory_iterator it("/proc", error), end; !error && it != end;
             it.increment(error)) {
            // Through the stream, which takes a process that ends meanwhile as an empty file.
            std::ifstream file(it->path() / "cmdline");
            std::ostringstream read;
            read << file.rdbuf();
            std::string line = read.str();
            if (line.find(log.string()) != std::string::npos &&
                !ended(it->path().filename().string()))
                ++n;
        }
        return n;
    };
    std::size_t most = 0;
    // Eight sessions, twice as many as the four workers there is room for, so room has to be made
    // along the way.
    for (int i = 0; i < 8; ++i) {
        auto created = client.Post("/sessions",
                                   R"({"prompt":"hi","model":{"provider":"anthropic",)"
                                   R"("name":"claude-test","variant":"default"}})",
                                   "application/json");
        ASSERT_TRUE(created) << i;
        ASSERT_EQ(created->status, 201) << i << ": " << created->body << served.err();
        std::string id = nlohmann::json::parse(created->body)["id"];
        // The turn is awaited before the next session is made, so the earlier workers are idle and
        // may be ended.
        ASSERT_TRUE(eventually([&] {
            auto got = client.Get("/sessions/" + id);
            return got && got->status == 200 && got->body.find(" there.") != std::string::npos &&
                   nlohmann::json::parse(got->body)["state"]["activity"].is_null();
        })) << i;
        // Sampled after each turn, as the highest number matters and not the one left at the end.
        most = std::max(most, running());
    }
    // At least two at once shows that idle workers are kept for a while; ending each one right
    // after its turn would satisfy the upper bound alone.
    EXPECT_GE(most, 2u);
    EXPECT_LE(most, 4u) << "128 descriptors make room for 4 workers";
}

// Three processes write their ids to one file: one detached by the MCP server's shell, that shell
// itself, and a background job of the terminal tool. Deleting the session must end all three.
TEST_F(ServeFixture, ADeletedSessionEndsWhatItStarted) {
    // An MCP server that leaves a process in a session of its own, and a background job.
    auto pids = home.root / "pids";
    // `$!` is the detached sleep, `$$` the shell, whose id stays valid because `exec` turns it
    // into the fake server. The sleep's streams go to /dev/null, so it does not hold the server's
    // pipes open.
    home.write(
        "keeper.json",
        nlohmann::json{{"mcpServers",
                        {{"keeper",
                          {{"command", "sh"},
                           {"args",
                            {"-c", fmt::format("setsid sleep 1000 </dev/null >/dev/null 2>&1 & "
                                               "echo $! >> '{}'; echo $$ >> '{}'; exec '{}'",
                                               pids.string(), pids.string(), MCP_FAKE_SERVER)}}}}}}}
            .dump());
    // The first API answer asks for the background job, and the request after it gets the usual
    // text, which ends the turn. Here too `exec` keeps the id written to the file that of the
    // sleep.
    api.script(answers::tool_call(
        "toolu_1", "terminal",
        {{"command", fmt::format("echo $$ >> '{}'; exec sleep 1000", pids.string())},
         {"background", true}}));
    api.release(1000);
    Served served(
        home,
        {"serve", "--listen", "127.0.0.1:0", "--mcp-config", (home.root / "keeper.json").string()},
        environment());
    ASSERT_FALSE(served.address().empty()) << served.err();
    auto created = curl({"-X", "POST", served.url("/sessions"), "--data-binary",
                         R"({"prompt":"start it","mode":"Work","model":{"provider":"anthropic",)"
                         R"("name":"claude-test","variant":"default"}})"});
    ASSERT_EQ(created.status, 201) << created.body;
    std::string session =
        served.url("/sessions/" + std::string(nlohmann::json::parse(created.body)["id"]));
    std::vector<std::string> started;
    ASSERT_TRUE(eventually([&] {
        // The file is read from the start on each try, so ids from the try before must be dropped
        // or they would be counted again.
        started.clear();
        std::ifstream in(pids);
        for (std::string pid; in >> pid;)
            started.push_back(pid);
        auto state = nlohmann::json::parse(curl({session}).body)["state"];
        return started.size() == 3 && state["activity"].is_null();
    })) << served.err();
    // All three must still run while the session is idle; otherwise their end after the deletion
    // would prove nothing.
    for (const auto& pid : started)
        ASSERT_FALSE(ended(pid)) << pid;

    auto removed = curl({"-X", "DELETE", session});
    EXPECT_EQ(removed.status, 204) << removed.body;
    // Polled, since a process may take a moment to end after the deletion was answered.
    EXPECT_TRUE(eventually([&] {
        return std::all_of(started.begin(), started.end(),
                           [](const auto& pid) { return ended(pid); });
    })) << served.err();
    // Repeated for each id, so that a failure names the process that survived.
    for (const auto& pid : started)
        EXPECT_TRUE(ended(pid)) << pid;
}

// The second server is given the exact address that the first one got from the system, so the port
// is surely taken.
TEST_F(ServeFixture, AnAddressInUseEndsTheCommand) {
    Served first(home, {"serve", "--listen", "127.0.0.1:0"}, environment());
    ASSERT_FALSE(first.address().empty()) << first.err();
    auto second = binary::korvel(home, {"serve", "--listen", first.address()});
    EXPECT_EQ(second.status, 1);
    EXPECT_EQ(second.err, "Error: cannot listen: Address already in use\n");
}

TEST_F(ServeFixture, AListenAddressIsAHostAndADecimalPortOrTheCommandEndsBeforeBinding) {
    const std::string port = "the port is not a number from 0 to 65535";
    // The port takes plain digits up to 65535, so signs, a hexadecimal prefix and a space are
    // refused. ":65536" has two faults and reports the host, which is checked first. "::1:0" needs
    // brackets because its own colons hide where the port begins.
    const std::vector<std::pair<std::string, std::string>> refused = {
        {"127.0.0.1:99999", port},
        {"127.0.0.1:65536", port},
        {":65536", "the host is missing"},
        {":0", "the host is missing"},
        {"127.0.0.1:", "the port is missing"},
        {"127.0.0.1", "the port is missing"},
        {"127.0.0.1:-1", port},
        {"127.0.0.1:+80", port},
        {"127.0.0.1:0x50", port},
        {"127.0.0.1: 80", port},
        {"::1:0", "an IPv6 address is written in brackets, as in [::1]:4280"},
        {"[::1:0", "the IPv6 address has no closing `]`"},
        {"[::1]0", "a `:` and the port must follow the `]`"},
        {"[]:0", "the host is missing"},
    };
    for (const auto& [listen, why] : refused) {
        SCOPED_TRACE(listen);
        auto outcome = binary::korvel(home, {"serve", "--listen", listen});
        EXPECT_EQ(outcome.status, 1);
        EXPECT_EQ(outcome.err,
                  fmt::format("Error: invalid listen address `{}`: {}\n", listen, why));
    }

    // A valid address for comparison, so that the refusals above cannot come from a command that
    // refuses everything.
    Served v4(home, {"serve", "--listen", "127.0.0.1:0"}, environment());
    EXPECT_TRUE(v4.address().starts_with("127.0.0.1:")) << v4.err();
    auto loopback6 = platform::tcp::resolve("[::1]:0");
    // Tries whether this machine can listen on the IPv6 loopback at all; that decides which
    // outcome to expect.
    bool has_ipv6 = loopback6 && !loopback6->empty() &&
                    !platform::tcp::listen_error(loopback6->front()).has_value();
    if (has_ipv6) {
        Served v6(home, {"serve", "--listen", "[::1]:0"}, environment());
        EXPECT_TRUE(v6.address().starts_with("[::1]:")) << v6.err();
        EXPECT_NE(v6.address(), "[::1]:0");
    } else {
        auto outcome = binary::korvel(home, {"serve", "--listen", "[::1]:0"});
        // Without IPv6 the command must fail at listening and not with "invalid listen address",
        // which shows that the bracketed form was still understood.
        EXPECT_TRUE(outcome.err.starts_with("Error: cannot listen: ")) << outcome.err;
    }
}

}  // namespace
