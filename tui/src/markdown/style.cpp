#include "tui/src/markdown/style.hpp"

#include <fmt/format.h>

namespace tui::markdown::style {

void Style::append_sgr(std::string& out) const {
    out += "\033[0";
    if (bold) out += ";1";
    if (dim) out += ";2";
    if (italic) out += ";3";
    if (underline) out += ";4";
    if (strikethrough) out += ";9";
    if (colour) fmt::format_to(std::back_inserter(out), ";38;5;{}", *colour);
    out += 'm';
}

std::string Style::sgr() const {
    std::string out;
    append_sgr(out);
    return out;
}

}  // namespace tui::markdown::style
