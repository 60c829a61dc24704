#pragma once

// A logged-in home whose Anthropic requests go to a loopback fake, for running korvel in it.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "bin/run/tests/binary.hpp"
#include "providers/anthropic/tests/fake_api.hpp"

namespace run_fixture {

struct Fixture {
    binary::Home home;
    fake::AnthropicApi api;

    // Titles are off unless a test turns them on: a title is one more request to the fake.
    explicit Fixture(bool titles = false) {
        home.log_in("anthropic");
        if (!titles) home.write("config/korvel/korvel.yml", "titles: false\n");
    }

    // The environment of a child: the home's, with the Anthropic endpoint on the fake.
    binary::Environment environment() const {
        auto environment = home.environment();
        environment.emplace_back("ANTHROPIC_BASE_URL", api.base());
        return environment;
    }

    // Runs korvel in the workspace, with the `extra` variables after the fake's endpoint.
    binary::Outcome run(std::vector<std::string> arguments,
                        const std::optional<std::string>& input = std::nullopt,
                        const binary::Environment& extra = {}) {
        binary::Environment variables = {{"ANTHROPIC_BASE_URL", api.base()}};
        variables.insert(variables.end(), extra.begin(), extra.end());
        return binary::korvel(home, std::move(arguments), input, variables);
    }

    // The bodies of the Messages requests the fake received, in order.
    std::vector<nlohmann::json> requests() const {
        std::vector<nlohmann::json> bodies;
        for (const auto& request : api.received("/v1/messages"))
            bodies.push_back(nlohmann::json::parse(request.body));
        return bodies;
    }
};

}  // namespace run_fixture
