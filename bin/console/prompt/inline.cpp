/*
 * Redraws a block of rows by moving the cursor back to its first row, clearing to the end of the
 * screen and writing the new rows.
 */
#include "bin/console/prompt/inline.hpp"

#include <fmt/format.h>

#include "bin/console/prompt/terminal.hpp"

namespace korvel::console::prompt::inplace {

std::expected<void, std::error_code> Inline::draw(const std::vector<std::string>& rows) {
    std::string bytes = "\x1b[?2026h";
    // The cursor rests on the last row, so three rows need a move up by 2; a count of 0 would
    // still move up one.
    if (rows_ >= 2) bytes += fmt::format("\x1b[{}A", rows_ - 1);
    bytes += "\r\x1b[J";
    bytes += fmt::format("{}", fmt::join(rows, "\n"));
    bytes += "\x1b[?2026l";
    auto written = terminal::write(bytes);
    if (!written) return written;
    rows_ = rows.size();
    return {};
}

std::expected<void, std::error_code> Inline::finish(const std::vector<std::string>& rows) {
    auto drawn = draw(rows);
    if (!drawn) return drawn;
    if (!rows.empty()) return terminal::write("\n");
    return {};
}

}  // namespace korvel::console::prompt::inplace
