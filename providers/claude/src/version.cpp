#include "providers/claude/src/version.hpp"

#include <fmt/format.h>

#include "core/json/utf8.hpp"
#include "core/text.hpp"
#include "providers/claude/src/environment.hpp"
#include "providers/claude/src/scratch.hpp"
#include "providers/common/text.hpp"

namespace claude::config {

using core::provider::ModelProviderError;

namespace {

// The first white-space-separated word of valid UTF-8 text; empty when it has none.
std::string first_word(std::string_view text) {
    std::optional<std::size_t> start;
    for (std::size_t at = 0; at < text.size();) {
        auto step = provider_common::text::utf8_step(text.substr(at));
        bool blank = core::text::is_white_space(step.code_point);
        if (blank && start) return std::string(text.substr(*start, at - *start));
        if (!blank && !start) start = at;
        at += step.length;
    }
    return start ? std::string(text.substr(*start)) : std::string();
}

}  // namespace

process::Result<std::optional<std::string>> version(platform::process::Command command,
                                                    core::Duration timeout, process::Clock clock,
                                                    process::Cancel cancel) {
    auto folder = scratch::Folder::create();
    if (!folder)
        return std::unexpected(ModelProviderError(ModelProviderError::Config{fmt::format(
            "cannot create a Claude Code working directory: {}", folder.error().message())}));
    command.arguments.push_back("--version");
    command.directory = folder->path();
    environment::detach(command);
    auto ran = process::output(std::move(command), timeout, std::move(clock), std::move(cancel));
    if (!ran) return std::unexpected(ran.error());
    if (!ran->status.success()) return std::nullopt;
    return first_word(core::json::utf8::lossy(ran->out));
}

process::Result<std::optional<std::string>> reported_version(const std::filesystem::path& program,
                                                             core::Duration timeout,
                                                             process::Cancel cancel) {
    platform::process::Command command;
    command.program = program;
    return version(std::move(command), timeout, process::system_clock(), std::move(cancel));
}

}  // namespace claude::config
