#include "extensions/common/workspace.hpp"

#include <gtest/gtest.h>

namespace {

using core::session::Event;
using core::session::Workspace;

TEST(WorkspaceCurrent, IsTheNewestChangeOrNone) {
    core::session::Session session;
    EXPECT_EQ(extension_common::workspace::current(session), nullptr);

    session.events.emplace_back(core::Time{}, Event::WorkspaceChanged{Workspace{"/a", "/home"}});
    session.events.emplace_back(core::Time{}, Event::Interrupt{});
    session.events.emplace_back(core::Time{},
                                Event::WorkspaceChanged{Workspace{"/b", std::nullopt}});
    // A background task's own change is not the session's.
    session.events.emplace_back(
        core::Time{},
        Event::Task{"t", core::Box<Event>(Event::WorkspaceChanged{Workspace{"/t", {}}})});
    const Workspace* current = extension_common::workspace::current(session);
    ASSERT_NE(current, nullptr);
    EXPECT_EQ(current->directory, "/b");
    EXPECT_EQ(current->home, std::nullopt);
}

}  // namespace
