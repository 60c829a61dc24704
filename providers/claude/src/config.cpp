#include "providers/claude/src/config.hpp"
#include "core/text.hpp"

#include <iterator>

#include <fmt/format.h>

#include "core/json/parse.hpp"
#include "core/json/utf8.hpp"
#include "platform/env.hpp"
#include "providers/claude/src/environment.hpp"
#include "providers/claude/src/install/cache.hpp"
#include "providers/claude/src/scratch.hpp"
#include "providers/claude/src/version.hpp"
#include "providers/common/text.hpp"

namespace claude::config {

using core::provider::ModelProviderError;

namespace {

std::unexpected<ModelProviderError> config_error(std::string message) {
    return std::unexpected(ModelProviderError(ModelProviderError::Config{std::move(message)}));
}

bool wrapper_extension(const std::filesystem::path& path) {
    auto name = path.filename().string();
    auto dot = name.rfind('.');
    if (dot == std::string::npos) return false;
    std::string_view extension = std::string_view(name).substr(dot + 1);
    return extension.size() == 3 && (provider_common::text::iequals(extension, "cmd") ||
                                     provider_common::text::iequals(extension, "bat"));
}

}  // namespace

process::Result<Config> Config::from_env() {
    std::optional<Config> config;
    if (auto value = platform::env::get("CLAUDE_EXECUTABLE")) {
        auto configured = Config::configured(*value);
        if (!configured) return std::unexpected(configured.error());
        config = std::move(*configured);
    } else {
        auto cache = install::cache::directory();
        if (!cache) return std::unexpected(cache.error());
        config = Config::pinned(install::Release::pinned(), std::move(*cache));
    }
    auto startup = timeout("CLAUDE_STARTUP_TIMEOUT_MS", core::Duration{30, 0});
    if (!startup) return std::unexpected(startup.error());
    auto read = timeout("CLAUDE_READ_TIMEOUT_MS", core::Duration{600, 0});
    if (!read) return std::unexpected(read.error());
    config->startup_timeout = *startup;
    config->read_timeout = *read;
    return std::move(*config);
}

process::Result<Config> Config::configured(std::string_view value) {
    if (value.empty()) return config_error("Claude Code is disabled: CLAUDE_EXECUTABLE is empty");
    std::filesystem::path path(value);
    if (wrapper_extension(path))
        return config_error("use the native Claude Code executable, not a .cmd or .bat wrapper");
    if (path.is_relative() && std::distance(path.begin(), path.end()) >= 2) {
        std::error_code error;
        auto here = std::filesystem::current_path(error);
        if (error)
            return config_error(
                fmt::format("cannot resolve the Claude Code executable: {}", error.message()));
        path = here / path;
    }
    return Config{std::move(path), Configured{}};
}

Config Config::pinned(install::Release release, std::filesystem::path cache) {
    auto executable = install::Release::path(release.version, cache);
    return Config{std::move(executable), Pinned{std::move(release), std::move(cache)}};
}

platform::process::Command Config::command_of(std::filesystem::path program) const {
    platform::process::Command command;
    command.program = std::move(program);
    select_account(command);
    return command;
}

void Config::select_account(platform::process::Command& command) const {
    if (config_dir) command.environment.emplace_back("CLAUDE_CONFIG_DIR", config_dir->string());
}

std::filesystem::path Config::authentication_executable() const {
    if (std::holds_alternative<Configured>(source)) return executable;
    std::error_code error;
    if (std::filesystem::is_regular_file(executable, error)) return executable;
    return install::file_name;
}

bool supported(std::string_view version) {
    std::vector<std::uint64_t> numbers;
    for (std::size_t start = 0;;) {
        auto dot = version.find('.', start);
        auto number = core::text::unsigned_number(version.substr(start, dot - start));
        if (!number) return false;
        numbers.push_back(*number);
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return numbers.size() == 3 && numbers[0] == 2 &&
           (numbers[1] >= 2 || (numbers[1] == 1 && numbers[2] >= 280));
}

process::Result<void> Config::check_version(const install::Progress& progress,
                                            const process::Cancel& cancel) const {
    if (const auto* pinned = std::get_if<Pinned>(&source)) {
        auto installed = install::Release::install(pinned->release, pinned->cache, startup_timeout,
                                                   progress, cancel);
        if (!installed) return std::unexpected(installed.error());
        return {};
    }
    auto reported = version(command_of(executable), startup_timeout, clock, cancel);
    if (!reported) return std::unexpected(reported.error());
    auto text = reported->value_or("");
    if (supported(text)) return {};
    return config_error(fmt::format(
        "Claude Code {} or newer in the 2.x series is required (reported `{}`)", "2.1.280", text));
}

process::Result<bool> Config::authenticated() const {
    auto answer = [&]() -> process::Result<bool> {
        auto folder = scratch::Folder::create();
        if (!folder)
            return config_error(fmt::format("cannot create a Claude Code working directory: {}",
                                            folder.error().message()));
        auto command = command_of(authentication_executable());
        command.arguments = {"auth", "status"};
        command.directory = folder->path();
        environment::detach(command);
        auto ran =
            process::output(std::move(command), startup_timeout, clock, [] { return false; });
        if (!ran) {
            if (std::holds_alternative<ModelProviderError::Config>(ran.error().kind)) return false;
            return std::unexpected(ran.error());
        }
        auto parsed = core::json::parse(ran->out);
        if (parsed.syntax || parsed.trailing || !core::json::intact(parsed.root))
            return config_error("Claude Code returned invalid authentication status");
        const core::json::Node* logged_in = nullptr;
        if (parsed.root.kind == core::json::Node::Kind::Object)
            for (const auto& member : parsed.root.members)
                if (member.key == "loggedIn") {
                    logged_in = &member.value;
                    break;
                }
        auto code = ran->status.code;
        if (logged_in && logged_in->kind == core::json::Node::Kind::Bool) {
            if (logged_in->boolean && code == 0) return true;
            if (!logged_in->boolean && (code == 0 || code == 1)) return false;
        }
        return config_error("cannot determine Claude Code authentication status");
    }();
    if (!answer && std::holds_alternative<Pinned>(source)) {
        std::error_code error;
        if (!std::filesystem::is_regular_file(executable, error)) return false;
    }
    return answer;
}

process::Result<core::Duration> timeout(std::string_view variable, core::Duration fallback) {
    auto value = platform::env::get(variable);
    if (!value) return fallback;
    std::optional<std::uint64_t> millis;
    if (core::json::utf8::valid(*value)) millis = core::text::unsigned_number(*value);
    if (!millis || *millis == 0)
        return config_error(fmt::format("{} must be a positive number of milliseconds", variable));
    return core::Duration::from_millis(*millis);
}

}  // namespace claude::config
