#pragma once

// Sessions of goal calls for the tests: built event by event, or read from a JSON-lines fixture
// in the stored form of events.

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/session.hpp"
#include "stores/local/event.hpp"

namespace goals_test {

using core::session::Event;
using core::session::ModelResponse;
using core::session::Session;
using core::session::ToolOutcome;

inline Event call(std::string id, std::string name) {
    return Event::Response{ModelResponse::ToolCall{std::move(id), std::move(name)}, {}};
}
inline Event arguments(std::string id, std::string text) {
    return Event::Response{ModelResponse::ToolArguments{std::move(id), std::move(text)}, {}};
}
inline Event output(std::string id) {
    return Event::ToolResult{std::move(id), ToolOutcome::Output{{}}};
}
inline Event failure(std::string id) {
    return Event::ToolResult{std::move(id), ToolOutcome::Failure{"failed"}};
}
inline Event not_run(std::string id) {
    return Event::ToolResult{std::move(id), ToolOutcome::NotRun{"interrupted"}};
}
inline Event rollback(std::size_t to) {
    return Event::Rollback{to};
}

// A session that grows by whole calls or single events.
struct Script {
    Session session;

    Script& add(Event event) {
        session.events.emplace_back(core::Time{}, std::move(event));
        return *this;
    }
    // A call with its arguments, its start and an output.
    Script& succeed(const std::string& id, const std::string& name,
                    const nlohmann::json& arguments) {
        add(call(id, name));
        add(goals_test::arguments(id, arguments.dump()));
        add(Event::ToolStart{id});
        return add(output(id));
    }
    std::size_t size() const { return session.events.size(); }
};

// A session of a fixture: one stored event a line.
inline Session fixture(const std::string& name) {
    Session session;
    std::ifstream in(std::string(GOALS_FIXTURES) + "/" + name);
    EXPECT_TRUE(in) << "no fixture " << name;
    for (std::string line; std::getline(in, line);) {
        if (line.empty()) continue;
        auto event = local::event::decode(line);
        EXPECT_TRUE(event) << name << ": " << event.error().render();
        if (event) session.events.emplace_back(core::Time{}, std::move(*event));
    }
    return session;
}

}  // namespace goals_test
