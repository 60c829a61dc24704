#include "instructions/prompt.hpp"

#include <fmt/format.h>

#include "core/json/utf8.hpp"
#include "platform/file_io.hpp"

namespace instructions::prompt {

namespace {

core::Error os_error(std::error_code code) {
    return core::Error(fmt::format("{} (os error {})", code.message(), code.value()));
}

bool not_found(std::error_code code) {
    return code == std::errc::no_such_file_or_directory || code == std::errc::not_a_directory;
}

}  // namespace

core::Result<std::optional<std::string>> load(const std::filesystem::path& directory) {
    auto opened = platform::file_io::Reader::open(directory / "AGENTS.md");
    if (!opened) {
        if (not_found(opened.error())) return std::nullopt;
        return std::unexpected(os_error(opened.error()));
    }
    if (!*opened) {
        // A directory (or a device) in the file's place.
        auto kind = platform::file_io::metadata(directory / "AGENTS.md", true);
        bool directory_there = kind && kind->kind == platform::file_io::Kind::Directory;
        return std::unexpected(directory_there
                                   ? os_error(std::make_error_code(std::errc::is_a_directory))
                                   : core::Error("not a regular file"));
    }
    auto text = (*opened)->read_all();
    if (!text) return std::unexpected(os_error(text.error()));
    if (!core::json::utf8::valid(*text)) return core::fail("stream did not contain valid UTF-8");
    return std::move(*text);
}

}  // namespace instructions::prompt
