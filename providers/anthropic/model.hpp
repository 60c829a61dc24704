#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/json/fault.hpp"

namespace anthropic {

// The effort levels a model may support, in the order they are offered.
inline constexpr std::array<std::string_view, 5> effort_levels{"low", "medium", "high", "xhigh",
                                                               "max"};
// The variants of a model that supports budgeted thinking but lists no effort level.
inline constexpr std::array<std::string_view, 3> thinking_levels{"low", "medium", "high"};
// The variant that asks for neither effort nor thinking.
inline constexpr std::string_view default_variant = "default";

// One model as the service describes it.
struct Model {
    std::string id;
    std::optional<std::uint64_t> max_input_tokens;
    std::optional<std::uint64_t> max_tokens;
    nlohmann::json capabilities;  // null when absent

    // Thinking of the type ("enabled" or "adaptive") is supported.
    bool supports_thinking(std::string_view type) const;
    // The effort level is supported.
    bool supports_effort(std::string_view level) const;
    // The supported effort levels, in the order of `effort_levels`.
    std::vector<std::string_view> efforts() const;
    // The variants offered for the model: its effort levels, else the thinking levels when it
    // supports budgeted thinking, else "default" alone.
    std::vector<std::string_view> variants() const;
};

// One page of the model listing.
struct ModelPage {
    std::vector<Model> data;
    std::optional<bool> has_more;
    std::optional<std::string> last_id;
};

std::expected<Model, core::json::Fault> read_model(std::string_view text);
std::expected<ModelPage, core::json::Fault> read_model_page(std::string_view text);

// Whether the model has a fast mode (a row of the fast-mode table, also with a "-YYYYMMDD"
// date) and, if so, whether fast requests must carry the fast-mode beta header.
std::optional<bool> fast_mode(std::string_view id);

}  // namespace anthropic
