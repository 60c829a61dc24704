#include "bin/interactive/worker/history.hpp"

#include <chrono>

#include <fmt/format.h>

#include "bin/agent/recording.hpp"
#include "bin/agent/workspace.hpp"
#include "bin/export/path.hpp"
#include "bin/export/render.hpp"
#include "bin/interactive/choices.hpp"
#include "bin/interactive/worker/compaction.hpp"
#include "bin/modes/settings.hpp"
#include "bin/sessions/continuation.hpp"
#include "core/json/utf8.hpp"
#include "core/text.hpp"
#include "extensions/common/view.hpp"
#include "platform/file_io.hpp"
#include "platform/file_replace.hpp"
#include "tui/src/app/window.hpp"

namespace korvel::interactive::worker::history {

namespace {

using core::session::Event;
using tui::app::entry::Entry;
using tui::app::entry::Output;

void divider(const tui::reply::Reply& reply, std::string text) {
    reply.output(Output::Entry{Entry::Divider{std::move(text)}});
}

void failure(const tui::reply::Reply& reply, std::string text) {
    reply.show(tui::app::window::failure(std::move(text)));
}

bool retryable(const Event::Completion& completion) {
    return completion.error &&
           std::holds_alternative<core::provider::ModelProviderError::Retryable>(
               completion.error->kind);
}

}  // namespace

std::optional<std::size_t> undo_point(const core::session::Session& session) {
    std::optional<std::size_t> point;
    bool open = false;
    bool retrying = false;
    for (const auto& [position, event] : agent::conversation(session)) {
        std::visit(
            [&](const auto& kind) {
                using K = std::decay_t<decltype(kind)>;
                if constexpr (std::is_same_v<K, Event::Prompt>) {
                    point = position;
                    open = true;
                } else if constexpr (std::is_same_v<K, Event::ToolResult>) {
                    open = true;
                } else if constexpr (std::is_same_v<K, Event::Interrupt>) {
                    retrying = false;
                } else if constexpr (std::is_same_v<K, Event::Compaction>) {
                    point = position;
                    open = false;
                    retrying = false;
                } else if constexpr (std::is_same_v<K, Event::Completion>) {
                    retrying = retryable(kind);
                } else if constexpr (std::is_same_v<K, Event::Invocation>) {
                    if (point && !open && !retrying) point = position;
                    open = false;
                    retrying = false;
                }
            },
            event->kind);
    }
    return point;
}

Done undo(Conversation& conversation, Job::Undo job) {
    auto point = undo_point(conversation.session);
    if (!point) {
        failure(job.reply, "There is no turn to undo");
        return std::move(job.done);
    }
    std::optional<std::string> text;
    if (const auto* prompt =
            std::get_if<Event::Prompt>(&conversation.session.events[*point].second.kind))
        text = prompt->text;
    conversation.collect(false);
    conversation.tools.tasks.rollback(*point);
    conversation.record(Event::Rollback{*point});
    divider(job.reply, "Rolled back the last turn");
    if (text) job.reply.send(tui::reply::Update::Restore{std::move(*text)});
    return std::move(job.done);
}

Done compact(Conversation& conversation, Job::Compact job) {
    if (!compaction::compactable(conversation.session)) {
        failure(job.reply, "There is nothing to compact");
        return std::move(job.done);
    }
    conversation.describe();
    auto account = conversation.account;
    auto model = conversation.model;
    if (auto connected = conversation.connect(account); !connected) {
        failure(job.reply, connected.error().render());
        return std::move(job.done);
    }
    conversation.collect(false);
    auto system = modes::settings::system(conversation.tools.system, conversation.settings);
    compaction::Compacting observer(job.reply);
    std::optional<std::string> focus;
    if (!job.focus.empty()) focus = job.focus;
    auto compacted = conversation.tools.compact(conversation.settings, *conversation.provider,
                                                std::string(account.provider().id), model,
                                                conversation.session, system, focus, observer);
    if (!compacted) {
        failure(job.reply,
                fmt::format("Failed to compact the conversation: {}", compacted.error().render()));
    } else if (*compacted) {
        conversation.record(std::move(**compacted));
        divider(job.reply, "Compacted the conversation");
    }
    return std::move(job.done);
}

Done clear(Conversation& conversation, Job::Clear job) {
    conversation.collect(true);
    conversation.status.sync(conversation.session);
    // The conversation goes only once the store holds all of it: nothing else would take what
    // waits.
    if (auto notice = agent::store_waiting(conversation.session))
        conversation.warnings.push_back(std::move(*notice));
    if (auto unsaved = conversation.not_stored()) {
        failure(job.reply,
                fmt::format("{}; the conversation stays until the store takes it", *unsaved));
        return std::move(job.done);
    }
    auto old = std::move(conversation.session.id);
    conversation.session = core::session::Session{{}, {}, std::chrono::system_clock::now()};
    (void)agent::workspace::enter(conversation.session, conversation.workspace);
    conversation.unsaved = true;
    conversation.refused.reset();
    conversation.claim.reset();
    conversation.status.reset(status_widgets(conversation.tools));
    conversation.status.sync(conversation.session);
    divider(job.reply, old.empty()
                           ? std::string("New conversation")
                           : fmt::format("New conversation · continue the previous one with {}",
                                         sessions::continuation(old)));
    return std::move(job.done);
}

Done title(Conversation& conversation, Job::Title job) {
    auto text = extension_common::view::single_line(job.text);
    if (text.empty()) {
        const auto& events = conversation.session.events;
        for (auto it = events.rbegin(); it != events.rend(); ++it)
            if (const auto* title = std::get_if<Event::Title>(&it->second.kind)) {
                job.reply.show({core::Span::text(title->title)});
                return std::move(job.done);
            }
        job.reply.show(choices::hint("The session has no title yet"));
    } else if (conversation.unsaved && !conversation.refused) {
        failure(job.reply, "The session has no prompt yet, so it cannot be named");
    } else {
        conversation.collect(false);
        conversation.record(Event::Title{std::move(text), std::nullopt});
    }
    return std::move(job.done);
}

std::optional<std::string> write_replacing(const std::filesystem::path& path,
                                           std::string_view text) {
    namespace file_io = platform::file_io;
    auto shown = core::json::utf8::lossy(path.native());
    std::error_code ec;
    // Through a link, the file it points to is replaced, not the link.
    auto target = std::filesystem::canonical(path, ec);
    if (ec) target = path;
    auto parent = target.parent_path();
    auto folder = file_io::Folder::open(parent.empty() ? "." : parent);
    if (!folder) return folder.error().message();
    auto failed = [&](const file_io::ReplaceFailure& failure) -> std::string {
        if (failure.interrupted)
            return file_io::describe(*failure.interrupted,
                                     core::json::utf8::lossy(target.native()));
        if (failure.not_a_file) return fmt::format("`{}` is not a file", shown);
        if (!failure.in_place) return failure.error.message();
        return fmt::format(
            "it was written in place, as {}, and the write failed, so {}: {}",
            file_io::describe(*failure.in_place),
            failure.restored ? "its old content was put back" : "the file may be incomplete",
            failure.error.message());
    };
    // A link left dangling is replaced by the file, its target never written.
    auto replacement = file_io::Replacement::begin(*folder, target.filename(), std::nullopt, true);
    if (!replacement) return failed(replacement.error());
    if (auto written = replacement->write(text); !written) return failed(written.error());
    if (auto committed = replacement->commit(); !committed) return failed(committed.error());
    return std::nullopt;
}

Done export_(Conversation& conversation, Job::Export job) {
    auto path = export_::path(conversation.session, job.target, conversation.workspace);
    if (auto refused = core::text::refuse_nul("path", path.native())) {
        failure(job.reply, fmt::format("Failed to export the transcript: {}", *refused));
        return std::move(job.done);
    }
    auto text = export_::render(conversation.session, job.target.format);
    auto shown = core::json::utf8::lossy(path.native());
    if (auto failed = write_replacing(path, text))
        failure(job.reply,
                fmt::format("Failed to export the transcript to {}: {}", shown, *failed));
    else
        job.reply.show({core::Span::text(fmt::format("Exported the transcript to {}", shown))});
    return std::move(job.done);
}

}  // namespace korvel::interactive::worker::history
