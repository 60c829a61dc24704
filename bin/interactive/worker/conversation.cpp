#include "bin/interactive/worker/conversation.hpp"

#include <chrono>
#include <mutex>

#include "bin/agent/recording.hpp"
#include "bin/modes/model.hpp"
#include "bin/modes/resolve.hpp"
#include "bin/tools/toggles.hpp"

namespace korvel::interactive::worker {

namespace {

using core::session::Event;

std::vector<GroupRow> group_rows(const tools::Tools& tools, const std::vector<ToolRow>& rows) {
    std::vector<std::string> names;
    for (const auto& row : rows)
        names.push_back(row.name);
    std::vector<GroupRow> groups;
    for (const auto& target : tools::toggles::groups(names, tools.origins)) {
        GroupRow group;
        if (const auto* extension = std::get_if<tools::toggles::Target::Extension>(&target.kind))
            group.label = "extension:" + extension->name;
        else
            group.label = "mcp:" + std::get<tools::toggles::Target::Server>(target.kind).name;
        for (const auto& row : rows) {
            auto origin = tools.origins.find(row.name);
            if (!target.covers(row.name, origin == tools.origins.end() ? nullptr : &origin->second))
                continue;
            ++group.tools;
            if (row.enabled) ++group.enabled;
        }
        groups.push_back(std::move(group));
    }
    return groups;
}

// The prompts and answers of the conversation in effect; the text pieces of one answer join.
messages::Messages conversation_messages(const core::session::Session& session) {
    messages::Messages list;
    std::optional<std::string> answer;
    for (const auto& entry : agent::conversation(session)) {
        const auto& event = *entry.event;
        if (const auto* response = std::get_if<Event::Response>(&event.kind)) {
            if (const auto* text =
                    std::get_if<core::session::ModelResponse::Text>(&response->response.kind)) {
                if (!answer) answer.emplace();
                *answer += text->text;
            }
            continue;
        }
        messages::end(list, std::exchange(answer, std::nullopt));
        if (const auto* prompt = std::get_if<Event::Prompt>(&event.kind))
            list.push_back({prompt->text, false});
    }
    messages::end(list, answer);
    return list;
}

// Shares a widget of the tool set with the status bar's list.
class SharedWidget : public core::extension::widget::Widget {
  public:
    explicit SharedWidget(std::shared_ptr<Widget> widget) : widget_(std::move(widget)) {}
    core::Spans render() const override { return widget_->render(); }
    core::extension::widget::WidgetInfo info() const override { return widget_->info(); }
    void feed(std::size_t index, core::Time time, const Event& event) override {
        widget_->feed(index, time, event);
    }
    void update(const core::client::State& state) override { widget_->update(state); }

  private:
    std::shared_ptr<Widget> widget_;
};

}  // namespace

tools::Sources tool_sources(const std::optional<std::vector<std::filesystem::path>>& mcp) {
    if (!mcp) return tools::Sources::None{};
    return tools::Sources::All{*mcp};
}

std::vector<std::unique_ptr<core::extension::widget::Widget>> status_widgets(
    const tools::Tools& tools) {
    std::vector<std::unique_ptr<core::extension::widget::Widget>> boxed;
    for (auto& widget : tools.widgets())
        boxed.push_back(std::make_unique<SharedWidget>(std::move(widget)));
    return boxed;
}

void Conversation::attach() {
    tools.tasks.waker([sender = links.sender] {
        if (auto alive = sender.lock()) (void)alive->send(Job::Wake{});
    });
}

void Conversation::record(Event event) {
    bool prompt = std::holds_alternative<Event::Prompt>(event.kind);
    if (prompt && unsaved) {
        // A store that refuses the new session (busy, say) is asked again at the next prompt.
        if (auto saved = agent::save(session); !saved) {
            refused = saved.error().render();
            warnings.push_back(*refused);
        } else {
            unsaved = false;
            refused.reset();
            if (auto claimed = store::writer::claim_new(session))
                claim = std::move(*claimed);
            else
                warnings.push_back(claimed.error());
            tools.title(account, provider, model, std::get<Event::Prompt>(event.kind).text);
        }
        select();
    }
    if (auto notice = agent::record(session, std::move(event))) warnings.push_back(*notice);
    status.sync(session);
    if (prompt) select();
}

std::optional<std::string> Conversation::not_stored() const {
    return refused ? refused : agent::unsaved(session);
}

void Conversation::share_commands() {
    CommandList list(tools.commands.begin(), tools.commands.end());
    std::lock_guard lock(links.commands->mutex);
    links.commands->list = std::move(list);
}

std::set<std::string> Conversation::unavailable() const {
    return settings.unavailable(tools::names(tools.tools));
}

void Conversation::connect_tools(tools::Tools next) {
    settings =
        modes::settings::Settings::initial(modes::config::shared(), tools::names(next.tools));
    tools = std::move(next);
    status.reset(status_widgets(tools));
    if (unsaved)
        status.sync(session);
    else
        status.restore(session);
    attach();
    share_commands();
    select();
}

void Conversation::collect(bool closing) {
    // The user goes on at once in another conversation or folder: a title that hangs is let go.
    auto recorded = closing ? tools.close(session, tasks::SideJobs::briefly) : tools.flush(session);
    if (!recorded) warnings.push_back(recorded.error().render());
}

void Conversation::leave() {
    auto recorded = tools.close(session, tasks::SideJobs::abandon);
    if (!recorded) warnings.push_back(recorded.error().render());
}

void Conversation::select() {
    // Everything is built before the lock: the mode widget reads the snapshot every frame. The
    // names are asked of the tools once: each description builds the tool's whole schema.
    auto names = tools::names(tools.tools);
    auto off = settings.unavailable(names);
    std::vector<ToolRow> rows;
    rows.reserve(names.size());
    for (const auto& name : names)
        rows.push_back({name, !off.contains(name)});
    auto groups = group_rows(tools, rows);
    auto mode =
        settings.name(modes::config::shared(), names, modes::model::identifier(account, model));
    messages::List list =
        std::make_shared<const messages::Messages>(conversation_messages(session));
    Selection selected{account, model};
    auto place = workspace;

    // Swapped in, so that the old values are released after the lock.
    std::optional<std::string> mode_name = settings.mode;
    std::string id = session.id;
    auto unsaved = not_stored();
    std::optional<Selection> selection(std::move(selected));
    std::optional<core::session::Workspace> workspace_copy(std::move(place));
    std::lock_guard lock(links.snapshot->mutex);
    auto& shared = links.snapshot->shared;
    if (shared.pending == 0) {
        std::swap(shared.mode, mode);
        std::swap(shared.mode_name, mode_name);
    }
    std::swap(shared.selected, selection);
    std::swap(shared.session, id);
    std::swap(shared.unsaved, unsaved);
    std::swap(shared.tools, rows);
    std::swap(shared.groups, groups);
    std::swap(shared.workspace, workspace_copy);
    std::swap(shared.messages, list);
}

}  // namespace korvel::interactive::worker
