#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "core/extension.hpp"
#include "core/result.hpp"

namespace instructions {

// The instructions of one workspace: the text of its `AGENTS.md`, none without one.
struct Instructions {
    std::optional<std::string> text;

    // The `AGENTS.md` of the workspace directory; read errors pass on unchanged.
    static core::Result<Instructions> load(const std::filesystem::path& workspace);

    // The "instructions" extension: one system-prompt text, a copy of the text, when there is
    // one, and no contribution otherwise.
    core::extension::Extension extension() const;
};

}  // namespace instructions
