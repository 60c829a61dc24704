// The interface of the runtime tests as a program, for tmux.
#include <cstdio>

#include <fmt/format.h>

#include "tui/tests/demo.hpp"

int main() {
    auto result = tui::demo::make().run();
    if (!result) {
        fmt::print(stderr, "{}\n", result.error().render());
        return 1;
    }
    return 0;
}
