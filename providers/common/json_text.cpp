#include "providers/common/json_text.hpp"

#include "core/json/any.hpp"
#include "core/json/read.hpp"

namespace provider_common::json_text {

std::expected<nlohmann::json, core::json::Fault> parse(std::string_view text) {
    return core::json::read_text(core::json::any, text);
}

std::string compact(const nlohmann::json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace provider_common::json_text
