/*
 * Works out how many line feeds to print so that two thinking blocks end up a blank line apart,
 * counting those the texts bring themselves. A provider state after visible thinking makes a break
 * pending, and the next thinking text that is not blank settles it. Other events, except tool
 * arguments, start afresh. Events have to be passed once each and in printing order, since the
 * counts carry over.
 */
#include "bin/agent/thinking.hpp"

#include <algorithm>

#include "bin/agent/utf8.hpp"
#include "core/text.hpp"

namespace korvel::agent::thinking {

using core::session::Event;
using core::session::ModelResponse;

void Thinking::reset() {
    trailing_ = 0;
    seen_ = false;
    pending_ = false;
}

std::string Thinking::separator(const Event& event) {
    auto* response = std::get_if<Event::Response>(&event.kind);
    if (!response) {
        reset();
        return {};
    }
    const auto& item = response->response.kind;
    if (std::holds_alternative<ModelResponse::ProviderState>(item)) {
        if (seen_) pending_ = true;
        return {};
    }
    if (std::holds_alternative<ModelResponse::ToolArguments>(item)) return {};
    auto* thinking = std::get_if<ModelResponse::Thinking>(&item);
    if (!thinking) {
        reset();
        return {};
    }

    std::string_view text = thinking->text;
    std::string_view rest = core::text::trim_start(text);
    // `rest` is the end of `text`, so the difference in size is the leading white space.
    auto leading = std::count(text.begin(), text.end() - rest.size(), '\n');
    std::string separator;
    // "a\n" and then "\nb" give 1 + 1 = 2 breaks and need none. A blank text leaves the break
    // pending, but the loop below still adds its line feeds to `trailing_`.
    if (pending_ && !rest.empty()) {
        auto breaks = trailing_ + leading;
        separator = breaks == 0 ? "\n\n" : breaks == 1 ? "\n" : "";
    }
    for (std::string_view ch : utf8::characters(text)) {
        if (ch == "\n") {
            trailing_ = std::min(trailing_ + 1, 2);
        } else if (core::text::trim(ch).empty()) {
            // other white space leaves the count as it is
        } else {
            trailing_ = 0;
            seen_ = true;
            pending_ = false;
        }
    }
    return separator;
}

}  // namespace korvel::agent::thinking
