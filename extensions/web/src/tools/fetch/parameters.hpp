#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/result.hpp"
#include "extensions/web/src/convert/format.hpp"

namespace web::tools::fetch {

inline constexpr std::string_view tool_name = "web_fetch";

std::string default_method();

// The arguments of one call.
struct Parameters {
    std::string url;
    std::string method = default_method();
    std::map<std::string, std::string> headers;  // by name, in byte order
    std::optional<std::string> body;
    convert::Format format = convert::Format::Markdown;
    std::optional<std::string> selector;
    std::optional<std::string> saveTo;
    std::uint64_t offset = 1;
    std::uint64_t limit = 1000;

    // The arguments read strictly, or "invalid web_fetch parameters: …".
    static core::Result<Parameters> parse(const nlohmann::json& arguments);
};

// What the model is told about the tool.
std::string description();
nlohmann::json schema();

}  // namespace web::tools::fetch
