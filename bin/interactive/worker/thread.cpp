/*
 * Sets up the conversation on the worker thread and then serves its jobs in the order they arrive.
 * run() prepares the workspace, tools, account and session, reports on the start-up channel, and
 * connects slow tools after that report, so the caller need not wait for them. serve() takes a
 * job, hands it to handle(), shows the collected warnings, refreshes the selection and sends the
 * completion signal last. The handlers share one Conversation by reference and need no lock for it
 * here, because they run one after another on this thread.
 */
#include "bin/interactive/worker/thread.hpp"

#include <chrono>
#include <exception>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "bin/agent/recording.hpp"
#include "bin/agent/workspace.hpp"
#include "bin/interactive/worker/history.hpp"
#include "bin/interactive/worker/models.hpp"
#include "bin/interactive/worker/tools.hpp"
#include "bin/modes/resolve.hpp"
#include "bin/provider/choice.hpp"
#include "bin/tools/tools.hpp"
#include "core/text.hpp"
#include "tui/src/app/window.hpp"

namespace korvel::interactive::worker {

namespace {

using core::session::Event;
using tui::app::entry::Entry;
using tui::app::entry::Output;

// Looks through what agent::conversation picks out of the session, so a session can hold events
// and still count as having no prompt.
bool has_prompt(const core::session::Session& session) {
    for (const auto& entry : agent::conversation(session))
        if (std::holds_alternative<Event::Prompt>(entry.event->kind)) return true;
    return false;
}

// The check for an earlier prompt comes before the new one is recorded; afterwards it would find
// this very prompt and the system text would never be sent. Recording comes before answer(), which
// gets just the reply and takes its input from the session.
std::optional<Done> ask(Conversation& conversation, Job::Ask job) {
    // The command line's system prompt travels with the first prompt of each conversation.
    auto system = has_prompt(conversation.session) ? std::nullopt : conversation.system;
    conversation.describe();
    conversation.record(agent::prompt(std::string(conversation.account.provider().id),
                                      conversation.model, std::move(system), std::move(job.text),
                                      std::move(job.images)));
    conversation.answer(job.reply);
    return std::move(job.done);
}

// Has three outcomes: an already interrupted reply stops the running tasks and records the
// interrupt without starting a turn, a conversation with a prompt is answered again with nothing
// new recorded, and one without a prompt shows a failure. The completion signal is returned in
// each case.
std::optional<Done> resume(Conversation& conversation, Job::Resume job) {
    // Checked first, so that an interrupt which arrived while the job was queued does not start a
    // turn.
    if (job.reply.is_interrupted()) {
        conversation.tools.tasks.interrupt();
        conversation.record(Event::Interrupt{});
    } else if (has_prompt(conversation.session)) {
        conversation.answer(job.reply);
    } else {
        job.reply.show(tui::app::window::failure("There is no conversation to continue"));
    }
    return std::move(job.done);
}

// Closing does not end the loop: serve() goes on until jobs.recv() gives nothing.
std::optional<Done> close(Conversation& conversation, Job::Close job) {
    conversation.leave();
    // The last chance for events the store refused; what still waits is the process's failure.
    (void)agent::store_waiting(conversation.session);
    // Comes after the last attempt to store, so the status is taken from the session as that
    // attempt left it.
    conversation.status.sync(conversation.session);
    return std::move(job.done);
}

// Runs the job; its completion signal, which the loop sends once the warnings are out.
std::optional<Done> handle(Conversation& conversation, Job job) {
    // The branches are separate `if constexpr` tests, and the one matching the job's type is
    // compiled in. Kinds whose handler gives a signal return it directly; Variant, Fast,
    // SelectMode and Wake fall through to the nullopt at the end, so nothing is signalled for
    // them. A new kind of job without a branch would compile and be silently ignored.
    return std::visit(
        [&](auto& kind) -> std::optional<Done> {
            using K = std::decay_t<decltype(kind)>;
            auto& c = conversation;
            // Moved into a local so that the handler can take the job by value; the variant keeps
            // the same alternative with moved-from contents.
            auto taken = std::move(kind);
            if constexpr (std::is_same_v<K, Job::Ask>) return ask(c, std::move(taken));
            if constexpr (std::is_same_v<K, Job::Resume>) return resume(c, std::move(taken));
            if constexpr (std::is_same_v<K, Job::Undo>) return history::undo(c, std::move(taken));
            if constexpr (std::is_same_v<K, Job::Compact>)
                return history::compact(c, std::move(taken));
            if constexpr (std::is_same_v<K, Job::Clear>) return history::clear(c, std::move(taken));
            if constexpr (std::is_same_v<K, Job::Title>) return history::title(c, std::move(taken));
            if constexpr (std::is_same_v<K, Job::Export>)
                return history::export_(c, std::move(taken));
            if constexpr (std::is_same_v<K, Job::Model>) return models::model(c, std::move(taken));
            if constexpr (std::is_same_v<K, Job::Account>)
                return models::account(c, std::move(taken));
            if constexpr (std::is_same_v<K, Job::Tools>) return toolset::list(c, std::move(taken));
            if constexpr (std::is_same_v<K, Job::Toggle>)
                return toolset::toggle(c, std::move(taken));
            if constexpr (std::is_same_v<K, Job::System>)
                return toolset::system(c, std::move(taken));
            if constexpr (std::is_same_v<K, Job::ChangeSystem>)
                return toolset::change_system(c, std::move(taken));
            if constexpr (std::is_same_v<K, Job::ChangeDirectory>)
                return toolset::change_directory(c, std::move(taken));
            if constexpr (std::is_same_v<K, Job::Command>)
                return toolset::command(c, std::move(taken));
            if constexpr (std::is_same_v<K, Job::Close>) return close(c, std::move(taken));
            if constexpr (std::is_same_v<K, Job::Variant>) models::variant(c, std::move(taken));
            if constexpr (std::is_same_v<K, Job::Fast>) models::fast(c, std::move(taken));
            if constexpr (std::is_same_v<K, Job::SelectMode>)
                models::select_mode(c, std::move(taken));
            // Wake carries no request of its own: it makes the loop collect and bring the status
            // up to date between other jobs.
            if constexpr (std::is_same_v<K, Job::Wake>) {
                c.collect(false);
                c.status.sync(c.session);
            }
            return std::nullopt;
        },
        job.kind);
}

// What a job that failed unexpectedly reports.
std::string failed_job(std::exception_ptr failure) {
    // Rethrowing is the way to get at the type behind an exception_ptr. Whatever does not derive
    // from std::exception has no text to show and gets the bare message.
    try {
        std::rethrow_exception(std::move(failure));
    } catch (const std::exception& error) {
        return fmt::format("The request failed: {}", error.what());
    } catch (...) {
        return "The request failed";
    }
}

}  // namespace

void serve(Conversation& conversation, core::Receiver<Job>& jobs) {
    while (auto job = jobs.recv()) {
        // The reply and the signal are copied out first because handle() consumes the job. If it
        // throws, the assignment to `done` never happens and the copy is still there, so the
        // handle waiting for this job is released all the same.
        std::optional<tui::reply::Reply> reply;
        if (const auto* carried = job->reply()) reply = *carried;
        std::optional<Done> done;
        if (const auto* carried = job->done()) done = *carried;
        // A job that fails unexpectedly reports it and is finished; the loop takes the next one.
        try {
            done = handle(conversation, std::move(*job));
        } catch (...) {
            // The text of an exception can hold whatever bytes the failing call put there, so
            // control characters are escaped before it reaches the terminal.
            auto message = core::text::escape_controls(failed_job(std::current_exception()));
            if (reply)
                reply->show(tui::app::window::failure(std::move(message)));
            else
                conversation.warnings.push_back(std::move(message));
        }
        // Before the signal: the released reply ends at once, and what it sends later is lost.
        if (reply) {
            // Without a reply the warnings stay in the conversation and come out with the next job
            // that has one. For example, a Wake that adds a warning leaves it for the following
            // Ask.
            for (const auto& warning : conversation.warnings)
                reply->output(Output::Entry{Entry::Notice{fmt::format("Warning: {}", warning)}});
            conversation.warnings.clear();
        }
        // Runs before the signal, so what select() updates is in place when the waiting caller
        // goes on.
        conversation.select();
        if (done) (void)done->send(Finished{});
    }
}

namespace thread {

// Reports on `startup` once: either an error from one of the early checks, after which the
// thread's work is over, or the Startup value. Jobs sent before serve() is reached wait in the
// channel.
void run(Start start, core::OneshotSender<core::Result<Startup>> startup, core::Receiver<Job> jobs,
         Links links) {
    auto failed = [&](core::Error error) {
        (void)std::move(startup).send(std::unexpected(std::move(error)));
    };
    auto workspace = agent::workspace::here();
    if (!workspace) return failed(std::move(workspace).error());
    // Absolute now, so that a later change of directory reads the same files.
    if (start.mcp)
        for (auto& path : *start.mcp)
            path = workspace->directory / path;
    // Any MCP paths are absolute by now; joining a directory with an already absolute path gives
    // that path unchanged. Preparing does not connect: what still has to connect comes back in
    // `pending`.
    auto prepared = tools::prepare_with(*workspace, tool_sources(start.mcp), start.asker);
    if (!prepared) return failed(std::move(prepared).error());
    if (auto configured = start.account.require_configured(); !configured)
        return failed(std::move(configured).error());
    auto created = start.account.create();
    if (!created) return failed(std::move(created).error());

    bool unsaved = !start.session;
    auto session = start.session ? std::move(*start.session)
                                 : core::session::Session{{}, {}, std::chrono::system_clock::now()};
    (void)agent::workspace::enter(session, *workspace);
    const auto& configuration = modes::config::shared();
    // The tool names and, below, the status widgets are read from `prepared` here because its tool
    // set is moved into the conversation further down.
    auto settings =
        modes::settings::Settings::initial(configuration, tools::names(prepared->tools.tools));
    if (start.remember) (void)provider::remember(start.account, start.model);
    start.status.reset(status_widgets(prepared->tools));
    if (unsaved)
        start.status.sync(session);
    else
        start.status.restore(session);

    // The conversation holds the account twice. The first initializer moves start.account away, so
    // the second needs this copy made beforehand.
    auto account = start.account;
    Conversation conversation{std::move(start.account),
                              std::move(start.model),
                              std::move(prepared->tools),
                              *workspace,
                              std::move(session),
                              std::move(settings),
                              {},
                              std::move(account),
                              std::move(start.system),
                              std::move(start.mcp),
                              std::shared_ptr<core::provider::ModelProvider>(std::move(*created)),
                              std::move(start.catalog),
                              std::move(start.status),
                              std::move(links),
                              false,
                              unsaved};
    // These three run before the report is sent, so the caller that receives it already finds the
    // shared state set up.
    conversation.attach();
    conversation.select();
    conversation.share_commands();

    auto pending = std::move(prepared->pending);
    auto warnings = std::move(prepared->warnings);
    std::optional<core::OneshotSender<std::vector<std::string>>> loaded;
    // Copies the commands, since the conversation goes on using its own list.
    Startup report{conversation.tools.commands, std::nullopt};
    // A loading channel exists if there is something to connect or to warn about. With nothing
    // pending and one warning, make(false) is called and the warning is sent right after the
    // report; with neither, `loading` stays empty and nobody waits.
    if (pending || !warnings.empty()) {
        auto [sender, loading] = loading::Loading::make(pending.has_value());
        loaded.emplace(std::move(sender));
        report.loading.emplace(std::move(loading));
    }
    (void)std::move(startup).send(std::move(report));

    // Connecting may take long, so it happens after the report. Its warnings are added behind
    // those from preparing, and the finished tools join the conversation before the first job is
    // served.
    if (pending) {
        auto connecting = pending->connect();
        warnings.insert(warnings.end(), connecting.begin(), connecting.end());
        conversation.connect_tools(std::move(*pending).tools());
    }
    if (loaded) (void)std::move(*loaded).send(std::move(warnings));
    serve(conversation, jobs);
}

}  // namespace thread

}  // namespace korvel::interactive::worker
