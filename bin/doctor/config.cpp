#include <filesystem>

#include <fmt/format.h>

#include "bin/doctor/groups.hpp"
#include "bin/modes/resolve.hpp"
#include "bin/store/folders.hpp"
#include "platform/file_io.hpp"
#include "platform/folders.hpp"
#include "stores/local/agents.hpp"
#include "stores/local/config.hpp"

namespace korvel::doctor::config {

namespace fs = std::filesystem;

namespace {

// The file's text; none when it does not exist.
std::expected<std::optional<std::string>, std::error_code> read(const fs::path& file) {
    auto opened = platform::file_io::Reader::open(file);
    if (!opened) {
        if (opened.error() == std::errc::no_such_file_or_directory) return std::nullopt;
        return std::unexpected(opened.error());
    }
    if (!*opened) return std::unexpected(std::make_error_code(std::errc::is_a_directory));
    auto text = (**opened).read_all();
    if (!text) return std::unexpected(text.error());
    return std::move(*text);
}

}  // namespace

Findings findings() {
    Findings found;
    if (auto ignored = korvel::store::ignored_config_home())
        found.push_back(Finding::warning(
            fmt::format("XDG_CONFIG_HOME `{}` is ignored because it is not an absolute path",
                        *ignored),
            "Make it an absolute path, or unset it"));

    auto folder = korvel::store::config_directory();
    if (!folder) {
        found.push_back(
            Finding::warning(fmt::format("The built-in config is used: {}", folder.error()),
                             fmt::format("Set {}", platform::folders::default_variable)));
        return found;
    }
    auto file = local::config::file(folder->path);
    for (const auto& ignored : korvel::store::ignored_config_files())
        found.push_back(Finding::warning(
            fmt::format("{} is ignored because {} exists", ignored.string(), file.string()),
            "Merge them into one file, and remove the other"));

    auto agents = korvel::store::agents();
    auto agents_fix = fmt::format("Fix the agent files in {}",
                                  local::config::agents::directory(folder->path).string());

    std::expected<modes::config::Config, std::string> user = modes::config::Config{};
    auto text = read(file);
    bool exists = !text || text->has_value();
    if (!exists && agents.empty()) {
        found.push_back(Finding::ok(
            fmt::format("The built-in config is used, since {} does not exist", file.string())));
        return found;
    }
    if (!text) {
        user = std::unexpected(local::config::failure(file, text.error().message()));
    } else if (exists) {
        auto decoded = local::config::decode(**text);
        if (decoded)
            user = std::move(*decoded);
        else
            user = std::unexpected(local::config::failure(file, decoded.error().render()));
    }

    auto resolved = modes::config::resolve(agents, user);
    if (user && resolved.warnings.empty())
        found.push_back(Finding::ok(exists ? fmt::format("The config {} is valid", file.string())
                                           : std::string("The agent files are valid")));
    for (const auto& problem : resolved.warnings) {
        bool agent = problem.starts_with("the agent file is ignored: ") ||
                     problem.starts_with("the agent files are ignored: ");
        found.push_back(Finding::warning(
            sentence(problem), agent ? agents_fix : fmt::format("Fix {}", file.string())));
    }
    return found;
}

}  // namespace korvel::doctor::config
