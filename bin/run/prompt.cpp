#include "bin/run/prompt.hpp"

#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "core/json/utf8.hpp"
#include "core/text.hpp"
#include "platform/terminal.hpp"

namespace korvel::run::prompt {

namespace {

core::Error unreadable(std::string reason) {
    return core::Error(fmt::format("failed to read the prompt from standard input: {}", reason));
}

}  // namespace

core::Result<std::optional<std::string>> read(std::FILE* stream, std::size_t most) {
    std::string text;
    char buffer[65536];
    while (true) {
        std::size_t got = std::fread(buffer, 1, sizeof buffer, stream);
        if (got > 0) {
            if (text.size() + got > most)
                return std::unexpected(
                    unreadable(fmt::format("the text is longer than {} MiB", most >> 20)));
            text.append(buffer, got);
        }
        if (got < sizeof buffer) {
            if (std::ferror(stream))
                return std::unexpected(
                    unreadable(std::error_code(errno, std::generic_category()).message()));
            if (std::feof(stream)) break;
        }
    }
    if (!core::json::utf8::valid(text))
        return std::unexpected(unreadable("stream did not contain valid UTF-8"));
    if (core::text::is_blank(text)) return std::nullopt;
    return text;
}

core::Result<std::optional<std::string>> piped() {
    if (platform::terminal::is_terminal(platform::terminal::Stream::Input)) return std::nullopt;
    return read(stdin);
}

core::Result<std::string> compose(std::optional<std::string> argument,
                                  const std::optional<std::string>& piped) {
    // A blank argument is no prompt either: no service takes it, and it would only save a
    // session of nothing.
    if (argument && core::text::is_blank(*argument)) argument.reset();
    if (argument && piped) return fmt::format("{}\n\n{}", *argument, core::text::trim_end(*piped));
    if (argument) return *argument;
    if (piped) return std::string(core::text::trim_end(*piped));
    return core::fail("a prompt is required (pass it as an argument or pipe it to standard input)");
}

}  // namespace korvel::run::prompt
