// Fuzzes the reader of agent files (a mode from a Markdown file with an optional YAML front
// matter): any text gives a mode or fails with a message; a leading byte-order mark changes
// nothing; a text without front matter is all prompt, trimmed; a prompt is trimmed and not
// empty; the body after the front matter is read as a text without front matter would be; and
// a mode read from an agent file (of UTF-8 text) is written into a configuration that reads back to
// the same mode.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/json/utf8.hpp"
#include "core/text.hpp"
#include "stores/local/agents.hpp"
#include "stores/local/config.hpp"

namespace {

[[noreturn]] void broken(std::string_view what, std::string_view text) {
    std::fprintf(stderr, "broken invariant: %.*s; the text: %.*s\n", static_cast<int>(what.size()),
                 what.data(), static_cast<int>(text.size()), text.data());
    std::abort();
}

bool is_fence(std::string_view line) {
    return core::text::trim_end(line) == "---";
}

// The text after the closing fence of a front matter, or none when there is no front matter.
std::optional<std::string_view> body_of(std::string_view text) {
    auto end = text.find('\n');
    if (end == std::string_view::npos || !is_fence(text.substr(0, end + 1))) return std::nullopt;
    for (auto at = end + 1; at < text.size();) {
        auto next = text.find('\n', at);
        next = next == std::string_view::npos ? text.size() : next + 1;
        if (is_fence(text.substr(at, next - at))) return text.substr(next);
        at = next;
    }
    return std::nullopt;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace agents = local::config::agents;
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto mode = agents::decode(text);
    if (text.starts_with("\xEF\xBB\xBF")) {
        text.remove_prefix(3);
        auto unmarked = agents::decode(text);
        if (!text.starts_with("\xEF\xBB\xBF") &&
            (mode.has_value() != unmarked.has_value() || (mode && !(*mode == *unmarked))))
            broken("a byte-order mark changes the mode", text);
    }
    if (!mode) {
        if (mode.error().message().empty()) broken("a fault without message", text);
        return 0;
    }
    if (mode->prompt && (mode->prompt->empty() || core::text::trim(*mode->prompt) != *mode->prompt))
        broken("a prompt that is empty or not trimmed", text);

    bool fenced = is_fence(text.substr(
        0, text.find('\n') == std::string_view::npos ? text.size() : text.find('\n') + 1));
    if (!fenced) {
        auto prompt = core::text::trim(text);
        core::store::config::Mode plain;
        if (!prompt.empty()) plain.prompt = std::string(prompt);
        if (!(*mode == plain)) broken("a text without front matter that is not all prompt", text);
    } else if (auto body = body_of(text)) {
        // The body alone, unless it opens with a fence itself.
        auto alone = agents::decode(*body);
        if (!body->starts_with("---") && !body->starts_with("\xEF\xBB\xBF") && alone &&
            alone->prompt != mode->prompt)
            broken("the body reads otherwise alone", text);
    }

    // Agent files are read as UTF-8 text: only such a mode can be written.
    if (!core::json::utf8::valid(text)) return 0;
    core::store::config::Config config;
    config.modes.emplace_back("agent", *mode);
    auto written = local::config::encode(config);
    if (!written) broken("a mode read that cannot be written", text);
    auto again = local::config::decode(*written);
    if (!again) broken("a written mode that does not read: " + again.error().message(), *written);
    if (again->modes.size() != 1 || !again->modes.front().second ||
        !(*again->modes.front().second == *mode))
        broken("a mode that changes on a round trip", *written);
    return 0;
}
