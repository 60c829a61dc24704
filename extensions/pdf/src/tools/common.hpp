#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/session.hpp"
#include "core/span.hpp"
#include "extensions/common/tool.hpp"
#include "extensions/common/view.hpp"
#include "extensions/pdf/src/context.hpp"
#include "extensions/pdf/src/limit.hpp"

namespace pdf::document {
class Document;
}

// What the four PDF tools share: running a call's work under the time limit, its title, the
// schemas of the common parameters, and the texts that name pages.
namespace pdf::tools {

// What a call's work gives: its contents and details, or the failure to report.
struct Output {
    std::vector<core::session::Content> contents;
    extension_common::view::Details details;
};
using Value = std::expected<Output, std::string>;
using Work = std::move_only_function<Value(const limit::Deadline&)>;

inline constexpr std::string_view crashed_message =
    "the PDF reader failed on the file, which may be damaged";
// The machine's memory (or this process's share of it) ran out, whatever the file is.
inline constexpr std::string_view memory_message = "not enough memory to read the PDF";

// Runs the work on a worker thread under the context's limit and makes its outcome. A time-out
// suggests selecting fewer pages when the tool takes `pages`.
std::pair<core::session::ToolOutcome, extension_common::view::Details> finished(
    const context::Context& context, Work work, bool selects_pages = true);

// "{verb} a PDF" without a text `path`; otherwise the verb, then the path's label (linked to
// the file when it resolves) and the extra text on one line, cut to 60 characters.
extension_common::tool::Title title(const context::Context& context, char32_t icon,
                                    std::string_view verb, const nlohmann::json& parameters,
                                    std::string_view extra);

nlohmann::json path_schema();
nlohmann::json password_schema();
// The schema of `pages`, with the tool's own last sentence.
nlohmann::json pages_schema(std::string_view last_sentence);

// "12 pages", "pages 1–3,7 of 20" or "page 5 of 20" for ascending indices.
std::string pages_meta(const std::vector<std::size_t>& indices, std::size_t count);
// "Page 5 (iii)", or "Page 5" when the page prints no other label.
std::string page_name(const document::Document& document, std::size_t index);
// The non-empty texts as dim spans separated by " · ".
core::Spans meta(const std::vector<std::string>& texts);

}  // namespace pdf::tools
