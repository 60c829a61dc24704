#pragma once

#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/json/read.hpp"
#include "extensions/browser/src/page.hpp"
#include "extensions/browser/src/tools/call.hpp"

// What a tool returns about the page after it acted: the changed lines of the page's outline
// (the whole outline after a navigation), the outline, a screenshot of the viewport, or
// nothing. Taking the outline, the screenshot and the open dialog is the page's; deciding and
// shaping what goes back to the model is done here.
namespace browser::tools {

enum class Observe { Diff, Snapshot, Screenshot, None };

inline constexpr auto observe_kind =
    core::json::names<Observe>("enum Observe", "diff", "snapshot", "screenshot", "none");

std::string_view name(Observe observe);

// The "observe" property of the tools' schemas.
nlohmann::json observe_schema(Observe fallback);

// What to take from the page.
enum class Sight {
    Nothing,
    Blocked,     // a dialog is open: only its note
    Screenshot,  // an image of the viewport
    Outline,     // the whole outline
    Changes,     // the lines changed since the outline taken before acting
};

// The sight for the choice, whether a dialog is open and an outline was taken before acting;
// the result's "navigated" counts when it is the JSON value true.
Sight sight(Observe observe, bool dialog, bool before, const nlohmann::json& result);

inline constexpr std::string_view dialog_note =
    "A dialog blocks the page; accept or dismiss it with a `dialog` step of browser_act.";

// At most 400 pieces of the outline's lines as one text; sets the result's "outline" and
// notes where the rest continues.
Contents whole_outline(std::span<const std::string> lines, nlohmann::json& result);

// The changed lines between the two outlines as one text, or none when nothing changed; sets
// the result's "outline" and notes a cut.
Contents changed_outline(std::span<const std::string> before, std::span<const std::string> now,
                         nlohmann::json& result);

// What to append to the tool's output about the page, given the outline taken before acting;
// writes "outline" and notes into the result.
std::expected<Contents, std::string> observe(page::Page& page, Observe observe,
                                             const std::optional<page::Outline>& before,
                                             nlohmann::json& result);

}  // namespace browser::tools
