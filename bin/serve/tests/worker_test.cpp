#include "bin/serve/worker.hpp"

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "bin/interactive/tests/folders.hpp"
#include "bin/provider/choice.hpp"
#include "bin/provider/registry.hpp"
#include "bin/run/tests/answers.hpp"
#include "bin/store/folders.hpp"
#include "bin/store/shared.hpp"
#include "net/tests/loopback.hpp"
#include "platform/env.hpp"
#include "platform/file_lock.hpp"

namespace korvel::serve::worker {
namespace {

using namespace std::chrono_literals;
using core::transport::input::Input;

// A fake Anthropic API whose answers wait until the test lets each one go.
class GatedApi {
  public:
    GatedApi() {
        server_->Post("/v1/messages", [this](const httplib::Request& request,
                                             httplib::Response& response) {
            std::unique_lock lock(mutex_);
            bodies_.push_back(nlohmann::json::parse(request.body));
            changed_.notify_all();
            changed_.wait(lock, [&] { return released_ > 0 && !answers_.empty(); });
            --released_;
            auto answer = std::move(answers_.front());
            answers_.pop_front();
            lock.unlock();
            loopback::reply(response, {200, answer, "text/event-stream", {{"request-id", "r"}}});
        });
        server_->Get("/v1/models", [](const httplib::Request&, httplib::Response& response) {
            loopback::reply(
                response,
                {200, R"({"data":[{"id":"claude-test","max_tokens":8192}],"has_more":false})"});
        });
        server_->Get(".*", [](const httplib::Request&, httplib::Response& response) {
            loopback::reply(response, {200, R"({"id":"claude-test","max_tokens":8192})"});
        });
        platform::env::set("ANTHROPIC_BASE_URL", server_.url(""));
    }
    ~GatedApi() { release(1000); }

    void answer(std::string stream) {
        std::lock_guard lock(mutex_);
        answers_.push_back(std::move(stream));
        changed_.notify_all();
    }
    void release(int n = 1) {
        std::lock_guard lock(mutex_);
        released_ += n;
        changed_.notify_all();
    }
    // Waits until `n` requests have arrived; their bodies.
    std::vector<nlohmann::json> requests(std::size_t n) {
        std::unique_lock lock(mutex_);
        bool arrived = changed_.wait_for(lock, 60s, [&] { return bodies_.size() >= n; });
        EXPECT_TRUE(arrived) << "only " << bodies_.size() << " of " << n << " requests";
        return bodies_;
    }

  private:
    loopback::HttpServer server_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<nlohmann::json> bodies_;
    std::deque<std::string> answers_;
    int released_ = 0;
};

void log_in() {
    (void)interactive_test::folders();
    auto store = store::shared();
    ASSERT_TRUE(store) << store.error();
    auto saved = (*store)->save_credential("anthropic", std::nullopt, "api-key",
                                           core::provider::Credential::ApiToken{"sk-test"});
    ASSERT_TRUE(saved) << saved.error().message;
}

bool eventually(const std::function<bool()>& done) {
    auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

NewSession new_session(std::string prompt) {
    provider::account::Account account(**provider::find("anthropic"), std::nullopt);
    return {{"claude-test", "default"},
            account,
            interactive_test::folders().work,
            std::move(prompt),
            {},
            std::nullopt,
            std::nullopt,
            false};
}

// The text of the last user message of a request.
std::string last_prompt(const nlohmann::json& body) {
    std::string text;
    for (const auto& message : body["messages"])
        if (message["role"] == "user")
            for (const auto& block : message["content"])
                if (block["type"] == "text") text = block["text"];
    return text;
}

// A host's input: counted by the hub, then sent.
void send(const Worker& worker, hub::Hub& hub, Input input) {
    std::optional<std::string> text;
    if (const auto* prompt = std::get_if<Input::Prompt>(&input.kind)) text = prompt->text;
    bool queued = hub.accept(text);
    ASSERT_TRUE(worker.send(Job::Input{std::move(input), queued}));
}

struct Started {
    Worker worker;
    std::shared_ptr<hub::Hub> hub;
};

Started started(Start start, ToolOptions options = {}) {
    auto made = Worker::start(std::move(start), std::move(options));
    if (!made) {
        ADD_FAILURE() << made.error();
        std::abort();
    }
    return {std::move(made->first), std::move(made->second)};
}

TEST(Worker, PromptsSentDuringATurnBecomeOneAndACommandBreaksTheMerge) {
    log_in();
    GatedApi api;
    for (auto answer : {"one", "two", "three", "four"})
        api.answer(answers::text({answer}));
    auto [worker, hub] = started(Start::New{new_session("first")});

    // Saved before the start returned.
    auto store = *store::shared();
    auto stored = store->load_session(hub->id());
    ASSERT_TRUE(stored && *stored) << hub->id();
    EXPECT_FALSE(hub->id().empty());

    auto watch = hub->watch(0);
    (void)hub->accept(std::nullopt);
    ASSERT_TRUE(worker.send(Job::Answer{}));
    api.requests(1);
    for (auto text : {"a", "b", "c"})
        send(worker, *hub, Input::Prompt{text, {}, std::nullopt});
    send(worker, *hub, Input::Command{"nope", nlohmann::json::object()});
    send(worker, *hub, Input::Prompt{"d", {}, std::nullopt});
    EXPECT_EQ(hub->state().queued, (std::vector<std::string>{"a", "b", "c", "d"}));
    testing::internal::CaptureStderr();
    api.release(4);
    auto bodies = api.requests(3);
    ASSERT_TRUE(eventually([&] { return !hub->is_busy(); }));
    auto err = testing::internal::GetCapturedStderr();

    ASSERT_EQ(bodies.size(), 3u);
    EXPECT_EQ(last_prompt(bodies[0]), "first");
    EXPECT_EQ(last_prompt(bodies[1]), "a\n\nb\n\nc");
    EXPECT_EQ(last_prompt(bodies[2]), "d");
    EXPECT_EQ(err, "Session " + hub->id() + ": The command /nope is not available\n");
    EXPECT_TRUE(hub->state().queued.empty());

    // The queue's lengths as the watch saw them: three entries leave at once.
    hub->remove();
    std::vector<std::size_t> lengths;
    while (auto update = watch->next())
        if (const auto* state = std::get_if<hub::Update::State>(&update->kind))
            if (lengths.empty() || lengths.back() != state->state.queued.size())
                lengths.push_back(state->state.queued.size());
    EXPECT_EQ(lengths, (std::vector<std::size_t>{0, 1, 2, 3, 4, 1, 0}));
}

// A tool whose call throws, as a fault in a tool would.
class Throwing : public core::extension::tool::Tool {
  public:
    core::extension::tool::ToolInfo info() const override {
        return {"boom", "Throws.", {{"type", "object"}}, false};
    }
    std::unique_ptr<core::extension::tool::ToolTask> invoke(
        const nlohmann::json&, const core::session::Session&) override {
        throw std::runtime_error("boom");
    }
};

TEST(Worker, AnExceptionStopsTheWorkerAndAResumedOneContinuesFromTheStore) {
    log_in();
    GatedApi api;
    api.answer(answers::tool_call("toolu_1", "boom", nlohmann::json::object()));
    api.answer(answers::text({"back"}));
    api.release(2);
    ToolOptions options;
    options.extra = {std::make_shared<Throwing>()};
    auto [worker, hub] = started(Start::New{new_session("first")}, options);
    testing::internal::CaptureStderr();
    (void)hub->accept(std::nullopt);
    ASSERT_TRUE(worker.send(Job::Answer{}));
    ASSERT_TRUE(eventually([&] { return worker.is_stopped(); }));
    auto err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "Session " + hub->id() +
                       ": The session stopped after a failure; the next input starts it again\n");
    EXPECT_FALSE(hub->is_busy());
    EXPECT_FALSE(hub->state().activity);
    EXPECT_FALSE(worker.send(Job::Answer{}));

    // The next worker starts from what the store holds.
    auto stored = (*store::shared())->load_session(hub->id());
    ASSERT_TRUE(stored && *stored);
    auto resumed = std::make_shared<hub::Hub>(**stored, core::client::State{});
    auto [again, same] = started(Start::Resume{resumed}, options);
    EXPECT_EQ(same.get(), resumed.get());
    send(again, *resumed, Input::Prompt{"again", {}, std::nullopt});
    auto bodies = api.requests(2);
    ASSERT_TRUE(eventually([&] { return !resumed->is_busy(); }));
    ASSERT_EQ(bodies.size(), 2u);
    EXPECT_EQ(bodies[1]["messages"][0]["content"][0]["text"], "first");
    EXPECT_EQ(last_prompt(bodies[1]), "again");
}

// A resumed worker claims its session before it reads it: another process's claim refuses it,
// and what another process added before is in its history.
TEST(Worker, AResumedWorkerClaimsItsSessionAndReadsWhatCameBeforeTheClaim) {
    using core::session::Event;
    log_in();
    GatedApi api;
    auto store = *store::shared();
    auto session = *store->create_session();
    auto turn = [&](const std::string& prompt, const std::string& answer) {
        for (Event event : {Event{Event::Prompt{
                                "anthropic", {"claude-test", "default"}, std::nullopt, prompt, {}}},
                            Event{Event::Invocation{"anthropic", "claude-test", "default"}},
                            Event{Event::Response{core::session::ModelResponse::Text{answer}, {}}},
                            Event{Event::Completion{{}, {}, std::nullopt}}})
            ASSERT_TRUE(store->append_event(session.id, std::chrono::system_clock::now(), event));
    };
    turn("first", "one");
    auto hub = std::make_shared<hub::Hub>(**store->load_session(session.id), core::client::State{});
    turn("second", "two");  // by another process, before this one's claim

    auto folder = store::location()->path.parent_path() / "sessions";
    std::filesystem::create_directories(folder);
    {
        auto other = platform::file_lock::LockFile::open(folder / (session.id + ".lock"),
                                                         std::filesystem::perms::owner_all);
        ASSERT_TRUE(other && other->try_lock().value_or(false));
        auto refused = Worker::start(Start::Resume{hub}, {});
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), "session `" + session.id +
                                       "` is being written by another korvel process; wait "
                                       "until it ends or start a new session");
    }

    api.answer(answers::text({"three"}));
    api.release();
    auto [worker, same] = started(Start::Resume{hub});
    send(worker, *hub, Input::Prompt{"third", {}, std::nullopt});
    auto bodies = api.requests(1);
    ASSERT_TRUE(eventually([&] { return !hub->is_busy(); }));
    std::vector<std::string> prompts;
    for (const auto& message : bodies.at(0)["messages"])
        if (message["role"] == "user") prompts.push_back(message["content"][0]["text"]);
    EXPECT_EQ(prompts, (std::vector<std::string>{"first", "second", "third"}));
}

// A session stored before its first prompt (its process was killed at once) goes on as a new one
// would, with the model that a new session starts with.
TEST(Worker, AResumedSessionWithoutAPromptGoesOnAsANewOne) {
    log_in();
    GatedApi api;
    auto store = *store::shared();
    auto session = *store->create_session();
    auto hub = std::make_shared<hub::Hub>(**store->load_session(session.id), core::client::State{});
    api.answer(answers::text({"fresh"}));
    api.release();
    auto [worker, same] = started(Start::Resume{hub});
    send(worker, *hub, Input::Prompt{"hello", {}, std::nullopt});
    auto bodies = api.requests(1);
    ASSERT_TRUE(eventually([&] { return !hub->is_busy(); }));
    ASSERT_EQ(bodies.size(), 1u);
    EXPECT_EQ(last_prompt(bodies[0]), "hello");
    auto stored = store->load_session(session.id);
    ASSERT_TRUE(stored && *stored);
    std::vector<std::string> prompts;
    for (const auto& [time, event] : (*stored)->events)
        if (const auto* prompt = std::get_if<core::session::Event::Prompt>(&event.kind))
            prompts.push_back(prompt->text);
    EXPECT_EQ(prompts, std::vector<std::string>{"hello"});
}

TEST(Worker, AModelChangeToAMissingModelKeepsTheModelAndSaysSoWhileOtherChangesApply) {
    log_in();
    GatedApi api;
    auto [worker, hub] = started(Start::New{new_session("first")});
    testing::internal::CaptureStderr();
    ASSERT_TRUE(worker.send(Job::Model{{"anthropic", std::nullopt, "nope", "default", false}}));
    ASSERT_TRUE(eventually([&] { return hub->state().model.has_value(); }));
    ASSERT_TRUE(worker.send(Job::Variant{"default"}));  // the current variant: nothing changes
    ASSERT_TRUE(worker.send(Job::Title{"named"}));
    auto elsewhere = interactive_test::folders().root / "elsewhere";
    std::filesystem::create_directories(elsewhere);
    ASSERT_TRUE(worker.send(Job::Workspace{elsewhere}));
    ASSERT_TRUE(eventually([&] { return hub->info().directory == elsewhere; }));
    auto err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "Session " + hub->id() + ": `anthropic` has no model `nope:default`\n");
    auto model = *hub->state().model;
    EXPECT_EQ(model.name, "claude-test");
    EXPECT_EQ(model.variant, "default");
    EXPECT_EQ(hub->info().title, "named");
    auto stored = (*store::shared())->load_session(hub->id());
    ASSERT_TRUE(stored && *stored);
    EXPECT_EQ((*stored)->events.size(), hub->session().events.size());
}

TEST(Worker, ACommandThatOnlyShowsTextPrintsItAndStartsNoTurn) {
    log_in();
    GatedApi api;
    auto [worker, hub] = started(Start::New{new_session("first")});
    auto names = *worker.ready();
    ASSERT_NE(std::find(names.begin(), names.end(), "usage"), names.end());
    testing::internal::CaptureStderr();
    send(worker, *hub, Input::Command{"usage", ""});
    ASSERT_TRUE(eventually([&] { return !hub->is_busy(); }));
    auto err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(err.starts_with("Session " + hub->id() + ": /usage:\n")) << err;
    EXPECT_TRUE(api.requests(0).empty());
    EXPECT_FALSE(hub->state().activity);
}

TEST(Worker, AWorkerWithoutWorkEndsAndLetsGoOfItsClaimAndANewOneTakesOver) {
    log_in();
    GatedApi api;
    for (auto answer : {"one", "two"})
        api.answer(answers::text({answer}));
    api.release();
    api.release();
    ToolOptions options;
    options.idle = std::chrono::milliseconds(100);
    auto [worker, hub] = started(Start::New{new_session("first")}, options);
    (void)hub->accept(std::nullopt);
    ASSERT_TRUE(worker.send(Job::Answer{}));
    ASSERT_TRUE(eventually([&] { return worker.is_stopped(); }));
    worker.wait_ended();
    EXPECT_FALSE(hub->is_busy());
    EXPECT_FALSE(worker.send(Job::Answer{}));

    // Its claim is gone with it: another holder may lock the session now.
    auto file = store::location()->path.parent_path() / "sessions" / (hub->id() + ".lock");
    {
        auto other = platform::file_lock::LockFile::open(file, std::filesystem::perms::owner_all);
        ASSERT_TRUE(other);
        EXPECT_EQ(other->try_lock().value_or(false), true);
    }

    auto [next, same] = started(Start::Resume{hub}, options);
    send(next, *hub, Input::Prompt{"second", {}, std::nullopt});
    auto bodies = api.requests(2);
    EXPECT_EQ(last_prompt(bodies.at(1)), "second");
    EXPECT_NE(bodies.at(1)["messages"].dump().find("one"), std::string::npos);
    EXPECT_TRUE(eventually([&] { return next.is_stopped(); }));
}

}  // namespace
}  // namespace korvel::serve::worker
