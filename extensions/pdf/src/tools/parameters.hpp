#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/json/read.hpp"
#include "extensions/common/parameters.hpp"
#include "extensions/pdf/src/document/selection.hpp"
#include "extensions/pdf/src/raster/region.hpp"

// The parameter records of the four PDF tools and their readers.
namespace pdf::tools {

namespace info {
struct Parameters {
    std::string path;
    std::optional<std::string> password;
};
}  // namespace info

namespace read {
struct Parameters {
    std::string path;
    std::optional<document::Selection> pages;
    bool layout = false;
    bool markdown = false;
    bool regions = false;
    std::optional<std::string> password;
};
}  // namespace read

namespace render {
struct Parameters {
    std::string path;
    std::optional<document::Selection> pages;
    std::optional<raster::Region> region;
    std::uint16_t maxSize = 1568;
    std::uint32_t maxPixels = 1150000;
    bool grid = false;
    std::optional<std::string> password;
};
}  // namespace render

namespace search {
struct Parameters {
    std::string path;
    std::string pattern;
    bool literal = false;
    bool ignoreCase = false;
    std::optional<document::Selection> pages;
    std::uint64_t offset = 1;
    std::uint64_t limit = 50;
    std::optional<std::string> password;
};
}  // namespace search

namespace forms {

namespace json = core::json;
using extension_common::parameters::lenient;

inline constexpr auto info = json::record<info::Parameters>(
    "struct Parameters", json::required("path", &info::Parameters::path, json::text),
    json::optional("password", &info::Parameters::password, json::text));

inline constexpr auto read = json::record<read::Parameters>(
    "struct Parameters", json::required("path", &read::Parameters::path, json::text),
    json::optional("pages", &read::Parameters::pages, document::selection),
    json::defaulted("layout", &read::Parameters::layout, lenient(json::flag)),
    json::defaulted("markdown", &read::Parameters::markdown, lenient(json::flag)),
    json::defaulted("regions", &read::Parameters::regions, lenient(json::flag)),
    json::optional("password", &read::Parameters::password, json::text));

inline constexpr auto region = json::record<raster::Region>(
    "struct Region", json::required("x", &raster::Region::x, lenient(json::f64)),
    json::required("y", &raster::Region::y, lenient(json::f64)),
    json::required("width", &raster::Region::width, lenient(json::f64)),
    json::required("height", &raster::Region::height, lenient(json::f64)));

inline constexpr auto render = json::record<render::Parameters>(
    "struct Parameters", json::required("path", &render::Parameters::path, json::text),
    json::optional("pages", &render::Parameters::pages, document::selection),
    json::optional("region", &render::Parameters::region, region),
    json::defaulted("maxSize", &render::Parameters::maxSize, lenient(json::u16)),
    json::defaulted("maxPixels", &render::Parameters::maxPixels, lenient(json::u32)),
    json::defaulted("grid", &render::Parameters::grid, lenient(json::flag)),
    json::optional("password", &render::Parameters::password, json::text));

inline constexpr auto search = json::record<search::Parameters>(
    "struct Parameters", json::required("path", &search::Parameters::path, json::text),
    json::required("pattern", &search::Parameters::pattern, json::text),
    json::defaulted("literal", &search::Parameters::literal, lenient(json::flag)),
    json::defaulted("ignoreCase", &search::Parameters::ignoreCase, lenient(json::flag)),
    json::optional("pages", &search::Parameters::pages, document::selection),
    json::defaulted("offset", &search::Parameters::offset, lenient(json::u64)),
    json::defaulted("limit", &search::Parameters::limit, lenient(json::u64)),
    json::optional("password", &search::Parameters::password, json::text));

}  // namespace forms

}  // namespace pdf::tools
