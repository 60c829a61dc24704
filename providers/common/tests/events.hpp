#pragma once

// Sessions to invoke with, and the events that an invocation yields.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "core/iterator.hpp"
#include "core/session.hpp"
#include "core/time.hpp"

namespace fake {

inline core::session::Session session_of(std::vector<core::session::Event> events,
                                         std::string id = "s1") {
    core::session::Session session;
    session.id = std::move(id);
    for (auto& event : events)
        session.events.emplace_back(core::Time{}, std::move(event));
    return session;
}

// Every event of the sequence (a bounded number of pulls), checking that it stays ended.
inline std::vector<core::session::Event> pull_all(core::IteratorPtr<core::session::Event> events) {
    std::vector<core::session::Event> all;
    for (int i = 0; i < 10'000; ++i) {
        auto event = events->next();
        if (!event) break;
        all.push_back(std::move(*event));
    }
    EXPECT_FALSE(events->next()) << "an ended sequence stays ended";
    return all;
}

}  // namespace fake
