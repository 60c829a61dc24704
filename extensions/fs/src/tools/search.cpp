#include "extensions/fs/src/tools/search.hpp"

#include <fmt/format.h>

#include "core/json/any.hpp"
#include "extensions/common/parameters.hpp"

namespace fs::tools::search {

core::Result<void> check_positional(std::string_view tool, const nlohmann::json& arguments,
                                    std::size_t fields) {
    if (!arguments.is_array() || arguments.size() >= 2) return {};
    auto node = core::json::from_value(arguments);
    if (!node) return core::fail(extension_common::parameters::failure(tool, node.error()));
    auto fault = core::json::Reader::parameters().invalid_length(
        arguments.size(), fmt::format("struct Parameters with {} elements", fields), *node);
    return core::fail(extension_common::parameters::failure(tool, fault));
}

std::string joined(std::span<const std::string> texts) {
    return fmt::format("{}", fmt::join(texts, ", "));
}

std::string_view relative_to(const std::filesystem::path& start,
                             const std::filesystem::path& entry) {
    const auto& base = start.native();
    std::string_view path = entry.native();
    if (path.size() <= base.size()) return {};
    path.remove_prefix(base.size());
    if (path.starts_with('/')) path.remove_prefix(1);
    return path;
}

}  // namespace fs::tools::search
