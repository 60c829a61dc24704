#pragma once

#include <optional>
#include <string_view>

#include "core/config.hpp"
#include "core/result.hpp"

// Reading the configuration's YAML records: the file and the front matter of agent files.
namespace local::config {

// The front matter of an agent file as a mode without prompt; none for an empty document.
core::Result<std::optional<core::store::config::Mode>> decode_front_matter(std::string_view text);

}  // namespace local::config
