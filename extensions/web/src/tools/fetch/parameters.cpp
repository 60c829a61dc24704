#include "extensions/web/src/tools/fetch/parameters.hpp"

#include <fmt/format.h>

#include "core/json/read.hpp"
#include "extensions/common/parameters.hpp"
#include "extensions/common/schemas.hpp"
#include "extensions/web/src/page.hpp"

namespace web::tools::fetch {

namespace {

namespace json = core::json;
namespace parameters = extension_common::parameters;

constexpr auto format_form =
    json::names<convert::Format>("enum Format", "markdown", "text", "html");

constexpr auto form = json::record<Parameters>(
    "struct Parameters", json::required("url", &Parameters::url, parameters::system_text),
    json::defaulted("method", &Parameters::method, json::text),
    json::defaulted("headers", &Parameters::headers, json::map_of(json::text)),
    json::optional("body", &Parameters::body, json::text),
    json::defaulted("format", &Parameters::format, format_form),
    json::optional("selector", &Parameters::selector, json::text),
    json::optional("saveTo", &Parameters::saveTo, json::text),
    json::defaulted("offset", &Parameters::offset, parameters::lenient(json::u64)),
    json::defaulted("limit", &Parameters::limit, parameters::lenient(json::u64)));

}  // namespace

std::string default_method() {
    return "GET";
}

core::Result<Parameters> Parameters::parse(const nlohmann::json& arguments) {
    return parameters::parse(tool_name, form, arguments);
}

std::string description() {
    return fmt::format(
        "Fetches the content of an HTTP or HTTPS URL or sends it a request with a method, "
        "headers, and a body. HTML is converted to the requested format, and `selector` keeps a "
        "part of it; other text is returned as is, and PNG, JPEG, GIF, and WebP images and PDFs "
        "as files. Lines longer than {} characters are split, and a call returns at most {} "
        "characters; pass `nextOffset` as `offset` to continue. `saveTo` downloads the body to a "
        "file instead.",
        page::piece_characters, page::window_characters);
}

nlohmann::json schema() {
    auto text = [](const char* description) {
        return nlohmann::json{{"type", "string"}, {"description", description}};
    };
    nlohmann::json properties = {
        {"url", text("HTTP or HTTPS URL to request.")},
        {"method",
         {{"type", "string"},
          {"default", "GET"},
          {"description",
           "HTTP method, such as `GET`, `POST`, `PUT`, `PATCH`, `DELETE`, or `HEAD`."}}},
        {"headers",
         {{"type", "object"},
          {"additionalProperties", {{"type", "string"}}},
          {"description",
           "HTTP headers by name; `Accept` replaces the one derived from `format`."}}},
        {"body", text("Request body; set `Content-Type` in `headers` to describe it.")},
        {"format",
         {{"type", "string"},
          {"enum", {"markdown", "text", "html"}},
          {"default", "markdown"},
          {"description", "Representation of HTML pages."}}},
        {"selector",
         text("Part of an HTML page to return: a CSS selector, such as `main` or `article "
              ".content`, or the text of a heading, whose section is returned.")},
        {"saveTo", text("Path in the workspace to save the body to instead of returning it, such "
                        "as `assets/logo.png`; for files and large downloads.")},
    };
    properties.update(parameters::line_paging_schema());
    return {{"type", "object"},
            {"required", {"url"}},
            {"additionalProperties", false},
            {"properties", std::move(properties)}};
}

}  // namespace web::tools::fetch
