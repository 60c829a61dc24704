/*
 * Declares the doubles that the agent's tests share: builders for stream events, a scripted
 * provider, a scripted tool, an observer that logs, and a store that can fail on demand. A test
 * sets some public fields to steer a run and reads others after it. Provider, tool and observer
 * can be given one Trace, so that their entries show the order of calls between them; it is held
 * by pointer or reference and must outlive them. A FailingStore becomes the shared store through
 * UseStore.
 */
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bin/agent/observer.hpp"
#include "bin/agent/store.hpp"
#include "core/provider.hpp"
#include "core/store.hpp"
#include "core/tool.hpp"

namespace agent_test {

using core::session::Event;
using core::session::ToolOutcome;
using Trace = std::vector<std::string>;

// The JSON name of an event's kind, for traces.
std::string kind(const Event& event);
// The kinds of the session's events from `from` on.
std::vector<std::string> kinds(const core::session::Session& session, std::size_t from = 0);

// Stream items.
Event invocation(std::string model = "m");
// The usage belongs to this one response; the default reports no tokens.
Event text(std::string text, core::session::Usage usage = {});
Event thinking(std::string text);
Event state();
Event call(std::string id, std::string name);
Event arguments(std::string id, std::string text);
Event done(core::session::Usage usage = {});
// Ends an attempt with an error; stop can add a stop reason to the same completion.
Event failed(core::provider::ModelProviderError error,
             std::optional<core::session::StopReason> stop = std::nullopt);
core::provider::ModelProviderError retryable(std::string message,
                                             std::optional<core::Duration> after = std::nullopt);

// A provider that answers each attempt with the next scripted list of events.
class ScriptedProvider : public core::provider::ModelProvider {
  public:
    // What one invoke call was given, copied so that later changes to the session do not show.
    // prompt stays empty when the session has no prompt event.
    struct Seen {
        std::size_t events = 0;  // the session's size at the call
        std::optional<std::string> system;
        std::vector<std::string> tools;
        std::string prompt;  // the text of the session's last prompt
    };

    // Copies the attempts into a deque, as each invoke takes one from the front. A null trace
    // leaves the calls unlogged.
    explicit ScriptedProvider(std::vector<std::vector<Event>> attempts, Trace* trace = nullptr)
        : attempts_(attempts.begin(), attempts.end()), trace_(trace) {}

    // Called before each item is handed out, with the attempt's number and the item's index.
    std::function<void(std::size_t attempt, std::size_t item)> before_item;

    // One entry for each invoke, so its size is the number of attempts made; checks[i] belongs to
    // seen[i].
    std::vector<Seen> seen;
    std::vector<core::provider::CancellationCheck> checks;

    std::expected<std::vector<core::provider::ModelInfo>, core::provider::ModelProviderError>
    list_models() override {
        return {};
    }
    core::IteratorPtr<Event> invoke(const core::provider::ModelInfo& model,
                                    const core::session::Session& session,
                                    const std::optional<std::string>& system,
                                    const std::vector<core::extension::tool::ToolInfo>& tools,
                                    core::provider::CancellationCheck cancelled) override;
    std::vector<core::provider::LoginMethodInfo> login_methods() override { return {}; }
    std::expected<core::IteratorPtr<core::provider::LoginItem>, core::provider::ModelProviderError>
    login(const std::string&, core::provider::LoginMethod) override {
        // Logging in always fails, in keeping with the empty list of login methods.
        return std::unexpected(core::provider::ModelProviderError::Config{"no login"});
    }

  private:
    std::deque<std::vector<Event>> attempts_;
    Trace* trace_;
};

// What a fake tool's tasks do.
struct ToolScript {
    // The number of the advance that returns the outcome: with 3, two advances return nothing
    // first. Values below 1 act like 1.
    int steps = 1;
    ToolOutcome outcome = ToolOutcome::Output{{core::session::Content::Text{"ok"}}};
    // Returned by the first advance after a cancel, even if steps is not reached.
    ToolOutcome cancelled = ToolOutcome::Failure{"cancelled"};
    std::function<void(int advance)> on_advance;  // before each advance, counting from 1
};

// A tool whose tasks need `steps` advances to finish, logging invokes, advances and cancels.
class FakeTool : public core::extension::tool::Tool {
  public:
    // The trace is kept by reference; the script is copied into each task.
    FakeTool(std::string name, Trace& trace, ToolScript script = {})
        : name_(std::move(name)), trace_(trace), script_(std::move(script)) {}

    std::vector<nlohmann::json> arguments;  // of each invoke
    // Adds up over all tasks of the tool. They refer to this field, so the tool must outlive them.
    int cancels = 0;

    core::extension::tool::ToolInfo info() const override { return {name_, "a fake", {}}; }
    std::unique_ptr<core::extension::tool::ToolTask> invoke(
        const nlohmann::json& arguments, const core::session::Session& session) override;

  private:
    std::string name_;
    Trace& trace_;
    ToolScript script_;
};

// An observer that logs every report, with the interruption, pending events and queued prompts
// that a test sets.
class TraceObserver : public korvel::agent::Observer {
  public:
    explicit TraceObserver(Trace& trace) : trace(trace) {}

    Trace& trace;
    // Stays set until the test clears it; asking does not reset it.
    bool interrupt = false;
    // Batches for pending, one for each call, from the front; once they run out it returns an
    // empty batch.
    std::deque<korvel::agent::TimedEvents> pendings;
    std::deque<Event> queue;
    // The waits asked for. backoff does not sleep, so tests can check delays without spending
    // them.
    std::vector<std::chrono::nanoseconds> waits;
    // The answer of backoff, read after on_backoff has run, so that hook can still change it.
    bool retry = true;
    std::vector<std::string> notices;
    // finished and finished_views grow together: the same index is the same tool run.
    std::vector<ToolOutcome> finished;
    std::vector<core::Spans> finished_views;
    std::function<void()> on_backoff;
    // When false, pending leaves no entry in the trace, though it still takes a batch.
    bool log_pending = false;
    // Runs after the entry is traced, with the session that was reported.
    std::function<void(const core::session::Session&)> on_recorded;

    void thinking(std::string_view text) override { trace.push_back(fmt("thinking", text)); }
    void text(std::string_view text) override { trace.push_back(fmt("text", text)); }
    void tool_requested(std::string_view name) override {
        trace.push_back(fmt("tool_requested", name));
    }
    void invocation_finished() override { trace.push_back("invocation_finished"); }
    void notice(std::string_view message) override {
        notices.emplace_back(message);
        trace.push_back(fmt("notice", message));
    }
    bool backoff(std::chrono::nanoseconds wait) override {
        waits.push_back(wait);
        trace.push_back("backoff");
        if (on_backoff) on_backoff();
        return retry;
    }
    void tool_started(std::string_view name, core::Spans) override {
        trace.push_back(fmt("tool_started", name));
    }
    void tool_updated(core::Spans) override { trace.push_back("tool_updated"); }
    void tool_finished(std::string_view name, core::Spans view,
                       const ToolOutcome& outcome) override {
        finished.push_back(outcome);
        finished_views.push_back(std::move(view));
        trace.push_back(fmt("tool_finished", name));
    }
    void recorded(const core::session::Session& session) override {
        // Names the last event of the session, so a session without events must not be reported.
        trace.push_back(fmt("recorded", kind(session.events.back().second)));
        if (on_recorded) on_recorded(session);
    }
    bool is_interrupted() override { return interrupt; }
    korvel::agent::TimedEvents pending() override {
        if (log_pending) trace.push_back("pending");
        if (pendings.empty()) return {};
        auto next = std::move(pendings.front());
        pendings.pop_front();
        return next;
    }
    void interrupted() override { trace.push_back("interrupted"); }
    std::optional<Event> queued() override {
        // Traced even when the queue is empty, so the trace shows each time a prompt was asked
        // for.
        trace.push_back("queued");
        if (queue.empty()) return std::nullopt;
        auto next = std::move(queue.front());
        queue.pop_front();
        return next;
    }

  private:
    // Gives "text abc" for "text" and "abc"; an empty text still leaves the space at the end.
    static std::string fmt(std::string_view what, std::string_view text) {
        return std::string(what) + " " + std::string(text);
    }
};

// The real store, in memory, failing its `fail_at`-th append (counting from 1; 0 never), and
// every append while `refusing`, and recording the sessions it was asked to remove.
class FailingStore : public core::store::Store {
  public:
    // Opens the in-memory store and throws if that fails.
    explicit FailingStore(int fail_at);
    // Counts refused appends too, so it tells how often a write was tried.
    int appends = 0;
    // Can be turned on in the middle of a test, to refuse appends until it is turned off.
    bool refusing = false;
    std::vector<std::string> removed;

    // The session as the store loads it; an empty one when it has none of that identifier.
    core::session::Session saved(const std::string& id);
    // Whether the store holds any session.
    bool holds_sessions();

    core::store::StoreResult<core::session::Session> create_session() override;
    core::store::StoreResult<core::store::Page<core::store::SessionInfo>> sessions(
        const core::store::SessionQuery& query) override;
    core::store::StoreResult<std::optional<core::session::Session>> load_session(
        const std::string& id) override;
    // The one call that fail_at and refusing affect; a refused event does not reach the inner
    // store.
    core::store::StoreResult<std::size_t> append_event(const std::string& id, core::Time time,
                                                       const Event& event) override;
    core::store::StoreResult<bool> remove_session(const std::string& id) override;
    core::store::StoreResult<std::optional<core::provider::Credential>> load_credential(
        const std::string& provider, const std::optional<std::string>& account) override;
    core::store::StoreResult<std::vector<core::store::SavedCredential>> credentials() override;
    core::store::StoreResult<void> save_credential(
        const std::string& provider, const std::optional<std::string>& account,
        const std::optional<std::string>& method,
        const core::provider::Credential& credential) override;
    core::store::StoreResult<bool> remove_credential(
        const std::string& provider, const std::optional<std::string>& account) override;
    core::store::StoreResult<std::vector<core::store::mcp::McpServer>> mcp_servers() override;
    core::store::StoreResult<bool> create_mcp_server(
        const core::store::mcp::McpServer& server) override;
    core::store::StoreResult<bool> update_mcp_server(
        const std::string& name, const core::store::mcp::McpServer& server) override;
    core::store::StoreResult<bool> remove_mcp_server(const std::string& name) override;
    core::store::StoreResult<std::optional<core::store::settings::SelectedModel>> load_settings()
        override;
    core::store::StoreResult<void> save_settings(
        const std::optional<core::store::settings::SelectedModel>& selected) override;
    core::store::StoreResult<core::store::config::Config> load_config() override;
    core::store::StoreResult<void> save_config(const core::store::config::Config& config) override;

  private:
    int fail_at_;
    std::shared_ptr<core::store::Store> inner_;
};

// Puts `store` in place of the shared store for the test's length.
class UseStore {
  public:
    explicit UseStore(std::shared_ptr<core::store::Store> store);
    // Takes a source, which unlike the form above can also return an error.
    explicit UseStore(korvel::agent::StoreSource source);
    ~UseStore();
};

}  // namespace agent_test
