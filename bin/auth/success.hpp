#pragma once

#include <string>
#include <vector>

#include "bin/console/style.hpp"

namespace korvel::auth {

struct Piece {
    std::string text;
    console::style::Style style;
};

// A success line on standard output: "✔" and the painted pieces on a terminal, else the plain
// texts.
void success(const std::vector<Piece>& pieces);

// The account identifier as success lines show it.
Piece account_piece(std::string identifier);

}  // namespace korvel::auth
