/*
 * Builds stream events and plays scripts for the agent's tests. ScriptedProvider::invoke notes its
 * input, takes the next attempt and wraps it in an Items iterator, which calls the test's hook
 * before each item; FakeTool::invoke hands its script to a FakeTask, which counts advances until
 * it finishes. FailingStore passes its calls to an in-memory store, apart from the appends it
 * refuses. A source that fails is installed as the shared store while the program starts, and
 * UseStore replaces it for a while.
 */
#include "bin/agent/tests/fakes.hpp"

#include <stdexcept>

#include <fmt/format.h>

#include "bin/agent/store.hpp"
#include "stores/local/local.hpp"

namespace agent_test {

using core::provider::ModelProviderError;
using core::session::ModelResponse;
using core::store::StoreError;
using core::store::StoreResult;

std::string kind(const Event& event) {
    // Indexed by the position of the alternative in Event's variant, so the names must keep the
    // order of its alternatives, and a new alternative needs its name at the same place.
    static const char* names[] = {
        "prompt",   "tool_start", "tool_result", "interrupt",  "workspace_changed", "title",
        "rollback", "compaction", "task",        "invocation", "response",          "completion"};
    return names[event.kind.index()];
}

std::vector<std::string> kinds(const core::session::Session& session, std::size_t from) {
    std::vector<std::string> out;
    for (std::size_t i = from; i < session.events.size(); ++i)
        out.push_back(kind(session.events[i].second));
    return out;
}

Event invocation(std::string model) {
    return Event::Invocation{"fake", std::move(model), "v"};
}
Event text(std::string text, core::session::Usage usage) {
    return Event::Response{ModelResponse::Text{std::move(text)}, usage};
}
Event thinking(std::string text) {
    return Event::Response{ModelResponse::Thinking{std::move(text)}, {}};
}
Event state() {
    return Event::Response{ModelResponse::ProviderState{"fake", "s", std::nullopt}, {}};
}
Event call(std::string id, std::string name) {
    return Event::Response{ModelResponse::ToolCall{std::move(id), std::move(name)}, {}};
}
Event arguments(std::string id, std::string text) {
    return Event::Response{ModelResponse::ToolArguments{std::move(id), std::move(text)}, {}};
}
Event done(core::session::Usage usage) {
    return Event::Completion{
        {core::session::StopReason::of(core::session::StopReason::Kind::EndTurn), std::nullopt,
         std::nullopt},
        usage,
        std::nullopt};
}
// Carries no usage, so a failed attempt adds just what its earlier responses reported.
Event failed(ModelProviderError error, std::optional<core::session::StopReason> stop) {
    return Event::Completion{{stop, std::nullopt, std::nullopt}, {}, std::move(error)};
}
ModelProviderError retryable(std::string message, std::optional<core::Duration> after) {
    return ModelProviderError::Retryable{
        ModelProviderError{ModelProviderError::Api{529, std::move(message)}}, after};
}

namespace {

// Plays one attempt. It keeps a reference to the provider for its hook, so the provider must
// outlive the iterator.
class Items : public core::Iterator<Event> {
  public:
    Items(std::vector<Event> items, std::size_t attempt, ScriptedProvider& provider)
        : items_(std::move(items)), attempt_(attempt), provider_(provider) {}

    std::optional<Event> next() override {
        // The end is tested first, so the hook runs for real items and not for the call that ends
        // the stream.
        if (index_ == items_.size()) return std::nullopt;
        if (provider_.before_item) provider_.before_item(attempt_, index_);
        return items_[index_++];
    }

  private:
    std::vector<Event> items_;
    std::size_t attempt_;
    std::size_t index_ = 0;
    ScriptedProvider& provider_;
};

// trace_ and cancels_ refer to the test's trace and to the tool's counter, so both must outlive
// the task.
class FakeTask : public core::extension::tool::ToolTask {
  public:
    FakeTask(std::string name, Trace& trace, ToolScript script, int& cancels)
        : name_(std::move(name)), trace_(trace), script_(std::move(script)), cancels_(cancels) {}

    core::Spans render() const override {
        return {core::Span::text(fmt::format("{} after {}", name_, advances_))};
    }
    // The call is counted and traced before the hook runs, and a cancellation wins over the
    // script. With steps = 3 the first two calls return nothing and the third the outcome; after
    // cancel the next call returns script_.cancelled, whatever the count.
    std::optional<ToolOutcome> advance() override {
        ++advances_;
        trace_.push_back("advance " + name_);
        if (script_.on_advance) script_.on_advance(advances_);
        if (cancelled_) return script_.cancelled;
        if (advances_ < script_.steps) return std::nullopt;
        return script_.outcome;
    }
    // Just marks the task; its outcome comes from the next advance. Repeated calls are traced and
    // counted each time.
    void cancel() override {
        trace_.push_back("cancel " + name_);
        cancelled_ = true;
        ++cancels_;
    }

  private:
    std::string name_;
    Trace& trace_;
    ToolScript script_;
    int& cancels_;
    int advances_ = 0;
    bool cancelled_ = false;
};

}  // namespace

core::IteratorPtr<Event> ScriptedProvider::invoke(
    const core::provider::ModelInfo&, const core::session::Session& session,
    const std::optional<std::string>& system,
    const std::vector<core::extension::tool::ToolInfo>& tools,
    core::provider::CancellationCheck cancelled) {
    Seen call{session.events.size(), system, {}};
    for (const auto& tool : tools)
        call.tools.push_back(tool.name);
    // A later prompt overwrites an earlier one, so the last remains; prompts inside task events
    // are not looked at.
    for (const auto& [time, event] : session.events)
        if (auto* prompt = std::get_if<Event::Prompt>(&event.kind)) call.prompt = prompt->text;
    seen.push_back(std::move(call));
    checks.push_back(std::move(cancelled));
    if (trace_) trace_->push_back("invoke");
    std::vector<Event> items;
    if (attempts_.empty()) {
        // A call beyond the script gives a failed attempt with a clear message instead of reading
        // an empty deque.
        items = {invocation(), failed(ModelProviderError::Request{"no attempt is scripted"})};
    } else {
        items = std::move(attempts_.front());
        attempts_.pop_front();
    }
    // seen already holds this call, so its size is the attempt's number, counted from 1, while
    // item indexes start at 0.
    return std::make_unique<Items>(std::move(items), seen.size(), *this);
}

std::unique_ptr<core::extension::tool::ToolTask> FakeTool::invoke(const nlohmann::json& args,
                                                                  const core::session::Session&) {
    arguments.push_back(args);
    trace_.push_back("invoke " + name_);
    return std::make_unique<FakeTask>(name_, trace_, script_, cancels);
}

namespace {

std::shared_ptr<core::store::Store> memory_store() {
    auto store = local::Local::memory();
    // Thrown because the callers, constructors among them, have no result in which to return the
    // error.
    if (!store) throw std::runtime_error(store.error().message);
    return std::make_shared<local::Local>(std::move(*store));
}

}  // namespace

FailingStore::FailingStore(int fail_at) : fail_at_(fail_at), inner_(memory_store()) {}

core::session::Session FailingStore::saved(const std::string& id) {
    auto loaded = inner_->load_session(id);
    // A load error and a missing session look the same to the caller: both give an empty session.
    if (!loaded || !*loaded) return {};
    return std::move(**loaded);
}

bool FailingStore::holds_sessions() {
    auto page = inner_->sessions({});
    // A listing error counts as holding sessions, so a test that expects none fails instead of
    // passing by accident.
    return !page || !page->items.empty();
}

StoreResult<core::session::Session> FailingStore::create_session() {
    return inner_->create_session();
}
StoreResult<core::store::Page<core::store::SessionInfo>> FailingStore::sessions(
    const core::store::SessionQuery& query) {
    return inner_->sessions(query);
}
StoreResult<std::optional<core::session::Session>> FailingStore::load_session(
    const std::string& id) {
    return inner_->load_session(id);
}
StoreResult<std::size_t> FailingStore::append_event(const std::string& id, core::Time time,
                                                    const Event& event) {
    // The count goes up first and includes refused calls. With fail_at_ = 2 the first append
    // passes, the second is refused and the third passes again; 0 never matches, because the first
    // call already makes the count 1.
    if (++appends == fail_at_ || refusing) return std::unexpected(StoreError{"the disk is full"});
    return inner_->append_event(id, time, event);
}
StoreResult<bool> FailingStore::remove_session(const std::string& id) {
    // Noted before the store is asked, so it is listed even when the removal fails.
    removed.push_back(id);
    return inner_->remove_session(id);
}
StoreResult<std::optional<core::provider::Credential>> FailingStore::load_credential(
    const std::string& provider, const std::optional<std::string>& account) {
    return inner_->load_credential(provider, account);
}
StoreResult<std::vector<core::store::SavedCredential>> FailingStore::credentials() {
    return inner_->credentials();
}
StoreResult<void> FailingStore::save_credential(const std::string& provider,
                                                const std::optional<std::string>& account,
                                                const std::optional<std::string>& method,
                                                const core::provider::Credential& credential) {
    return inner_->save_credential(provider, account, method, credential);
}
StoreResult<bool> FailingStore::remove_credential(const std::string& provider,
                                                  const std::optional<std::string>& account) {
    return inner_->remove_credential(provider, account);
}
StoreResult<std::vector<core::store::mcp::McpServer>> FailingStore::mcp_servers() {
    return inner_->mcp_servers();
}
StoreResult<bool> FailingStore::create_mcp_server(const core::store::mcp::McpServer& server) {
    return inner_->create_mcp_server(server);
}
StoreResult<bool> FailingStore::update_mcp_server(const std::string& name,
                                                  const core::store::mcp::McpServer& server) {
    return inner_->update_mcp_server(name, server);
}
StoreResult<bool> FailingStore::remove_mcp_server(const std::string& name) {
    return inner_->remove_mcp_server(name);
}
StoreResult<std::optional<core::store::settings::SelectedModel>> FailingStore::load_settings() {
    return inner_->load_settings();
}
StoreResult<void> FailingStore::save_settings(
    const std::optional<core::store::settings::SelectedModel>& selected) {
    return inner_->save_settings(selected);
}
StoreResult<core::store::config::Config> FailingStore::load_config() {
    return inner_->load_config();
}
StoreResult<void> FailingStore::save_config(const core::store::config::Config& config) {
    return inner_->save_config(config);
}

namespace {

// Tests never open the user's database: without a store of their own, recording fails.
StoreResult<std::shared_ptr<core::store::Store>> no_store() {
    return std::unexpected(StoreError{"no store in this test"});
}

// Runs use_store during static initialisation, before the tests; the constant exists for that
// effect and its value is not read.
const bool no_store_installed = [] {
    korvel::agent::use_store(no_store);
    return true;
}();

}  // namespace

UseStore::UseStore(std::shared_ptr<core::store::Store> store) {
    // The lambda holds a copy of the pointer, so the store stays alive while the source is
    // installed, and each request gets the same store.
    korvel::agent::use_store([store] { return store; });
}

UseStore::UseStore(korvel::agent::StoreSource source) {
    korvel::agent::use_store(std::move(source));
}

UseStore::~UseStore() {
    // Goes back to no_store and not to an earlier source, so two UseStore objects must not
    // overlap.
    korvel::agent::use_store(no_store);
}

}  // namespace agent_test
