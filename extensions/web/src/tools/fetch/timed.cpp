#include "extensions/web/src/tools/fetch/timed.hpp"

#include <chrono>
#include <new>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "extensions/web/src/html/tree.hpp"
#include "platform/thread.hpp"

namespace web::tools::fetch {

namespace view = extension_common::view;

namespace {

constexpr auto poll = std::chrono::milliseconds(100);

core::Span elapsed(core::Time since, std::optional<core::Time> until) {
    core::Style dim;
    dim.dim = true;
    return core::Span::Elapsed{dim, since, until};
}

}  // namespace

Timed::Timed(extension_common::tool::Title title, core::Time started, Work work,
             std::shared_ptr<std::atomic<bool>> cancelled)
    : title_(std::move(title)),
      details_{{elapsed(started, std::nullopt)}, {}},
      started_(started),
      work_(std::move(work)),
      cancelled_(std::move(cancelled)) {}

core::Spans Timed::render() const {
    return view::call(title_.render(state_), details_);
}

void Timed::cancel() {
    work_ = nullptr;
    cancelled_->store(true);
}

std::optional<core::session::ToolOutcome> Timed::advance() {
    if (work_) {
        Work work = std::move(work_);
        work_ = nullptr;
        auto [sender, receiver] = core::oneshot<Ended>();
        try {
            // The thread owns the work and what it captured; a result that comes after the
            // call has gone is dropped there.
            std::thread([sender = std::move(sender), work = std::move(work)]() mutable {
                platform::thread::set_name("web_fetch");
                try {
                    std::move(sender).send(work());
                } catch (const std::bad_alloc&) {
                    // What the work held is gone by now, so that the few bytes of the message
                    // can be had; if not, the call fails unexpectedly after all.
                    try {
                        std::move(sender).send(
                            {core::session::ToolOutcome::Failure{std::string(html::memory_message)},
                             {}});
                    } catch (const std::exception&) {
                    }
                } catch (const std::exception&) {
                    // the sender goes with this frame: the call fails unexpectedly
                }
            }).detach();
        } catch (const std::system_error& failure) {
            return end({core::session::ToolOutcome::Failure{
                            fmt::format("failed to start a thread: {}", failure.code().message())},
                        {}});
        }
        running_.emplace(std::move(receiver));
    }
    if (!running_) {
        details_ = {};
        state_ = view::CallState::Failed;
        return core::session::ToolOutcome::NotRun{
            std::string(extension_common::tool::cancelled_reason)};
    }
    auto ended = running_->recv_for(poll);
    if (ended) return end(std::move(*ended));
    if (ended.error() == core::RecvError::Closed)
        return end({core::session::ToolOutcome::Failure{"the call failed unexpectedly"}, {}});
    return std::nullopt;
}

std::optional<core::session::ToolOutcome> Timed::end(Ended ended) {
    running_.reset();
    auto& [outcome, spans] = ended;
    details_ = {
        view::joined({std::move(spans), {elapsed(started_, std::chrono::system_clock::now())}}),
        {}};
    bool output = std::holds_alternative<core::session::ToolOutcome::Output>(outcome.kind);
    state_ = output ? view::CallState::Succeeded : view::CallState::Failed;
    return std::move(outcome);
}

}  // namespace web::tools::fetch
