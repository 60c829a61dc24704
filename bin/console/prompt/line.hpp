#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "bin/console/style.hpp"

namespace korvel::console::prompt::line {

// One prompt row being built: painted text whose width never exceeds the limit.
class Line {
  public:
    explicit Line(std::size_t limit) : limit_(limit) {}
    // A row for a console of this width: one column short of it, so that it never wraps.
    static Line for_width(std::size_t width) { return Line(width > 0 ? width - 1 : 0); }

    // Appends the text in the style, cut with "…" when it does not fit; a full line ignores it.
    // Control characters are shown escaped: labels may come from outside.
    Line& push(std::string_view text, const style::Style& style = style::plain);
    // Spaces up to the column.
    Line& pad(std::size_t column);

    const std::string& text() const { return text_; }
    std::size_t used() const { return used_; }
    std::size_t limit() const { return limit_; }
    std::size_t room() const { return used_ < limit_ ? limit_ - used_ : 0; }

  private:
    std::string text_;
    std::size_t used_ = 0;
    std::size_t limit_;
};

// The end of the text that fits the columns, with a leading "…" when it was cut.
std::string tail(std::string_view text, std::size_t columns);

}  // namespace korvel::console::prompt::line
