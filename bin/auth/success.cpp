#include "bin/auth/success.hpp"

#include <fmt/format.h>

#include "bin/auth/write.hpp"
#include "bin/console/console.hpp"

namespace korvel::auth {

void success(const std::vector<Piece>& pieces) {
    using namespace console::style;
    std::string text;
    bool painted = console::streams().output;
    for (const auto& piece : pieces)
        text += painted ? piece.style.paint(piece.text) : piece.text;
    if (painted)
        write_out(fmt::format("{} {}\n", colored(console::style::success).paint("✔"), text));
    else
        write_out(fmt::format("{}\n", text));
}

Piece account_piece(std::string identifier) {
    return {std::move(identifier), console::style::colored_bold(console::style::accent)};
}

}  // namespace korvel::auth
