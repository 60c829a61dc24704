#include "providers/common/chat/chunk.hpp"

#include "providers/common/error_body.hpp"

namespace provider_common::chat {

std::optional<std::string> error_message(const nlohmann::json& value) {
    return http::standard_message(value);
}

}  // namespace provider_common::chat
