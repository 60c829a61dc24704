#include "bin/update/platform.hpp"

#include <fmt/format.h>

#include "platform/process.hpp"

namespace korvel::update::platform {

core::Result<std::filesystem::path> executable() {
    auto path = ::platform::process::current_executable();
    if (!path)
        return core::fail(
            fmt::format("cannot locate the running executable: {}", path.error().message()));
    // The kernel marks the link of an executable that was replaced or removed while it runs.
    constexpr std::string_view deleted = " (deleted)";
    std::string text = path->native();
    if (text.ends_with(deleted)) text.resize(text.size() - deleted.size());
    return std::filesystem::path(std::move(text));
}

}  // namespace korvel::update::platform
