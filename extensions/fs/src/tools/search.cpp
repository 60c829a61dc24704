/*
 * Helpers for argument checking, schemas and path display that hold no state of their own. The
 * positional check runs after the record has parsed, and adds a minimum length for arguments given
 * as an array.
 */
#include "extensions/fs/src/tools/search.hpp"

#include <fmt/format.h>

#include "core/json/any.hpp"
#include "extensions/fs/src/page.hpp"

namespace fs::tools::search {

core::Result<void> check_positional(std::string_view tool, const nlohmann::json& arguments,
                                    std::size_t fields) {
    // Arguments given as an object always pass. As an array, `["*.cpp"]` has one element and
    // fails, while `["*.cpp", null]` has two and passes.
    if (!arguments.is_array() || arguments.size() >= 2) return {};
    auto node = core::json::from_value(arguments);
    if (!node) return core::fail(extension_common::parameters::failure(tool, node.error()));
    auto fault = core::json::Reader::parameters().invalid_length(
        arguments.size(), fmt::format("struct Parameters with {} elements", fields), *node);
    return core::fail(extension_common::parameters::failure(tool, fault));
}

nlohmann::json offset_schema(std::string_view description) {
    return {{"type", "integer"}, {"minimum", 1}, {"default", 1}, {"description", description}};
}

nlohmann::json limit_schema(std::string_view description) {
    return {{"type", "integer"},
            {"minimum", 1},
            {"maximum", page::max_limit},
            {"default", 100},
            {"description", description}};
}

std::string joined(std::span<const std::string> texts) {
    return fmt::format("{}", fmt::join(texts, ", "));
}

// Only lengths are compared, so `entry` must already begin with `start`. With `/w/src` and
// `/w/src/a/b.cpp`, six characters go, then the slash, leaving `a/b.cpp`. A start of `/` takes the
// slash with it, hence the condition on the second removal. The result points into the text behind
// `entry` and must not outlive it.
std::string_view relative_to(const std::filesystem::path& start, std::string_view entry) {
    const auto& base = start.native();
    std::string_view path = entry;
    if (path.size() <= base.size()) return {};
    path.remove_prefix(base.size());
    if (path.starts_with('/')) path.remove_prefix(1);
    return path;
}

}  // namespace fs::tools::search
