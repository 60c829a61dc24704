#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/channel.hpp"
#include "core/session.hpp"
#include "core/span.hpp"
#include "core/variant.hpp"
#include "tui/src/app/entry.hpp"

namespace tui::reply {

// A submitted prompt: its text, with the "[Image #n]" labels left in it, and the images that the
// text references.
struct Prompt {
    std::string text;
    std::vector<core::session::File> images;
    friend bool operator==(const Prompt&, const Prompt&) = default;
};

// The UI's side of one request for the queued prompts: answered at most once; dropping it
// unanswered wakes the requester with nothing.
class Answer {
  public:
    explicit Answer(core::OneshotSender<std::optional<Prompt>> sender)
        : sender_(std::move(sender)) {}

    // Sends the answer; dropped when the requester no longer waits or it was answered already.
    void send(std::optional<Prompt> prompt);

  private:
    std::mutex mutex_;
    std::optional<core::OneshotSender<std::optional<Prompt>>> sender_;
};

// What a reply sends to the UI.
struct Update {
    struct Output {
        app::entry::Output output;
        friend bool operator==(const Output&, const Output&) = default;
    };
    struct Activity {
        std::string label;
        friend bool operator==(const Activity&, const Activity&) = default;
    };
    // Text to put back into the prompt editor.
    struct Restore {
        std::string text;
        friend bool operator==(const Restore&, const Restore&) = default;
    };
    // A view to open in the modal window.
    struct Show {
        core::Spans view;
        friend bool operator==(const Show&, const Show&) = default;
    };
    struct Queued {
        std::shared_ptr<Answer> answer;
        friend bool operator==(const Queued&, const Queued&) = default;
    };
    // The handler has returned; sent only by the reply thread.
    struct Finished {
        friend bool operator==(const Finished&, const Finished&) = default;
    };

    using Kind = std::variant<Output, Activity, Restore, Show, Queued, Finished>;
    Kind kind;

    template <core::KindOf<Update, Kind> T>
    Update(T&& kind) : kind(std::forward<T>(kind)) {}

    friend bool operator==(const Update&, const Update&) = default;
};

}  // namespace tui::reply
