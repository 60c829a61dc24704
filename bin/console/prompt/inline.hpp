#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <system_error>
#include <vector>

// ("inline" is a keyword, hence the namespace's name.)
namespace korvel::console::prompt::inplace {

// A widget drawn in place below the cursor: each draw replaces the rows drawn before.
class Inline {
  public:
    // One synchronized write to standard error; the cursor stays at the end of the last row.
    std::expected<void, std::error_code> draw(const std::vector<std::string>& rows);
    // Draws the rows and moves to the next line, so that later output starts below them.
    std::expected<void, std::error_code> finish(const std::vector<std::string>& rows);

  private:
    std::size_t rows_ = 0;
};

}  // namespace korvel::console::prompt::inplace
