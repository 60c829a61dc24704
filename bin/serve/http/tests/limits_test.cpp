#include "bin/serve/http/limits.hpp"

#include <gtest/gtest.h>

namespace {

using korvel::serve::http::Limits;
using korvel::serve::http::within;

TEST(Limits, ConnectionsAndStreamsStayBelowTheDescriptorsLeavingRoomForTheSessions) {
    struct Case {
        std::optional<std::size_t> descriptors;
        std::size_t connections, streams;
    };
    const std::vector<Case> cases = {
        {std::nullopt, 1024, 960}, {1u << 20, 1024, 960}, {4096, 1024, 960}, {1024, 768, 720},
        {256, 192, 180},           {64, 16, 15},          {8, 16, 15},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.descriptors.value_or(0));
        auto fitted = within(Limits{}, c.descriptors);
        EXPECT_EQ(fitted.connections, c.connections);
        EXPECT_EQ(fitted.streams, c.streams);
    }
    // Smaller limits that were asked for stay.
    Limits asked;
    asked.connections = 8;
    asked.streams = 2;
    auto fitted = within(asked, 256);
    EXPECT_EQ(fitted.connections, 8u);
    EXPECT_EQ(fitted.streams, 2u);
}

}  // namespace
