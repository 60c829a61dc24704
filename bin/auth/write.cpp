#include "bin/auth/write.hpp"

#include "bin/console/output.hpp"

namespace korvel::auth {

void write_out(std::string_view text) {
    console::print(text);
}

void write_err(std::string_view text) {
    console::print_error(text);
}

}  // namespace korvel::auth
