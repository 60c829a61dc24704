#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/session.hpp"
#include "core/settings.hpp"
#include "core/span.hpp"
#include "core/time.hpp"

namespace core::client {

// What a live session is doing now.
struct Activity {
    std::string step;  // e.g. the running tool or the model step
    Time started;
    bool interrupted = false;
    std::optional<Spans> view;

    friend bool operator==(const Activity&, const Activity&) = default;
};

// A session's state as front ends show it; front ends send only changes, so it compares.
struct State {
    std::string mode;
    std::string prompt;  // being written, kept for other watchers
    std::vector<session::File> attachments;
    std::vector<std::string> queued;
    std::optional<store::settings::SelectedModel> model;
    std::optional<std::string> variant;
    std::optional<Activity> activity;  // absent while idle

    friend bool operator==(const State&, const State&) = default;
};

}  // namespace core::client
