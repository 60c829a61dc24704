/*
 * Obtains a secret in one of three ways, chosen by which standard streams are terminals, and
 * shortens a secret for display. The in-place input does its own editing and cancelling; the other
 * two ways get raw bytes through read_line, which are then checked as UTF-8 and trimmed. A
 * cancellation is reported as a failure with its own message.
 */
#include "bin/console/prompt/secret.hpp"

#include <fmt/format.h>

#include <vector>

#include "bin/console/console.hpp"
#include "bin/console/prompt/edit.hpp"
#include "bin/console/prompt/input.hpp"
#include "bin/console/prompt/prompt.hpp"
#include "bin/console/prompt/terminal.hpp"
#include "core/text.hpp"

namespace korvel::console::prompt::secret {

namespace {

// Up to the first line feed (not kept), or up to and with the first 0x03 when `interrupt`; read
// unbuffered, so that the lines after it are left for later prompts.
core::Result<std::string> read_line(bool interrupt) {
    auto reader = platform::terminal::Reader::open();
    if (!reader)
        return core::fail(fmt::format("cannot read the secret: {}", reader.error().message()));
    // Pasted secrets are short; a line without end is not one.
    auto line = console::read_line(**reader, interrupt ? std::string_view("\n\x03", 2) : "\n",
                                   16 * 1024 * 1024);
    if (!line) return core::fail(fmt::format("cannot read the secret: {}", line.error().message()));
    // A 0x03 stays at the end, which is how read tells an interrupted line from an entered one.
    if (!line->empty() && line->back() == '\n') line->pop_back();
    return std::move(*line);
}

std::vector<std::string_view> characters(std::string_view text) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < text.size()) {
        // Starts one byte on, so a stray continuation byte still forms a piece and the loop moves
        // forward.
        std::size_t j = i + 1;
        while (j < text.size() && (static_cast<unsigned char>(text[j]) & 0xC0) == 0x80)
            ++j;
        out.push_back(text.substr(i, j - i));
        i = j;
    }
    return out;
}

}  // namespace

core::Result<std::string> read(const std::string& label) {
    auto streams = console::streams();
    if (streams.input && streams.error) {
        input::Input input{label, "paste or type it, then press enter", true};
        auto entered = input.run();
        if (!entered) return core::fail(prompt::error(entered.error()));
        if (!*entered) return core::fail("login was cancelled");
        return std::move(**entered);
    }
    std::string bytes;
    if (streams.input) {
        (void)terminal::write(fmt::format("{}: ", label));
        // Declared outside the block so that the line outlives the echo guard.
        core::Result<std::string> line = core::fail("");
        {
            auto echo = console::Echo::disable();
            if (!echo)
                return core::fail(fmt::format("cannot hide the input: {}", echo.error().message()));
            line = read_line(true);
        }
        (void)terminal::write("\n");
        bytes = TRY(std::move(line));
        if (!bytes.empty() && bytes.back() == 0x03) return core::fail("login was cancelled");
    } else {
        bytes = TRY(read_line(false));
    }
    if (!edit::valid_utf8(bytes)) return core::fail("the secret is not valid UTF-8");
    // An empty line comes back as an empty string here, unlike the in-place input, which asks
    // again.
    return std::string(core::text::trim(bytes));
}

std::optional<std::string> mask(std::string_view secret) {
    auto chars = characters(secret);
    // With 22 characters, 11 are shown and 11 hidden; the check also keeps size() - 4 below from
    // wrapping around.
    if (chars.size() <= 21) return std::nullopt;
    std::string head, tail;
    for (std::size_t i = 0; i < 7; ++i)
        head += chars[i];
    for (std::size_t i = chars.size() - 4; i < chars.size(); ++i)
        tail += chars[i];
    return fmt::format("{}…{}", head, tail);
}

}  // namespace korvel::console::prompt::secret
