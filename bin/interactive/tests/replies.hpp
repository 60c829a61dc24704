/*
 * Both ends of one channel live here: `reply()` hands the code under test something that sends
 * into it, and `seen()` later empties it and turns each update into a prefixed line of text. Tests
 * can then compare plain strings instead of nested variants.
 */
#pragma once

// The interface's end of a test's replies: what the worker sent, one line a message.

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/channel.hpp"
#include "tui/src/reply.hpp"

namespace interactive_test {

struct Replies {
    Replies() {
        auto [tx, rx] = core::channel<tui::event::Event>();
        sender.emplace(std::move(tx));
        receiver.emplace(std::move(rx));
    }
    std::optional<core::Sender<tui::event::Event>> sender;
    std::optional<core::Receiver<tui::event::Event>> receiver;
    // Replies made by `reply()` are given this same shared flag, so setting it here reaches them
    // after they were handed out.
    tui::reply::Flag interrupt = std::make_shared<std::atomic<bool>>(false);

    tui::reply::Reply reply() { return {*sender, interrupt, 1}; }

    // "show: …" (the view's texts joined), "divider: …", "notice: …", "user: …", "stream: …",
    // "restore: …" and "activity: …", in the order sent.
    std::vector<std::string> seen() {
        using tui::app::entry::Entry;
        using tui::app::entry::Output;
        using tui::reply::Update;
        std::vector<std::string> lines;
        // This takes what is queued without waiting for more, so a second call returns only what
        // was sent since the first.
        while (auto event = receiver->try_recv()) {
            // `std::get` throws when the event is anything but a reply.
            const auto& update = std::get<tui::event::Reply>(*event).update;
            if (const auto* show = std::get_if<Update::Show>(&update.kind)) {
                std::string text;
                // Spans other than text are skipped and the pieces join without a separator: "a"
                // and "b" give "show: ab".
                for (const auto& span : show->view)
                    if (const auto* piece = std::get_if<core::Span::Text>(&span.kind))
                        text += piece->text;
                lines.push_back("show: " + text);
            } else if (const auto* restore = std::get_if<Update::Restore>(&update.kind)) {
                lines.push_back("restore: " + restore->text);
            } else if (const auto* activity = std::get_if<Update::Activity>(&update.kind)) {
                lines.push_back("activity: " + activity->label);
            } else if (const auto* output = std::get_if<Update::Output>(&update.kind)) {
                if (const auto* stream = std::get_if<Output::Stream>(&output->output.kind))
                    lines.push_back("stream: " + stream->text);
                const auto* entry = std::get_if<Output::Entry>(&output->output.kind);
                // A stream has no entry, so its line is already added and the loop goes on; other
                // kinds of entry or update add no line.
                if (!entry) continue;
                if (const auto* divider = std::get_if<Entry::Divider>(&entry->entry.kind))
                    lines.push_back("divider: " + divider->text);
                else if (const auto* notice = std::get_if<Entry::Notice>(&entry->entry.kind))
                    lines.push_back("notice: " + notice->text);
                else if (const auto* user = std::get_if<Entry::User>(&entry->entry.kind))
                    lines.push_back("user: " + user->text);
            }
        }
        return lines;
    }
};

}  // namespace interactive_test
