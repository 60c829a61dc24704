#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/channel.hpp"
#include "core/client.hpp"
#include "core/span.hpp"
#include "tui/src/app/attachments.hpp"
#include "tui/src/app/completion.hpp"
#include "tui/src/app/editor/editor.hpp"
#include "tui/src/app/entry.hpp"
#include "tui/src/app/keymap.hpp"
#include "tui/src/app/prompts.hpp"
#include "tui/src/app/queue.hpp"
#include "tui/src/app/window.hpp"
#include "tui/src/command.hpp"
#include "tui/src/event/event.hpp"
#include "tui/src/reply.hpp"
#include "tui/src/widget.hpp"

namespace tui {

// What the program that builds the interface runs for it.
struct Handlers {
    using Shortcut = std::function<void(command::Context&)>;
    using OnPrompt = std::function<void(reply::Prompt, reply::Reply)>;

    std::vector<std::pair<event::Key, Shortcut>> shortcuts;
    std::shared_ptr<OnPrompt> on_prompt;
    std::optional<reply::Handler> on_start;
    std::move_only_function<void()> on_exit;
};

}  // namespace tui

namespace tui::app {

// The reply that runs now.
struct Running {
    std::optional<std::string> label;
    std::chrono::nanoseconds elapsed{0};
    reply::Flag interrupt;
    std::uint64_t id = 0;
    bool prompt = false;  // it answers a submitted prompt
};

enum class StreamKind : std::uint8_t { None, Thinking, Response };

// What the interface starts from.
struct Setup {
    completion::Commands commands;
    Handlers handlers;
    widget::Sources sources;
    core::client::State state;
    std::vector<entry::Entry> history;  // the transcript of a resumed session
    std::vector<core::Spans> welcome;
    // Raised by the program whenever what the commands' completions read changes outside the
    // interface (a catalogue arrived); none when nothing does.
    std::shared_ptr<const std::atomic<std::uint64_t>> changes;
};

// The whole state of the interface, used only on the UI thread.
class App {
  public:
    App(Setup setup, core::Sender<event::Event> sender);

    // Replies.
    void start(reply::Handler handler, bool prompt);
    void send(std::string text);
    void start_queued();
    void receive(std::uint64_t id, reply::Update update);
    void end_stream();
    void interrupt();
    void close();
    void advance(std::chrono::nanoseconds elapsed);
    void show(std::optional<core::Spans> view);
    void show_call(std::optional<core::Spans> view);
    void restore(std::vector<std::string> texts);
    std::vector<entry::Output> take_output();
    // `cut` when only the start of the terminal's paste is here: longer than the input takes or,
    // `unended`, its end never came. The user is told.
    void paste(std::string_view text, bool cut = false, bool unended = false);
    void paste_image(std::variant<core::session::File, std::string> result);
    void edited();

    // Keys.
    void handle(const event::Key& key);
    void apply(const keymap::Action& action);
    void shortcut(const event::Key& key);
    void copy();
    void recall();
    bool browse_previous();
    bool browse_next();

    // What the UI loop and the renderer read.
    const editor::Editor& editor() const { return editor_; }
    const core::client::State& state() const { return state_; }
    const std::optional<Running>& running() const { return running_; }
    bool has_abandoned() const { return !abandoned_.empty(); }
    const std::vector<std::uint64_t>& abandoned() const { return abandoned_; }
    std::optional<window::Window>& window() { return window_; }
    const queue::Queue& queue() const { return queue_; }
    const completion::Completion& completion() const { return completion_; }
    std::optional<completion::Suggestions> suggestions() const;
    // How often what the completions read has changed: replies ended, entries were added,
    // commands ran, and the program's own count.
    std::uint64_t changes() const;
    const std::vector<core::Spans>& welcome() const { return welcome_; }
    widget::Sources& sources() { return sources_; }
    const std::vector<command::CommandInfo>& commands() const { return infos_; }
    // The exit hint while its countdown runs.
    std::optional<std::string> hint() const;
    std::optional<std::string> take_copy() { return std::exchange(copy_, std::nullopt); }
    bool take_image_request() { return std::exchange(read_image_, false); }
    bool quit() const { return quit_; }
    bool tool_running() const { return tool_running_; }
    StreamKind stream() const { return stream_; }

  private:
    command::Context context();
    void finish(command::Context& context);
    void complete(const std::optional<completion::Suggestions>& list);
    void submit(const std::optional<completion::Suggestions>& list);
    void run_command(const std::string& text);
    void replace_text(const std::string& text);
    void reset_completion();
    void mark_atoms();
    void output(entry::Output output);

    editor::Editor editor_;
    prompts::Prompts prompts_;
    attachments::Attachments attachments_;
    completion::Completion completion_;
    std::optional<window::Window> window_;
    queue::Queue queue_;
    core::client::State state_;
    std::vector<entry::Output> outputs_;
    std::vector<core::Spans> welcome_;
    completion::Commands commands_;
    std::vector<command::CommandInfo> infos_;
    Handlers handlers_;
    widget::Sources sources_;
    core::Sender<event::Event> sender_;
    std::optional<Running> running_;
    std::vector<std::uint64_t> abandoned_;
    std::uint64_t counter_ = 0;
    std::uint64_t changes_ = 0;
    std::shared_ptr<const std::atomic<std::uint64_t>> outside_changes_;
    std::optional<std::string> copy_;
    std::string hint_;
    std::optional<std::chrono::nanoseconds> countdown_;
    bool tool_running_ = false;
    bool read_image_ = false;
    bool quit_ = false;
    StreamKind stream_ = StreamKind::None;
};

}  // namespace tui::app
