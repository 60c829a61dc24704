/*
 * Turns keys, pastes, elapsed time and the updates of a running reply into changes of the editor,
 * the prompt queue and a list of outputs that `take_output` hands over. One reply runs at a time:
 * `start` gives it an id, `receive` drops what other ids send, and handlers or prompts that come
 * meanwhile wait until `start_queued` takes them up. A command or shortcut works on a context:
 * `context` brings the state's prompt up to date, the handler runs, and `finish` applies what it
 * changed or asked for. Changes to the text are followed by `edited`, which keeps completion and
 * attachments in step with the editor.
 */
#include "tui/src/app/app.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "core/text.hpp"
#include "tui/src/event/decoder.hpp"
#include "tui/src/text.hpp"

namespace tui::app {

using entry::Entry;
using entry::Output;
namespace km = keymap;

namespace {

// The address test keeps the separator when the first text is empty: {"", "a"} gives "\n\na",
// where testing `joined` alone would give "a".
std::string join(const std::vector<std::string>& texts) {
    std::string joined;
    for (const auto& text : texts) {
        if (!joined.empty() || &text != &texts.front()) joined += "\n\n";
        joined += text;
    }
    return joined;
}

// How long a first Ctrl+C or Ctrl+D waits for the second press that quits.
constexpr std::chrono::nanoseconds countdown_length = std::chrono::seconds(2);

}  // namespace

// The order matters: the saved text is in the editor before `edited` looks at it, and the start
// handler runs before queued prompts are tried, so that those wait for it.
App::App(Setup setup, core::Sender<event::Event> sender)
    : state_(std::move(setup.state)),
      welcome_(std::move(setup.welcome)),
      commands_(std::move(setup.commands)),
      handlers_(std::move(setup.handlers)),
      sources_(std::move(setup.sources)),
      sender_(std::move(sender)),
      outside_changes_(std::move(setup.changes)) {
    for (const auto& command : commands_)
        infos_.push_back(command::CommandInfo::of(*command));
    // Both fields are emptied here; `edited` below syncs the attachments from the text again, and
    // `context` refills the prompt when a handler needs it.
    auto text = attachments_.restore(std::exchange(state_.prompt, {}),
                                     std::exchange(state_.attachments, {}));
    if (!text.empty()) {
        editor_.set(text);
        mark_atoms();
    }
    // A saved activity belongs to a reply that this object is not running.
    state_.activity.reset();
    queue_.reconcile(state_.queued.size());
    for (auto& entry : setup.history) {
        // The text is read before the entry is moved from on the next line.
        if (auto* user = std::get_if<Entry::User>(&entry.kind)) prompts_.push(user->text);
        outputs_.push_back(Output::Entry{std::move(entry)});
    }
    edited();
    if (handlers_.on_start) {
        // Moved out and reset first, so that the start handler runs once.
        auto handler = std::move(*handlers_.on_start);
        handlers_.on_start.reset();
        start(std::move(handler), false);
    }
    start_queued();
}

// Only entries raise the change count; pieces of a stream and tool updates pass without making
// completions stale.
void App::output(Output out) {
    if (std::holds_alternative<Output::Entry>(out.kind)) ++changes_;  // a session event
    outputs_.push_back(std::move(out));
}

// Follows each `editor_.set` in this class, so that image labels in the new text are marked again.
void App::mark_atoms() {
    for (const auto& [label, file] : attachments_.images())
        editor_.mark(label);
}

// Runs the handler now, or queues it while another runs. The `prompt` flag is not queued, which
// loses nothing: `send`, the one caller that passes true, is reached only while nothing runs.
void App::start(reply::Handler handler, bool prompt) {
    if (running_) {
        queue_.push_task(std::move(handler));
        return;
    }
    std::uint64_t id = ++counter_;
    auto flag = reply::spawn(std::move(handler), id, sender_);
    running_ = Running{std::nullopt, std::chrono::nanoseconds{0}, std::move(flag), id, prompt};
    state_.activity = core::client::Activity{"", std::chrono::system_clock::now(), false, {}};
}

// Must be called while nothing runs. The user's entry is output even when no prompt handler is
// set; then no reply starts and `running_` stays empty.
void App::send(std::string text) {
    output(Output::Entry{Entry::User{text}});
    if (!handlers_.on_prompt) return;
    reply::Prompt prompt{text, attachments_.referenced(text)};
    start([on_prompt = handlers_.on_prompt, prompt = std::move(prompt)](
              reply::Reply reply) mutable { (*on_prompt)(std::move(prompt), std::move(reply)); },
          true);
}

// Starts at most one reply. Popped prompts are joined and sent as one, and the return keeps the
// loop from emptying the queue when `send` starts nothing; a popped handler sets `running_`, which
// ends the loop.
void App::start_queued() {
    while (!running_) {
        auto popped = queue_.pop(state_.queued);
        if (!popped) return;
        if (auto* texts = std::get_if<queue::Texts>(&*popped)) {
            send(join(*texts));
            return;
        }
        start(std::move(std::get<reply::Handler>(*popped)), false);
    }
}

// Applies an update of the running reply. From an interrupted one only the end still counts, as
// its id waits in `abandoned_` for it.
void App::receive(std::uint64_t id, reply::Update update) {
    if (!running_ || running_->id != id) {
        if (std::holds_alternative<reply::Update::Finished>(update.kind)) {
            ++changes_;
            std::erase(abandoned_, id);
            // The activity may already belong to a newer reply: if 3 was interrupted and 4 runs,
            // the end of 3 empties `abandoned_` but leaves the activity of 4 alone.
            if (!running_ && abandoned_.empty()) state_.activity.reset();
        }
        return;
    }
    std::visit(
        [&](auto& kind) {
            using T = std::decay_t<decltype(kind)>;
            if constexpr (std::is_same_v<T, reply::Update::Output>) {
                auto& out = kind.output;
                if (auto* finished = std::get_if<Output::Entry>(&out.kind)) {
                    // A finished tool entry closes its own call, so no end of stream is output
                    // before it; any other entry first ends what is open.
                    if (tool_running_ &&
                        std::holds_alternative<Entry::Tool>(finished->entry.kind)) {
                        tool_running_ = false;
                        show_call(std::nullopt);
                    } else {
                        end_stream();
                    }
                    output(std::move(out));
                } else if (auto* stream = std::get_if<Output::Stream>(&out.kind)) {
                    auto wanted = stream->response ? StreamKind::Response : StreamKind::Thinking;
                    // A change between thinking and response ends the former stream; the first
                    // piece after none outputs no end, since nothing was open.
                    if (stream_ != wanted) {
                        end_stream();
                        stream_ = wanted;
                    }
                    output(std::move(out));
                } else if (auto* started = std::get_if<Output::ToolStart>(&out.kind)) {
                    end_stream();
                    show_call(started->view);
                    output(std::move(out));
                    // Set last, because `end_stream` above clears the flag.
                    tool_running_ = true;
                } else if (auto* changed = std::get_if<Output::ToolUpdate>(&out.kind)) {
                    // An update that comes after its call was closed is dropped.
                    if (!tool_running_) return;
                    show_call(changed->view);
                    output(std::move(out));
                } else {
                    // An end sent by the reply is not passed on as it is: `end_stream` outputs one
                    // only if something is open.
                    end_stream();
                }
            } else if constexpr (std::is_same_v<T, reply::Update::Activity>) {
                if (state_.activity) state_.activity->step = kind.label;
                running_->label = kind.label;
            } else if constexpr (std::is_same_v<T, reply::Update::Restore>) {
                restore({kind.text});
            } else if constexpr (std::is_same_v<T, reply::Update::Show>) {
                show(std::move(kind.view));
            } else if constexpr (std::is_same_v<T, reply::Update::Queued>) {
                // The running reply asks for the prompts that wait, to take them in without
                // ending. It gets one answer either way, empty when none wait, and the joined text
                // is shown as a user entry before it is handed over.
                auto texts = queue_.pop_prompts(state_.queued);
                if (!texts) {
                    kind.answer->send(std::nullopt);
                    return;
                }
                auto joined = join(*texts);
                end_stream();
                output(Output::Entry{Entry::User{joined}});
                kind.answer->send(reply::Prompt{joined, attachments_.referenced(joined)});
            } else {
                // `running_` and the activity are cleared before `start_queued`, which starts
                // nothing while a reply runs and sets a new activity when it does.
                ++changes_;
                end_stream();
                running_.reset();
                state_.activity.reset();
                start_queued();
            }
        },
        update.kind);
}

// Closes the open stream or tool call with a single end, and outputs nothing when neither is open,
// so it can be called freely. The two are never open together: each is opened only after this has
// closed the other.
void App::end_stream() {
    bool call = tool_running_;
    if (call) show_call(std::nullopt);
    auto kind = std::exchange(stream_, StreamKind::None);
    tool_running_ = false;
    if (!call && kind == StreamKind::None) return;
    output(Output::EndStream{});
}

// Stops the running reply without waiting for it. Its id goes to `abandoned_`, so `receive` drops
// its late output, and the activity stays, marked interrupted, until its end arrives or another
// reply starts.
void App::interrupt() {
    if (!running_) return;
    ++changes_;
    auto reply = std::move(*running_);
    running_.reset();
    reply::interrupt(reply.interrupt);
    abandoned_.push_back(reply.id);
    end_stream();
    if (state_.activity) {
        state_.activity->interrupted = true;
        state_.activity->view.reset();
    }
    output(Output::Entry{Entry::Notice{"Interrupted"}});
    // The waiting prompts return to the editor before the queue is tried, so that they are not
    // sent right after the interruption.
    restore(queue_.take_prompts(state_.queued));
    start_queued();
}

void App::close() {
    if (running_) {
        reply::interrupt(running_->interrupt);
        running_.reset();
    }
    // The exchange leaves null behind, so a second call does not run the exit handler again.
    if (auto on_exit = std::exchange(handlers_.on_exit, nullptr)) on_exit();
}

void App::advance(std::chrono::nanoseconds elapsed) {
    if (running_) running_->elapsed += elapsed;
    if (countdown_) {
        // Compared before subtracting, so a stored countdown stays above zero: from 2 s in steps
        // of 500 ms it holds 1.5, 1 and 0.5 s, and the fourth step clears it.
        if (*countdown_ <= elapsed) {
            countdown_.reset();
        } else {
            *countdown_ -= elapsed;
        }
    }
}

// A missing view and an empty one both close the window.
void App::show(std::optional<core::Spans> view) {
    if (!view || view->empty()) {
        window_.reset();
        return;
    }
    window_ = window::Window{std::move(*view)};
}

void App::show_call(std::optional<core::Spans> view) {
    if (state_.activity) state_.activity->view = std::move(view);
}

void App::replace_text(const std::string& text) {
    editor_.set(text);
    mark_atoms();
}

// Puts texts back in front of the draft: "a" and "b" with "c" in the editor become "a\n\nb\n\nc".
void App::restore(std::vector<std::string> texts) {
    if (texts.empty()) return;
    if (!editor_.text().empty()) texts.push_back(editor_.text());
    replace_text(join(texts));
    edited();
}

// Hands each output over once. The welcome goes with the first batch that is not empty.
std::vector<Output> App::take_output() {
    auto taken = std::exchange(outputs_, {});
    if (!taken.empty()) welcome_.clear();
    return taken;
}

// Ignored while a window is open. An empty paste asks for an image instead, through the same flag
// as the paste-image key.
void App::paste(std::string_view text, bool cut, bool unended) {
    if (window_) return;
    if (text.empty()) {
        read_image_ = true;
        return;
    }
    countdown_.reset();
    editor_.paste(text);
    edited();
    // A missing end is reported rather than the limit when both flags are set. The shift by 20
    // below turns bytes into MiB, as 1 MiB is 1 << 20 bytes.
    if (cut && unended)
        output(Output::Entry{Entry::Notice{"The paste had no end: it was taken as it stood"}});
    else if (cut)
        output(Output::Entry{Entry::Notice{
            fmt::format("The paste was cut at {} MiB", event::decoder::paste_limit >> 20)}});
}

// The result is an image file or the message of a failed read, which opens a window. The label
// goes in as one atom, and the space after it is ordinary text.
void App::paste_image(std::variant<core::session::File, std::string> result) {
    if (window_) return;
    if (auto* message = std::get_if<std::string>(&result)) {
        show(window::failure(std::move(*message)));
        return;
    }
    auto label = attachments_.add(std::get<core::session::File>(std::move(result)), editor_.text());
    editor_.paste_atom(label);
    editor_.paste(" ");
    edited();
}

void App::reset_completion() {
    completion_.reset(editor_.text(), editor_.revision(), commands_, infos_, changes());
}

// Completion is reset only when the text's revision moved, so moving the cursor or the selected
// suggestion keeps the list's state.
void App::edited() {
    if (editor_.revision() != completion_.seen) reset_completion();
    // The state's copy of the text is brought up to date only for the commands and shortcuts
    // that read it (`context`): copied at every key, and compared and copied again by each
    // widget that follows the state, a long text would make each key cost its size.
    attachments_.sync(editor_.text(), state_.attachments);
}

// The sum moves when either counter does, so suggestions can be checked against one number.
std::uint64_t App::changes() const {
    return changes_ + (outside_changes_ ? outside_changes_->load() : 0);
}

std::optional<completion::Suggestions> App::suggestions() const {
    return completion_.suggestions(editor_.text(), commands_, infos_, changes());
}

// `hint_` keeps its last text; the countdown alone decides whether it shows.
std::optional<std::string> App::hint() const {
    if (!countdown_) return std::nullopt;
    return hint_;
}

// Keys.

void App::handle(const event::Key& key) {
    // An open window takes every key, and closes when it answers true.
    if (window_) {
        if (window_->handle(key)) window_.reset();
        return;
    }
    auto action = km::action(key);
    if (!action) {
        shortcut(key);
        return;
    }
    // An action wins over a shortcut on the same key, except here: with nothing to complete, the
    // completion key goes to its shortcut if it has one.
    if (std::holds_alternative<km::Complete>(*action) && !suggestions()) {
        bool bound = std::any_of(handlers_.shortcuts.begin(), handlers_.shortcuts.end(),
                                 [&](const auto& binding) { return binding.first == key; });
        if (bound) {
            shortcut(key);
            return;
        }
    }
    apply(*action);
}

command::Context App::context() {
    if (editor_.text() != state_.prompt) state_.prompt = editor_.text();
    // Busy means that a prompt is being answered; a running command or start handler does not
    // count.
    bool busy = running_ && running_->prompt;
    return command::Context{std::nullopt, std::nullopt, infos_, state_,
                            std::nullopt, busy,         false,  false};
}

void App::shortcut(const event::Key& key) {
    // Cleared before the lookup, so a key bound to nothing also ends the countdown.
    countdown_.reset();
    auto binding = std::find_if(handlers_.shortcuts.begin(), handlers_.shortcuts.end(),
                                [&](const auto& binding) { return binding.first == key; });
    if (binding == handlers_.shortcuts.end()) return;
    auto handler = binding->second;  // a copy: the handler may outlive a change of bindings
    auto ctx = context();
    handler(ctx);
    finish(ctx);
}

// Must follow a handler run on a context from `context`. That call made the state's prompt equal
// to the editor's text, so a difference now is the handler's own change.
void App::finish(command::Context& ctx) {
    ++changes_;  // a command or shortcut may have changed what completions read (the folder)
    if (editor_.text() != state_.prompt) {
        replace_text(state_.prompt);
        // Done here because a shortcut does not pass through `edited` afterwards.
        reset_completion();
        attachments_.sync(editor_.text(), state_.attachments);
    }
    queue_.reconcile(state_.queued.size());
    if (ctx.view) show(std::move(ctx.view));
    if (ctx.copy_text) copy_ = std::move(ctx.copy_text);
    if (ctx.exit) quit_ = true;
    // Interrupting comes before starting, so that the new handler does not queue behind the reply
    // it replaces.
    if (ctx.interrupt) interrupt();
    if (ctx.handler) start(std::move(*ctx.handler), false);
    start_queued();
}

void App::complete(const std::optional<completion::Suggestions>& list) {
    if (!list) return;
    editor_.set(list->items[list->selected].insert);
    mark_atoms();
}

// Sends, queues or runs the text. Blank text is thrown away and not remembered; commands are
// remembered like prompts.
void App::submit(const std::optional<completion::Suggestions>& list) {
    if (completion_.completes_on_submit(editor_.text())) complete(list);
    if (core::text::is_blank(editor_.text())) {
        editor_.take();
        edited();
        return;
    }
    auto text = editor_.take();
    prompts_.push(text);
    edited();
    auto trimmed = core::text::trim(text);
    // Commands run at once, even during a reply. Only they use the trimmed text: a prompt keeps
    // its outer white space.
    if (trimmed.starts_with('/')) {
        run_command(std::string(trimmed));
    } else if (running_) {
        queue_.push_prompt(state_.queued, std::move(text));
    } else {
        send(std::move(text));
    }
}

// Expects text that begins with "/". For "/model  fast one" the scan stops at 6, the name is
// "model", and the rest from 7 on, trimmed, is "fast one". Steps follow decoded lengths, so a
// character of several bytes is not split.
void App::run_command(const std::string& text) {
    std::size_t end = 1;
    while (end < text.size() && !core::text::is_white_space(text::decode(text, end).code)) {
        end += text::decode(text, end).length;
    }
    auto name = text.substr(1, end - 1);
    std::string arguments;
    if (end < text.size()) {
        arguments =
            core::text::trim(std::string_view(text).substr(end + text::decode(text, end).length));
    }
    auto command = std::find_if(commands_.begin(), commands_.end(),
                                [&](const auto& command) { return command->name() == name; });
    if (command == commands_.end()) {
        show(window::failure(
            fmt::format("Unknown command /{}. Type / to see the available commands.", name)));
        return;
    }
    auto ctx = context();
    (*command)->run(arguments, ctx);
    finish(ctx);
}

void App::copy() {
    if (auto text = editor_.selected_text(); text && !text->empty()) copy_ = std::move(*text);
}

// Overwrites the editor, so `apply` calls it only when the text is empty.
void App::recall() {
    auto text = queue_.recall(state_.queued);
    if (!text) return;
    replace_text(*text);
}

bool App::browse_previous() {
    auto revision = editor_.revision();
    auto text = prompts_.previous(editor_.text());
    if (!text) return false;
    replace_text(*text);
    // Reset before `dismissed` is set, so that `edited`, run later by `apply`, finds this revision
    // already seen and the list stays closed over a recalled prompt.
    if (editor_.revision() != revision) reset_completion();
    completion_.dismissed = true;
    return true;
}

bool App::browse_next() {
    // Unlike going back, going forward needs a browse already begun.
    if (!prompts_.browsing()) return false;
    auto revision = editor_.revision();
    auto text = prompts_.next();
    if (!text) return false;
    replace_text(*text);
    if (editor_.revision() != revision) reset_completion();
    completion_.dismissed = true;
    return true;
}

void App::apply(const km::Action& action) {
    // Taken before the action changes the text, so that it works on the list as it stood when the
    // key came.
    auto list = suggestions();
    // Remembered before the reset: any action ends the countdown, and only Ctrl+C or Ctrl+D
    // pressed next finds it still counting. They share it, so one may follow the other to quit.
    bool counting = countdown_.has_value();
    countdown_.reset();
    auto move = [&](editor::motion::Motion motion) { editor_.move_to(motion, false); };
    // Needs a list with items. It wraps both ways; adding n first keeps the unsigned sum from
    // going below zero: with 3 items, back from 0 is (0 + 3 - 1) % 3 = 2.
    auto navigate = [&](bool forward) {
        std::size_t n = list->items.size();
        completion_.selected = forward ? (list->selected + 1) % n : (list->selected + n - 1) % n;
        completion_.navigated = true;
        edited();
    };
    // Browsing, and the text is still the entry moved to last.
    auto browsed_unchanged = [&] {
        auto current = prompts_.current();
        return current && *current == editor_.text();
    };
    std::visit(
        [&](const auto& act) {
            using T = std::decay_t<decltype(act)>;
            if constexpr (std::is_same_v<T, km::Insert>) {
                editor_.insert(act.character);
            } else if constexpr (std::is_same_v<T, km::Newline>) {
                editor_.insert(U'\n');
            } else if constexpr (std::is_same_v<T, km::Submit>) {
                submit(list);
                // Skips the `edited` below, as `submit` has already called it.
                return;
            } else if constexpr (std::is_same_v<T, km::Complete>) {
                complete(list);
            } else if constexpr (std::is_same_v<T, km::Move>) {
                editor_.move_to(act.motion, act.select);
            } else if constexpr (std::is_same_v<T, km::Previous>) {
                if (list) return navigate(false);
                const auto& text = editor_.text();
                std::size_t cursor = editor_.cursor();
                // Without a newline `find` gives npos, which is at least any cursor. With one at
                // 5, cursor 5 is still on the first line and 6 is not.
                bool first_line = text.find('\n') >= cursor;
                if (text.empty() && !state_.queued.empty()) {
                    recall();
                } else if (cursor == 0 || (first_line && browsed_unchanged())) {
                    if (!browse_previous()) move(editor::motion::Motion::Up);
                } else {
                    move(editor::motion::Motion::Up);
                }
            } else if constexpr (std::is_same_v<T, km::Next>) {
                if (list) return navigate(true);
                const auto& text = editor_.text();
                // A newline at or after the cursor means there is a line below to move to.
                if (text.find('\n', editor_.cursor()) != std::string::npos) {
                    move(editor::motion::Motion::Down);
                } else if (browsed_unchanged()) {
                    if (!browse_next()) move(editor::motion::Motion::Down);
                } else {
                    move(editor::motion::Motion::Down);
                }
            } else if constexpr (std::is_same_v<T, km::Delete>) {
                editor_.erase(act.deletion);
            } else if constexpr (std::is_same_v<T, km::Yank>) {
                editor_.yank();
            } else if constexpr (std::is_same_v<T, km::Undo>) {
                editor_.undo();
            } else if constexpr (std::is_same_v<T, km::Redo>) {
                editor_.redo();
            } else if constexpr (std::is_same_v<T, km::Copy>) {
                copy();
            } else if constexpr (std::is_same_v<T, km::Cut>) {
                if (auto text = editor_.selected_text(); text && !text->empty()) {
                    // Copied first, since the erase removes the selection that `copy` reads.
                    copy();
                    editor_.erase(editor::Deletion::Backward);
                }
            } else if constexpr (std::is_same_v<T, km::PasteImage>) {
                read_image_ = true;
            } else if constexpr (std::is_same_v<T, km::Escape>) {
                // One press does one thing: it closes the list, else drops the selection, else
                // interrupts the reply.
                if (list) {
                    completion_.dismissed = true;
                } else if (auto text = editor_.selected_text(); text && !text->empty()) {
                    editor_.clear_mark();
                } else if (running_) {
                    interrupt();
                }
            } else if constexpr (std::is_same_v<T, km::Cancel>) {
                // Quitting comes last: a selection, a running reply and a draft each use up the
                // press, and since the countdown is already cleared, two more presses are then
                // needed.
                if (auto text = editor_.selected_text(); text && !text->empty()) {
                    copy();
                } else if (running_) {
                    interrupt();
                } else if (!editor_.text().empty()) {
                    editor_.replace(0, editor_.text().size(), "", editor::history::Kind::Separate);
                } else if (counting) {
                    quit_ = true;
                } else {
                    hint_ = "Press Ctrl+C again to exit";
                    countdown_ = countdown_length;
                }
            } else if constexpr (std::is_same_v<T, km::EndOfFile>) {
                // With text this deletes forward instead of clearing the draft, and it does so
                // even while a reply runs.
                if (!editor_.text().empty()) {
                    editor_.erase(editor::Deletion::Forward);
                } else if (running_) {
                    interrupt();
                } else if (counting) {
                    quit_ = true;
                } else {
                    hint_ = "Press Ctrl+D again to exit";
                    countdown_ = countdown_length;
                }
            }
            edited();
        },
        action);
}

}  // namespace tui::app
