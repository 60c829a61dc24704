#include "extensions/pdf/src/tools/common.hpp"

#include <cmath>

#include <fmt/format.h>

#include "extensions/common/src/style.hpp"
#include "extensions/common/view/path.hpp"
#include "extensions/pdf/src/document/document.hpp"
#include "extensions/pdf/src/mupdf/worker.hpp"

namespace pdf::tools {

std::pair<core::session::ToolOutcome, extension_common::view::Details> finished(
    const context::Context& context, Work work, bool selects_pages) {
    // A failure after the system refused MuPDF memory is the machine's, not the file's.
    auto named = [work = std::move(work)](const limit::Deadline& deadline) mutable -> Value {
        mupdf::Worker::forget_refusals();
        auto value = work(deadline);
        if (!value && mupdf::Worker::memory_refused())
            return std::unexpected(std::string(memory_message));
        return value;
    };
    auto result = limit::run(context.limit(), std::move(named));
    if (result && *result) {
        return {core::session::ToolOutcome::Output{std::move((*result)->contents)},
                std::move((*result)->details)};
    }
    std::string message;
    if (result) {
        message = std::move(result->error());
    } else if (result.error() == limit::Failure::TimedOut) {
        auto seconds = std::llround(std::chrono::duration<double>(context.limit()).count());
        message = fmt::format(
            "the call was stopped after {} seconds, since reading the file took too long; it may "
            "be damaged{}",
            seconds, selects_pages ? ", or select fewer pages" : "");
    } else if (result.error() == limit::Failure::OutOfMemory) {
        message = std::string(memory_message);
    } else {
        message = std::string(crashed_message);
    }
    return {core::session::ToolOutcome::Failure{std::move(message)}, {}};
}

extension_common::tool::Title title(const context::Context& context, char32_t icon,
                                    std::string_view verb, const nlohmann::json& parameters,
                                    std::string_view extra) {
    auto path = parameters.is_object() ? parameters.find("path") : parameters.end();
    if (!parameters.is_object() || path == parameters.end() || !path->is_string()) {
        return extension_common::tool::Title::from_text(icon, fmt::format("{} a PDF", verb));
    }
    auto [label, file] = context.locate(path->get_ref<const std::string&>());
    core::Spans spans{core::Span::text(" ")};
    for (auto& span : extension_common::view::path::path(label, file))
        spans.push_back(std::move(span));
    if (!extra.empty()) {
        auto line = extension_common::view::shorten(extension_common::view::single_line(extra), 60);
        spans.push_back(core::Span::text(fmt::format(" {}", line)));
    }
    return extension_common::tool::Title(icon, std::string(verb), std::move(spans));
}

nlohmann::json path_schema() {
    return {{"type", "string"},
            {"description",
             "Path of the PDF relative to the workspace root, such as `docs/report.pdf`."}};
}

nlohmann::json password_schema() {
    return {{"type", "string"}, {"description", "Password of an encrypted PDF."}};
}

nlohmann::json pages_schema(std::string_view last_sentence) {
    return {{"anyOf",
             nlohmann::json::array({{{"type", "integer"}, {"minimum", 1}}, {{"type", "string"}}})},
            {"description",
             fmt::format("Page number, or page numbers and ranges such as `1-3,7` or `10-`, "
                         "counted from the first page of the file; the labels that pages print, "
                         "such as `iv` or `A-3`, also select them. {}",
                         last_sentence)}};
}

std::string pages_meta(const std::vector<std::size_t>& indices, std::size_t count) {
    if (indices.size() == count && count != 1) {
        return extension_common::view::count(count, "page", "pages");
    }
    if (indices.size() == 1) return fmt::format("page {} of {}", indices.front() + 1, count);
    std::string runs;
    for (char c : document::ranges(indices)) {
        if (c == '-') {
            runs += "\u2013";
        } else {
            runs += c;
        }
    }
    return fmt::format("pages {} of {}", runs, count);
}

std::string page_name(const document::Document& document, std::size_t index) {
    if (auto label = document.label(index)) return fmt::format("Page {} ({})", index + 1, *label);
    return fmt::format("Page {}", index + 1);
}

core::Spans meta(const std::vector<std::string>& texts) {
    std::vector<core::Spans> parts;
    for (const auto& text : texts) {
        if (text.empty()) {
            parts.emplace_back();
        } else {
            parts.push_back({core::Span::text(text, extension_common::style::dim())});
        }
    }
    return extension_common::view::joined(std::move(parts));
}

}  // namespace pdf::tools
