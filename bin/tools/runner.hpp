#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bin/agent/observer.hpp"
#include "bin/provider/account.hpp"
#include "bin/tasks/tasks.hpp"
#include "bin/tools/extensions.hpp"
#include "core/provider.hpp"
#include "core/result.hpp"
#include "core/session.hpp"

// The conversations of background tasks: each has its own session and model provider, the
// extensions of the conversation that started it (sharing their state) and the tools the
// task allows.
namespace korvel::tools::runner {

// Checks an account's login and creates its model provider.
using Connect = std::function<core::Result<std::unique_ptr<core::provider::ModelProvider>>(
    const provider::account::Account&)>;

class Runner : public tasks::Runner {
  public:
    Runner(
        Extensions extensions, core::session::Workspace workspace,
        Connect connect =
            [](const provider::account::Account& account) { return account.connect(); })
        : extensions_(std::move(extensions)),
          workspace_(std::move(workspace)),
          connect_(std::move(connect)) {}

    tasks::Answer<std::string> resolve(const std::string& identifier) override;
    tasks::Answer<std::unique_ptr<tasks::Conversation>> start(const tasks::Spec& spec,
                                                              const tasks::Tasks& tasks) override;
    tasks::Answer<tasks::Models> models(const std::optional<std::string>& provider) override;

  private:
    Extensions extensions_;
    core::session::Workspace workspace_;
    Connect connect_;
};

// One task conversation. Its session has no identifier, so nothing of it reaches the store; its
// events reach the parent through the control.
class Task : public tasks::Conversation {
  public:
    struct Fields {
        core::provider::ModelInfo model;
        Extensions extensions;
        std::vector<std::string> allowed;  // the tools the task may use
        core::session::Session session;
        provider::account::Account account;
        std::optional<std::string> system;
        tasks::Tasks tasks;  // the task's own
        Connect connect;
    };

    explicit Task(Fields fields) : fields_(std::move(fields)) {}

    tasks::Answer<std::string> send(const std::string& prompt,
                                    const tasks::Control& control) override;
    void flush(const tasks::Control& control) override;
    void close(const tasks::Control& control) override;

    // Records each event at its own time, then forwards what was recorded.
    void record(tasks::TimedEvents events, const tasks::Control& control);

    const core::session::Session& session() const { return fields_.session; }
    const std::optional<std::string>& system() const { return fields_.system; }

  private:
    Fields fields_;
    std::size_t forwarded_ = 0;  // events of the session already passed to the control
};

// Passes the session's events from `forwarded` on to the control.
void forward(const core::session::Session& session, const tasks::Control& control,
             std::size_t& forwarded);

// The observer of a task's turn: it reports tool calls and recorded events to the task's
// control and takes its stop request for an interruption.
class Progress : public agent::Observer {
  public:
    Progress(const tasks::Control& control, std::size_t& forwarded)
        : control_(control), forwarded_(forwarded) {}

    void tool_started(std::string_view name, core::Spans view) override;
    void tool_finished(std::string_view name, core::Spans view,
                       const core::session::ToolOutcome& outcome) override;
    void recorded(const core::session::Session& session) override;
    core::provider::CancellationCheck cancellation() override;
    bool is_interrupted() override { return control_.is_stopped(); }

  private:
    const tasks::Control& control_;
    std::size_t& forwarded_;
};

}  // namespace korvel::tools::runner
