/*
 * Picks the JSON writer for Format::Json and the Markdown writer for any other format value.
 */
#include "bin/export/render.hpp"

#include "bin/export/json.hpp"
#include "bin/export/markdown.hpp"

namespace korvel::export_ {

std::string render(const core::session::Session& session, Format format) {
    return format == Format::Json ? json::render(session) : markdown::render(session);
}

}  // namespace korvel::export_
