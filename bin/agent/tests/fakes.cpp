#include "bin/agent/tests/fakes.hpp"

#include <fmt/format.h>

#include "bin/agent/store.hpp"

namespace agent_test {

using core::provider::ModelProviderError;
using core::session::ModelResponse;
using core::store::StoreError;
using core::store::StoreResult;

std::string kind(const Event& event) {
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
Event failed(ModelProviderError error, std::optional<core::session::StopReason> stop) {
    return Event::Completion{{stop, std::nullopt, std::nullopt}, {}, std::move(error)};
}
ModelProviderError retryable(std::string message, std::optional<core::Duration> after) {
    return ModelProviderError::Retryable{
        ModelProviderError{ModelProviderError::Api{529, std::move(message)}}, after};
}

namespace {

class Items : public core::Iterator<Event> {
  public:
    Items(std::vector<Event> items, std::size_t attempt, ScriptedProvider& provider)
        : items_(std::move(items)), attempt_(attempt), provider_(provider) {}

    std::optional<Event> next() override {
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

class FakeTask : public core::extension::tool::ToolTask {
  public:
    FakeTask(std::string name, Trace& trace, ToolScript script, int& cancels)
        : name_(std::move(name)), trace_(trace), script_(std::move(script)), cancels_(cancels) {}

    core::Spans render() const override {
        return {core::Span::text(fmt::format("{} after {}", name_, advances_))};
    }
    std::optional<ToolOutcome> advance() override {
        ++advances_;
        trace_.push_back("advance " + name_);
        if (script_.on_advance) script_.on_advance(advances_);
        if (cancelled_) return script_.cancelled;
        if (advances_ < script_.steps) return std::nullopt;
        return script_.outcome;
    }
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

StoreError unsupported() {
    return {"not supported by this store"};
}

}  // namespace

core::IteratorPtr<Event> ScriptedProvider::invoke(
    const core::provider::ModelInfo&, const core::session::Session& session,
    const std::optional<std::string>& system,
    const std::vector<core::extension::tool::ToolInfo>& tools,
    core::provider::CancellationCheck cancelled) {
    Seen call{session.events.size(), system, {}};
    for (const auto& tool : tools)
        call.tools.push_back(tool.name);
    for (const auto& [time, event] : session.events)
        if (auto* prompt = std::get_if<Event::Prompt>(&event.kind)) call.prompt = prompt->text;
    seen.push_back(std::move(call));
    checks.push_back(std::move(cancelled));
    if (trace_) trace_->push_back("invoke");
    std::vector<Event> items;
    if (attempts_.empty()) {
        items = {invocation(), failed(ModelProviderError::Request{"no attempt is scripted"})};
    } else {
        items = std::move(attempts_.front());
        attempts_.pop_front();
    }
    return std::make_unique<Items>(std::move(items), seen.size(), *this);
}

std::unique_ptr<core::extension::tool::ToolTask> FakeTool::invoke(const nlohmann::json& args,
                                                                  const core::session::Session&) {
    arguments.push_back(args);
    trace_.push_back("invoke " + name_);
    return std::make_unique<FakeTask>(name_, trace_, script_, cancels);
}

StoreResult<core::session::Session> MemoryStore::create_session() {
    core::session::Session session{
        fmt::format("s{}", ++created), {}, std::chrono::system_clock::now()};
    saved[session.id] = session;
    return session;
}
StoreResult<core::store::Page<core::store::SessionInfo>> MemoryStore::sessions(
    const core::store::SessionQuery&) {
    return std::unexpected(unsupported());
}
StoreResult<std::optional<core::session::Session>> MemoryStore::load_session(
    const std::string& id) {
    auto found = saved.find(id);
    if (found == saved.end()) return std::nullopt;
    return found->second;
}
StoreResult<void> MemoryStore::append_event(const std::string& id, core::Time time,
                                            const Event& event) {
    auto found = saved.find(id);
    if (found == saved.end()) return std::unexpected(StoreError{"there is no session " + id});
    found->second.events.emplace_back(time, event);
    return {};
}
StoreResult<bool> MemoryStore::remove_session(const std::string& id) {
    return saved.erase(id) > 0;
}
StoreResult<std::optional<core::provider::Credential>> MemoryStore::load_credential(
    const std::string&, const std::optional<std::string>&) {
    return std::unexpected(unsupported());
}
StoreResult<std::vector<core::store::SavedCredential>> MemoryStore::credentials() {
    return std::unexpected(unsupported());
}
StoreResult<void> MemoryStore::save_credential(const std::string&,
                                               const std::optional<std::string>&,
                                               const std::optional<std::string>&,
                                               const core::provider::Credential&) {
    return std::unexpected(unsupported());
}
StoreResult<bool> MemoryStore::remove_credential(const std::string&,
                                                 const std::optional<std::string>&) {
    return std::unexpected(unsupported());
}
StoreResult<std::vector<core::store::mcp::McpServer>> MemoryStore::mcp_servers() {
    return std::unexpected(unsupported());
}
StoreResult<bool> MemoryStore::create_mcp_server(const core::store::mcp::McpServer&) {
    return std::unexpected(unsupported());
}
StoreResult<bool> MemoryStore::update_mcp_server(const std::string&,
                                                 const core::store::mcp::McpServer&) {
    return std::unexpected(unsupported());
}
StoreResult<bool> MemoryStore::remove_mcp_server(const std::string&) {
    return std::unexpected(unsupported());
}
StoreResult<std::optional<core::store::settings::SelectedModel>> MemoryStore::load_settings() {
    return std::unexpected(unsupported());
}
StoreResult<void> MemoryStore::save_settings(
    const std::optional<core::store::settings::SelectedModel>&) {
    return std::unexpected(unsupported());
}
StoreResult<core::store::config::Config> MemoryStore::load_config() {
    return std::unexpected(unsupported());
}
StoreResult<void> MemoryStore::save_config(const core::store::config::Config&) {
    return std::unexpected(unsupported());
}

StoreResult<void> FailingStore::append_event(const std::string& id, core::Time time,
                                             const Event& event) {
    if (++appends == fail_at_) return std::unexpected(StoreError{"the disk is full"});
    return MemoryStore::append_event(id, time, event);
}

StoreResult<bool> FailingStore::remove_session(const std::string& id) {
    removed.push_back(id);
    return MemoryStore::remove_session(id);
}

namespace {

// Tests never open the user's database: without a store of their own, recording fails.
StoreResult<std::shared_ptr<core::store::Store>> no_store() {
    return std::unexpected(StoreError{"no store in this test"});
}

const bool no_store_installed = [] {
    korvel::agent::use_store(no_store);
    return true;
}();

}  // namespace

UseStore::UseStore(std::shared_ptr<core::store::Store> store) {
    korvel::agent::use_store([store] { return store; });
}

UseStore::UseStore(korvel::agent::StoreSource source) {
    korvel::agent::use_store(std::move(source));
}

UseStore::~UseStore() {
    korvel::agent::use_store(no_store);
}

}  // namespace agent_test
