#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/session.hpp"
#include "core/span.hpp"
#include "core/tool.hpp"
#include "extensions/common/view.hpp"

// The title of a tool call and the one-shot task that does a call's whole work in its first
// advance.
namespace extension_common::tool {

struct Title {
    std::string text;              // bold; stored unchanged, the header puts it on one line
    core::Spans spans;             // after the bold text
    std::optional<char32_t> icon;  // "→" when absent

    Title() = default;
    Title(std::optional<char32_t> icon, std::string text, core::Spans spans)
        : text(std::move(text)), spans(std::move(spans)), icon(icon) {}

    // The first word of the text's one-line form as the bold text and the rest as one plain
    // span, so that `render` draws what `view::title` draws of the text.
    static Title from_text(std::optional<char32_t> icon, std::string_view text);

    // The header row of the call in `state`.
    view::Row render(view::CallState state) const;
};

// A call's whole work: its outcome and the details to show from then on.
using Work = std::move_only_function<std::pair<core::session::ToolOutcome, view::Details>()>;

// The reason given when a call's work was dropped before it ran.
inline constexpr std::string_view cancelled_reason = "the call was cancelled before it started";

// A task that shows a spinner until its first advance, runs the work there on the calling
// thread, and then shows a blue icon for an output or a red one for a failure or not run.
std::unique_ptr<core::extension::tool::ToolTask> detailed(Title title, view::Details details,
                                                          Work work);

// `detailed` with the title of `text` and no details.
std::unique_ptr<core::extension::tool::ToolTask> once(std::optional<char32_t> icon,
                                                      std::string_view text, Work work);

}  // namespace extension_common::tool
