#include "extensions/browser/src/tools/call.hpp"

#include <fmt/format.h>

#include <chrono>
#include <exception>
#include <system_error>
#include <thread>

#include "platform/thread.hpp"

namespace browser::tools {

namespace {

using core::session::ToolOutcome;

constexpr auto poll = std::chrono::milliseconds(100);

core::Style dim() {
    core::Style style;
    style.dim = true;
    return style;
}

}  // namespace

Call::Call(extension_common::tool::Title title, std::vector<view::Row> rows, Body body)
    : title_(std::move(title)), started_(std::chrono::system_clock::now()), body_(std::move(body)) {
    details_.spans = {core::Span::Elapsed{dim(), started_, std::nullopt}};
    details_.rows = std::move(rows);
}

core::Spans Call::render() const {
    return view::call(title_.render(state_), details_);
}

std::optional<ToolOutcome> Call::advance() {
    if (body_) {
        Body body = std::move(*body_);
        body_.reset();
        if (control_.cancelled()) {
            details_ = {};
            state_ = view::CallState::Failed;
            return ToolOutcome::NotRun{std::string(extension_common::tool::cancelled_reason)};
        }
        auto [sender, receiver] = core::channel<Done>();
        try {
            // The thread owns what it touches, so it may outlive the call; its Done is then
            // dropped by the failed send.
            std::thread([sender = std::move(sender), body = std::move(body),
                         control = control_]() mutable {
                platform::thread::set_name("browser-call");
                try {
                    sender.send(body(control));
                } catch (const std::exception& failure) {
                    // the sender goes with this frame: the call fails unexpectedly
                    fmt::print(stderr, "browser call failed: {}\n", failure.what());
                }
            }).detach();
        } catch (const std::system_error& failure) {
            return end(Done{std::unexpected(
                fmt::format("failed to start a thread: {}", failure.code().message()))});
        }
        receiver_.emplace(std::move(receiver));
    }
    auto done = receiver_->recv_for(poll);
    if (done) return end(std::move(*done));
    if (done.error() == core::RecvError::Closed)
        return end(Done{std::unexpected(std::string("the call failed unexpectedly"))});
    return std::nullopt;
}

ToolOutcome Call::end(Done done) {
    bool failure = !done.result;
    state_ = failure || done.failed ? view::CallState::Failed : view::CallState::Succeeded;
    details_.spans =
        view::joined({std::move(done.spans),
                      {core::Span::Elapsed{dim(), started_, std::chrono::system_clock::now()}}});
    if (!done.rows.empty()) details_.rows = std::move(done.rows);
    receiver_.reset();
    if (failure) return ToolOutcome::Failure{std::move(done.result).error()};
    return ToolOutcome::Output{std::move(*done.result)};
}

std::unique_ptr<core::extension::tool::ToolTask> call(extension_common::tool::Title title,
                                                      std::vector<view::Row> rows, Body body) {
    return std::make_unique<Call>(std::move(title), std::move(rows), std::move(body));
}

core::Spans note_spans(const std::vector<std::string>& notes) {
    std::vector<core::Spans> parts;
    for (const auto& note : notes) {
        auto line = view::single_line(note);
        if (!line.empty()) parts.push_back({core::Span::text(view::shorten(line, 80), dim())});
    }
    return view::joined(std::move(parts));
}

Done finish(Result result, const std::vector<std::string>& notes) {
    return Done{std::move(result), note_spans(notes)};
}

}  // namespace browser::tools
