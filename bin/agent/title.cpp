/*
 * Asks a model for the title of a conversation and reduces the answer to one short line.
 * `generate` sends a session holding a single prompt, gathers the text pieces up to the completion
 * while adding up usage, and hands the whole answer to `clean`. That tries the answer line by line
 * through `from_line` until one leaves a title.
 */
#include "bin/agent/title.hpp"

#include <array>
#include <chrono>
#include <vector>

#include <fmt/format.h>

#include "bin/agent/bounds.hpp"
#include "bin/agent/recording.hpp"
#include "bin/agent/usage.hpp"
#include "bin/agent/utf8.hpp"
#include "core/text.hpp"
#include "extensions/common/view.hpp"

namespace korvel::agent::title {

using core::session::Event;
using core::session::ModelResponse;

const std::string_view system_prompt =
    "You name conversations. Reply with only a title of at most six words that tells what the "
    "user wants, in the language of the message, without quotes, labels, or a final period.";

namespace {

constexpr std::size_t message_characters = 2000;
constexpr std::size_t title_characters = 80;
constexpr std::string_view incomplete = "the response ended without a completion";

constexpr std::array<std::string_view, 10> quotes{"\"", "'", "*", "`", "«",
                                                  "»",  "‘", "’", "“", "”"};

// Quotation and emphasis marks and white space, at both ends, until neither is left there: a
// mark behind a space would otherwise stay, and an answer of marks alone would pass for a title.
std::string_view trim_quotes(std::string_view text) {
    // A pass that removes anything asks for another, so the loop ends after a pass that changes
    // nothing or when the text is empty. Marks are compared as whole strings because several take
    // more than one byte. The end is tested on what the start left, so a lone mark is removed
    // once.
    bool trimmed = true;
    while (trimmed && !text.empty()) {
        auto before = text.size();
        text = core::text::trim(text);
        trimmed = text.size() != before;
        for (auto quote : quotes) {
            if (text.starts_with(quote)) {
                text.remove_prefix(quote.size());
                trimmed = true;
            }
            if (text.ends_with(quote)) {
                text.remove_suffix(quote.size());
                trimmed = true;
            }
        }
    }
    return text;
}

// Ignores case for ASCII letters only, whatever the locale. The size check comes first so that the
// loop cannot index past the end of a short line.
bool starts_with_label(std::string_view line) {
    constexpr std::string_view label = "title:";
    if (line.size() < label.size()) return false;
    for (std::size_t i = 0; i < label.size(); ++i) {
        char c = line[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != label[i]) return false;
    }
    return true;
}

// The order matters: the label shows only once the `#` signs and spaces are gone. Quotes are
// trimmed on both sides of the stop because either may hide the other: `TITLE: "Fix the bug."`
// loses the label, then the quotes, then the stop, whereas a stop after a closing quote has to go
// first. Empty when nothing is left.
std::string from_line(std::string_view line) {
    line = core::text::trim(line);
    if (line.empty()) return {};
    while (line.starts_with('#'))
        line.remove_prefix(1);
    line = core::text::trim(line);
    // 6 is the length of "title:".
    if (starts_with_label(line)) line = core::text::trim(line.substr(6));
    line = trim_quotes(line);
    if (line.ends_with('.')) {
        line.remove_suffix(1);
        line = trim_quotes(line);
    }
    return extension_common::view::shorten(extension_common::view::single_line(line),
                                           title_characters);
}

}  // namespace

std::optional<std::string> clean(std::string_view answer) {
    while (true) {
        // Without a line feed `end` is npos, and `substr` then takes all that is left; that last
        // line is tried before giving up.
        auto end = answer.find('\n');
        auto line = answer.substr(0, end);
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (auto title = from_line(line); !title.empty()) return title;
        if (end == std::string_view::npos) return std::nullopt;
        answer.remove_prefix(end + 1);
    }
}

core::Result<Event> generate(core::provider::ModelProvider& provider,
                             const std::string& provider_name,
                             const core::provider::ModelInfo& model, std::string_view message,
                             const core::provider::CancellationCheck& cancelled) {
    // The limit counts characters, so a long message is not cut inside a valid UTF-8 sequence.
    auto text =
        fmt::format("Write the title of a conversation that starts with this message:\n\n{}",
                    utf8::prefix(message, message_characters));
    core::session::Session session{{}, {}, std::chrono::system_clock::now()};
    record(session, prompt(provider_name, model, std::nullopt, std::move(text), {}));

    // The requested names stand until an invocation event tells which provider and model really
    // answer.
    core::session::Generation generation{provider_name, model.name, model.variant, {}};
    std::string answer;
    std::optional<Event::Completion> completion;
    // Everything the provider is given outlives the sequence it reads lazily.
    const std::optional<std::string> system{std::string(system_prompt)};
    const std::vector<core::extension::tool::ToolInfo> no_tools;
    {
        auto events = provider.invoke(model, session, system, no_tools, cancelled);
        bounds::Answer held;
        while (auto event = events->next()) {
            // Checked before the event is used, so nothing of an event past the bounds gets into
            // the answer.
            if (auto exceeded = held.exceeded(*event)) return core::fail(std::move(*exceeded));
            if (auto* invocation = std::get_if<Event::Invocation>(&event->kind)) {
                generation.provider = invocation->provider;
                generation.model = invocation->model;
                generation.variant = invocation->variant;
            } else if (auto* response = std::get_if<Event::Response>(&event->kind)) {
                // Usage may come with responses as well as with the completion, and both are
                // summed.
                add(generation.usage, response->usage);
                // Pieces are joined with nothing between them, as a word or line may be split over
                // several. Thinking and tool items are left out.
                if (auto* piece = std::get_if<ModelResponse::Text>(&response->response.kind))
                    answer += piece->text;
            } else if (auto* done = std::get_if<Event::Completion>(&event->kind)) {
                add(generation.usage, done->usage);
                completion = std::move(*done);
                // Nothing after the completion is read.
                break;
            }
        }
    }
    // A missing completion is reported first, then the completion's own error, then a
    // cancellation, which discards even a finished answer. `cancelled` may be an empty function,
    // so it is tested before the call.
    if (!completion) return core::fail(std::string(incomplete));
    if (completion->error) return core::fail(completion->error->message());
    if (cancelled && cancelled()) return core::fail(std::string(incomplete));
    auto title = clean(answer);
    if (!title) return core::fail("the model returned no title");
    return Event{Event::Title{std::move(*title), std::move(generation)}};
}

}  // namespace korvel::agent::title
