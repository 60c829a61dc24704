#include "bin/interactive/commands/export.hpp"

#include <algorithm>

#include "bin/interactive/search.hpp"

namespace korvel::interactive::commands::export_ {

void Export::run(const std::string& argument, tui::command::Context& context) {
    context.reply([worker = worker_, target = korvel::export_::target(argument)](
                      tui::reply::Reply reply) { worker.export_(target, std::move(reply)); });
}

std::vector<core::extension::command::Completion> Export::complete(const std::string& argument) {
    struct Candidate {
        const char* text;
        korvel::export_::Format format;
        const char* description;
    };
    static constexpr Candidate candidates[] = {
        {"markdown", korvel::export_::Format::Markdown, "The conversation as Markdown"},
        {"md", korvel::export_::Format::Markdown, "The conversation as Markdown"},
        {"json", korvel::export_::Format::Json, "Every event of the session as JSON"},
    };
    auto q = search::lower(argument);
    std::vector<core::extension::command::Completion> offered;
    std::vector<korvel::export_::Format> formats;
    for (const auto& candidate : candidates) {
        if (!std::string_view(candidate.text).starts_with(q)) continue;
        if (std::find(formats.begin(), formats.end(), candidate.format) != formats.end()) continue;
        formats.push_back(candidate.format);
        offered.push_back({candidate.text, candidate.description});
    }
    return offered;
}

}  // namespace korvel::interactive::commands::export_
