#include "extensions/skill/src/file.hpp"

#include <fmt/format.h>

#include "core/json/utf8.hpp"
#include "platform/file_io.hpp"

namespace skill::file {

namespace {

std::unexpected<std::string> os(std::error_code code) {
    return std::unexpected(fmt::format("{} (os error {})", code.message(), code.value()));
}

constexpr std::string_view too_large = "the file is larger than 16 MiB";

}  // namespace

std::expected<std::string, std::string> read(const std::filesystem::path& path) {
    // The path is canonical: a link on it now was put there since and may lead anywhere.
    auto reader = platform::file_io::Reader::open_within(path);
    if (!reader && reader.error() == std::errc::too_many_symbolic_link_levels)
        return std::unexpected("a link has taken the place of the file or of a folder above it");
    if (!reader) return os(reader.error());
    if (!*reader) return std::unexpected("not a regular file");
    auto size = (*reader)->size();
    if (size > max_size) return std::unexpected(std::string(too_large));
    // One byte more tells whether the file grew since it was opened; only then is the rest
    // read, still within the bound.
    auto text = (*reader)->read_up_to(size + 1);
    if (!text) return os(text.error());
    if (text->size() > size) {
        auto rest = (*reader)->read_up_to(max_size + 1 - text->size());
        if (!rest) return os(rest.error());
        *text += *rest;
    }
    if (text->size() > max_size) return std::unexpected(std::string(too_large));
    if (!core::json::utf8::valid(*text))
        return std::unexpected("stream did not contain valid UTF-8");
    return std::move(*text);
}

std::string display(const std::filesystem::path& path) {
    return core::json::utf8::lossy(path.native());
}

}  // namespace skill::file
