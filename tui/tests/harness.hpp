#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/channel.hpp"
#include "tui/src/app/app.hpp"

namespace tui::app::testing {

// An App on a test channel, with the reply updates delivered by hand.
struct Harness {
    std::pair<core::Sender<event::Event>, core::Receiver<event::Event>> channel =
        core::channel<event::Event>();
    std::unique_ptr<App> app;

    explicit Harness(Setup setup = {}) {
        app = std::make_unique<App>(std::move(setup), channel.first);
    }

    // Delivers one waiting or arriving reply update; false after the deadline.
    bool deliver(std::chrono::milliseconds wait = std::chrono::seconds(5)) {
        auto event = channel.second.recv_for(wait);
        if (!event) return false;
        if (auto* reply = std::get_if<event::Reply>(&*event)) {
            app->receive(reply->id, std::move(reply->update));
        }
        return true;
    }

    // Delivers updates until no reply runs and none is abandoned.
    void settle() {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (app->running() || app->has_abandoned()) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "a reply did not finish";
            deliver(std::chrono::milliseconds(100));
        }
    }

    void type(std::string_view text) {
        for (char c : text)
            app->handle(event::Key::of(static_cast<char32_t>(c)));
    }
    void press(event::KeyCode code) { app->handle(event::Key::of(code)); }
    void ctrl(char32_t c) { app->handle(event::Key::of(c).with_ctrl()); }
    void submit(std::string_view text) {
        type(text);
        press(event::KeyCode::Enter);
    }
};

}  // namespace tui::app::testing
