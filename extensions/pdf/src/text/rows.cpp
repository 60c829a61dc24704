#include "extensions/pdf/src/text/rows.hpp"

#include <string>

namespace pdf::text {

std::vector<extension_common::view::Row> text_rows(std::string_view text) {
    std::vector<extension_common::view::Row> rows;
    if (text.empty()) return rows;
    while (true) {
        std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        rows.emplace_back();
        if (!line.empty()) rows.back().push_back(core::Span::text(std::string(line)));
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return rows;
}

}  // namespace pdf::text
