#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "core/span.hpp"

namespace korvel::interactive::worker::listing {

// One tool as the tools command lists it.
struct Listed {
    std::string name;
    std::string description;
    std::optional<std::string> group;  // its extension or MCP server; none when ungrouped
    bool enabled = false;
};

// The tools grouped by extension or server, each group under a header with its count.
core::Spans view(const std::vector<Listed>& tools);

// "  ✓ name  description", the name padded to `width` characters.
core::Spans row(const Listed& tool, std::size_t width);

}  // namespace korvel::interactive::worker::listing
