#include "bin/interactive/worker/directory.hpp"

#include <system_error>

#include <fmt/format.h>

#include "core/text.hpp"

namespace korvel::interactive::worker::directory {

namespace fs = std::filesystem;

core::Result<fs::path> resolve(std::string_view text, const fs::path& current,
                               const std::optional<fs::path>& home) {
    auto wanted = core::text::trim(text);
    if (auto refused = core::text::refuse_nul("directory", wanted)) return core::fail(*refused);
    fs::path path;
    if (wanted.empty() || wanted == "~" || wanted.starts_with("~/")) {
        if (!home) return core::fail("the home directory is unknown");
        path = wanted.size() > 2 ? *home / wanted.substr(2) : *home;
    } else {
        path = current / wanted;
    }
    std::error_code error;
    if (!fs::is_directory(path, error))
        return core::fail(fmt::format("`{}` is not a directory", path.string()));
    return path;
}

}  // namespace korvel::interactive::worker::directory
