#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/session.hpp"
#include "core/span.hpp"
#include "extensions/common/view.hpp"
#include "tui/src/app/entry.hpp"

// The history that the terminal interface shows above the prompt of a resumed session, rebuilt
// from its stored events.
namespace korvel::sessions::transcript {

using tui::app::entry::Entry;

// The tool calls announced since the last model call, by call identifier.
struct Calls {
    struct Pending {
        std::string name;
        std::size_t index;  // of the call's entry
        std::string arguments;
    };
    std::unordered_map<std::string, Pending> pending;

    // Records the call and appends its entry, which has no recorded result yet.
    void start(std::vector<Entry>& entries, const std::string& id, const std::string& name);
};

// The entries of the session: rolled-back turns replaced by a divider, every text escaped, and a
// warning for each stored event that was left out as it cannot be read.
std::vector<Entry> entries(const core::session::Session& session);

// The header row of a call: "{name} ({id}) {arguments}" as a title.
core::Spans call(std::string_view id, std::string_view name, std::string_view arguments,
                 extension_common::view::CallState state);

// Escapes the texts of the spans in place.
void plain(core::Spans& spans);

}  // namespace korvel::sessions::transcript
