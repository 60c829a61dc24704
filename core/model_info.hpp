#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace core::provider {

// One variant of a model as a provider lists it; also the model record of a prompt.
struct ModelInfo {
    std::string name;  // may itself contain `/` and `:`
    std::string variant;
    std::optional<std::uint64_t> context_window;
    std::optional<std::uint64_t> max_output_tokens;
    bool fast_mode = false;  // the variant offers a fast mode
    bool fast = false;       // fast mode is selected for this use

    friend bool operator==(const ModelInfo&, const ModelInfo&) = default;
};

}  // namespace core::provider
